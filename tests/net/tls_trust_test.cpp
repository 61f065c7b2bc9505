// A session's trust over real TLS: an HTTPS server (openssl s_server, which
// answers each request on a connection of its own and closes it) whose
// certificate a test authority signed. A session reads its authorities once
// for all its connections, and a server that does not lead to them is
// refused. Linux only: the reads are counted with inotify.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/error.h"
#include "net/http.h"
#include "support/media.h"
#include "support/test_limits.h"
#include "support/unique_fd.h"

extern char** environ;

namespace kavrel {
namespace {

namespace fs = std::filesystem;

void run_openssl(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{"openssl"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const auto result = testing::run_and_capture(argv);
  if (result.exit_code != 0) throw std::runtime_error("openssl failed: " + result.err);
}

// Two authorities and a certificate for 127.0.0.1 that the first signed,
// made once for the program and removed at its end.
struct test_authorities {
  fs::path folder = fs::temp_directory_path() / ("kavrel-tls-" + std::to_string(::getpid()));
  fs::path signer = folder / "signer.pem";
  fs::path stranger = folder / "stranger.pem";
  fs::path server_certificate = folder / "server.pem";
  fs::path server_key = folder / "server.key";

  test_authorities() {
    fs::create_directories(folder / "www");
    std::ofstream(folder / "www" / "page.html") << "hello";
    const std::vector<std::string> ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                      "-nodes"};
    for (const auto& [name, pem] : {std::pair{"signer", signer}, std::pair{"stranger", stranger}}) {
      std::vector<std::string> args{"req", "-x509", "-days", "2", "-subj",
                                    std::string("/CN=Kavrel test ") + name, "-keyout",
                                    (folder / (std::string(name) + ".key")).string(), "-out",
                                    pem.string()};
      args.insert(args.end(), ec.begin(), ec.end());
      run_openssl(args);
    }
    std::vector<std::string> request{"req", "-subj", "/CN=127.0.0.1", "-keyout",
                                     server_key.string(), "-out", (folder / "server.csr").string()};
    request.insert(request.end(), ec.begin(), ec.end());
    run_openssl(request);
    std::ofstream(folder / "server.ext") << "subjectAltName=IP:127.0.0.1\n";
    run_openssl({"x509", "-req", "-days", "2", "-in", (folder / "server.csr").string(), "-CA",
                 signer.string(), "-CAkey", (folder / "signer.key").string(), "-CAcreateserial",
                 "-extfile", (folder / "server.ext").string(), "-out",
                 server_certificate.string()});
  }
  ~test_authorities() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

const test_authorities& authorities() {
  static const test_authorities made;
  return made;
}

// openssl s_server -WWW on 127.0.0.1, serving the authorities' www folder,
// for as long as this object lives.
class https_server {
 public:
  explicit https_server(const test_authorities& made) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    testing::unique_fd read_end(fds[0]), write_end(fds[1]);
    const std::string www = (made.folder / "www").string();
    std::vector<std::string> argv{"openssl", "s_server", "-WWW", "-accept",
                                  "127.0.0.1:0", "-cert", made.server_certificate.string(),
                                  "-key", made.server_key.string()};
    std::vector<char*> pointers;
    for (auto& word : argv) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, www.c_str());
    const int spawned = posix_spawnp(&id_, "openssl", &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start openssl s_server");
    write_end = testing::unique_fd();
    // It names its port on a line of its own once it listens.
    std::string said;
    char buffer[256];
    while (said.find('\n', said.find("ACCEPT ")) == std::string::npos) {
      const ssize_t got = ::read(read_end.get(), buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) throw std::runtime_error("openssl s_server ended before it listened: " + said);
      said.append(buffer, static_cast<std::size_t>(got));
    }
    const auto line = said.substr(said.find("ACCEPT "));
    port_ = line.substr(line.rfind(':') + 1, line.find('\n') - line.rfind(':') - 1);
  }
  ~https_server() {
    ::kill(id_, SIGTERM);
    int status = 0;
    ::waitpid(id_, &status, 0);
  }
  https_server(const https_server&) = delete;
  https_server& operator=(const https_server&) = delete;

  std::string url() const { return "https://127.0.0.1:" + port_ + "/page.html"; }

 private:
  pid_t id_ = -1;
  std::string port_;
};

// Counts the opens of one file from now on, by anyone.
class open_count {
 public:
  explicit open_count(const fs::path& file) : watch_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    // Closes watched too: inotify folds an event into the one before it when
    // that is alike and still unread, so opens alone would count as one.
    if (watch_.get() < 0 ||
        ::inotify_add_watch(watch_.get(), file.c_str(), IN_OPEN | IN_CLOSE_NOWRITE) < 0)
      throw std::runtime_error("cannot watch " + file.string());
  }
  // The opens so far; the events of a finished open are queued by then.
  int opens() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(watch_.get(), buffer, sizeof buffer);
      if (got <= 0) return opens_;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->mask & IN_OPEN) ++opens_;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  testing::unique_fd watch_;
  int opens_ = 0;
};

TEST(TlsTrust, EveryConnectionOfASessionSharesOneReadOfTheAuthorities) {
  const auto& made = authorities();
  https_server server(made);
  open_count reads(made.signer);
  {
    web_session web(made.signer.string());
    // Each answer closes its connection: four requests, four handshakes.
    for (int request = 0; request < 4; ++request) {
      const auto answer = fetch_text(web, server.url(), {}, testing::test_limits, {});
      EXPECT_EQ(answer.status, 200);
      EXPECT_EQ(answer.body, "hello");
    }
    EXPECT_EQ(reads.opens(), 1);
  }
  // A session of its own reads them for itself.
  web_session next(made.signer.string());
  EXPECT_EQ(fetch_text(next, server.url(), {}, testing::test_limits, {}).body, "hello");
  EXPECT_EQ(reads.opens(), 2);
}

TEST(TlsTrust, ServerThatLeadsToNoTrustedAuthorityIsRefused) {
  const auto& made = authorities();
  https_server server(made);
  const struct {
    const char* trusting;
    std::string bundle;
  } cases[] = {
      {"the system's store", ""},
      {"another authority", made.stranger.string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trusting);
    web_session web(c.bundle);
    try {
      fetch_text(web, server.url(), {}, testing::test_limits, {});
      ADD_FAILURE() << "answered";
    } catch (const request_error& error) {
      EXPECT_EQ(error.kind(), request_error::failure::certificate) << error.what();
      EXPECT_EQ(error.address(), server.url());
    }
  }
}

}  // namespace
}  // namespace kavrel
