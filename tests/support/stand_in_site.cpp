/*
 * Runs a small HTTP server on the loopback interface that answers from a table of rows and can
 * misbehave as a row asks. One thread accepts connections and gives each its own worker, which
 * reads requests, picks the row, applies its faults and sends the answer until the connection is
 * to end. mutex_ guards the rows, the request log and the events, conns_mutex_ the list of
 * connections, and stop_mutex_ the stop flag. Waits and pauses look at that flag, so the
 * destructor can wake and join all threads.
 */
#include "support/stand_in_site.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "support/gzip.h"
#include "support/http_wire.h"
#include "support/media.h"
#include "support/socket_io.h"
#include "support/sockets.h"

namespace kavrel::testing {
namespace {

using namespace std::chrono_literals;

// How long a closing connection waits for the client to hang up after the answer.
constexpr auto kLinger = 1000ms;
// How long a reset waits for earlier bytes to reach the client first.
constexpr auto kDeliverBeforeReset = 2000ms;

// Must come straight after the failed call, since another system call could overwrite the error
// number read here.
[[noreturn]] void throw_socket_error(const char* what) {
#ifdef _WIN32
  throw std::system_error(WSAGetLastError(), std::system_category(), what);
#else
  throw std::system_error(errno, std::generic_category(), what);
#endif
}

// The size of an open file, or -1.
long long file_size(int fd) {
#ifdef _WIN32
  struct _stat64 st {};
  return ::_fstat64(fd, &st) == 0 ? st.st_size : -1;
#else
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? st.st_size : -1;
#endif
}

// Not inherited, so child programs started by a test do not hold the file. On Windows binary mode
// also stops line ending translation, which would make the bytes read differ from the size
// announced.
int open_for_reading(const std::filesystem::path& file) {
#ifdef _WIN32
  return ::_wopen(file.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
#else
  return ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
#endif
}

// What one hit of one row is answered with, before faults are applied.
struct answer {
  int status = 200;
  std::string head_fields;  // "Name: value\r\n" lines
  // Body bytes: made for this answer (gzipped, error text), or the row's own `body`. Not a
  // view into `owned`, which would dangle once a short string moves with the answer.
  std::optional<std::string> owned;
  // Points into the route's body, so the shared_ptr in answer_one has to outlive the sending.
  std::string_view borrowed;
  unique_fd file;  // set instead when streaming from body_file
  std::size_t offset = 0;
  std::size_t count = 0;
};

void add_field(std::string& fields, std::string_view name, std::string_view value) {
  fields.append(name).append(": ").append(value).append("\r\n");
}

// Picks the bytes (whole body, or the requested range) and the headers that describe them.
answer build_answer(const route& r, const recorded_request& req) {
  answer a;
  a.status = r.status;
  // A redirect overrides the row's status and carries no body: count stays 0.
  if (!r.redirect_to.empty()) {
    a.status = 302;
    add_field(a.head_fields, "Location", r.redirect_to);
    return a;
  }
  std::size_t size = 0;
  if (r.gzip) {
    // Gzip needs the whole body to know the encoded length, so it is held in memory; gzip is
    // for pages, not for the large media streams.
    a.owned = detail::gzip(r.body_file.empty() ? std::string_view(r.body)
                                               : std::string_view(read_file(r.body_file)));
    // The cut is made before the size is taken, so Content-Length matches the shortened bytes: the
    // transfer looks complete while the gzip data inside ends early.
    if (r.gzip_cut_to) a.owned->resize(std::min(a.owned->size(), *r.gzip_cut_to));
    size = a.owned->size();
    add_field(a.head_fields, "Content-Encoding", "gzip");
  } else if (!r.body_file.empty()) {
    a.file.reset(open_for_reading(r.body_file));
    const long long length = a.file ? file_size(a.file.get()) : -1;
    if (length < 0) throw std::runtime_error("cannot read " + r.body_file.string());
    size = static_cast<std::size_t>(length);
  } else {
    a.borrowed = r.body;
    size = r.body.size();
  }
  a.count = size;
  if (!r.honour_range) return a;

  add_field(a.head_fields, "Accept-Ranges", "bytes");
  const auto value = detail::find_header(req.headers, "Range");
  const auto range = value ? detail::parse_range(*value) : std::nullopt;
  if (!range) return a;
  // A Range for a version of the body other than this one: the whole body.
  const auto if_range = detail::find_header(req.headers, "If-Range");
  auto validator = detail::find_header(r.headers, "ETag");
  if (!validator) validator = detail::find_header(r.headers, "Last-Modified");
  // For example, a client resuming with If-Range "a" against a row whose ETag is "b" gets all of
  // the body with the row's own status. Without a validator in the row there is nothing to
  // compare, and the range is served.
  if (if_range && validator && *if_range != *validator && !r.ignore_if_range) return a;
  // Answers 206 but sends the body from its first byte, whatever start was asked for, and adds no
  // Content-Range.
  if (r.range_from_the_start) {
    a.status = 206;
    return a;
  }
  // An empty body always ends here, so size - 1 below cannot wrap around.
  if (range->first >= size) {
    a.status = 416;
    add_field(a.head_fields, "Content-Range", "bytes */" + std::to_string(size));
    a.count = 0;
    return a;
  }
  // With size 100 and a range from 90 to 200, last is 99 and count is 10, giving "bytes
  // 90-99/100". An open end means the last byte. A row's content_range_total replaces only the
  // figure after the slash.
  const std::size_t last = std::min(range->last.value_or(size - 1), size - 1);
  a.status = 206;
  a.offset = range->first;
  a.count = last - range->first + 1;
  add_field(a.head_fields, "Content-Range",
            "bytes " + std::to_string(a.offset) + "-" + std::to_string(last) + "/" +
                std::to_string(r.content_range_total.value_or(size)));
  return a;
}

std::string status_and_headers(const answer& a, const route& r, bool keep) {
  std::string head = "HTTP/1.1 " + std::to_string(a.status) + " ";
  head.append(detail::reason_phrase(a.status)).append("\r\n");
  // The length is that of the full answer, even when a fault will cut the body short later. A
  // Content-Length among the row's own headers takes its place, so a row can announce a different
  // one.
  if (r.send_length && !r.endless && !detail::find_header(r.headers, "Content-Length")) {
    add_field(head, "Content-Length", std::to_string(a.count));
  }
  head += a.head_fields;
  if (!keep) add_field(head, "Connection", "close");
  for (const auto& [name, value] : r.headers) add_field(head, name, value);
  head += "\r\n";
  return head;
}

// A row the site cannot serve (missing body_file) answers 500 saying why, so the test that
// set it up fails with a readable reason instead of a hang.
answer broken_row(std::string why) {
  answer a;
  a.status = 500;
  a.owned = "stand-in site: " + std::move(why) + "\n";
  a.count = a.owned->size();
  return a;
}

route not_found(const std::string& target) {
  route r;
  r.status = 404;
  r.body = "stand-in site has no route for " + target + "\n";
  return r;
}

}  // namespace

stand_in_site::stand_in_site() {
  detail::start_sockets();
  listener_.reset(detail::open_tcp_socket());
  if (!listener_) throw_socket_error("stand_in_site: socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, so sites can run side by side; getsockname() below
  // tells which one it was.
  addr.sin_port = 0;
  if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    throw_socket_error("stand_in_site: bind");
  }
  if (::listen(listener_.get(), SOMAXCONN) != 0) throw_socket_error("stand_in_site: listen");
  socklen_t len = sizeof addr;
  if (::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw_socket_error("stand_in_site: getsockname");
  }
  port_ = ntohs(addr.sin_port);
  // Started last: the thread uses the listener at once, and a constructor that throws earlier
  // leaves no thread to join.
  acceptor_ = std::thread([this] { accept_loop(); });
}

stand_in_site::~stand_in_site() {
  {
    std::lock_guard lk(stop_mutex_);
    // Set before the listener is woken, because accept_loop looks at the flag after each accept()
    // and would otherwise go round again.
    stopping_ = true;
  }
  stop_cv_.notify_all();
#ifdef _WIN32
  // Winsock wakes a blocked accept() only when its socket is closed.
  detail::close_socket(listener_.release());
#else
  // On Linux this wakes a blocked accept(); the listener itself is closed by its owner.
  detail::stop(listener_.get(), detail::stop_direction::both);
#endif
  // Once the acceptor has ended no connection can be added, so the list taken below is complete.
  acceptor_.join();

  std::list<connection> all;
  {
    std::lock_guard lk(conns_mutex_);
    // Wakes workers blocked in recv/send/sendfile on a client that went quiet.
    for (auto& c : conns_) {
      // The lock keeps close_connection from closing this descriptor between the check and the
      // stop, when its number could already belong to something else.
      if (c.fd) detail::stop(c.fd.get(), detail::stop_direction::both);
    }
    all.splice(all.end(), conns_);  // list nodes keep their addresses; workers hold references
  }
  // Joined without the lock, because a worker still needs conns_mutex_ to close its socket and
  // mark itself done.
  for (auto& c : all) c.worker.join();
}

void stand_in_site::add(route r) {
  std::lock_guard lk(mutex_);
  std::string key = r.path;
  // The key is copied first since the route is moved from. Adding a path again replaces its row
  // and starts its counts afresh, while an answer under way keeps the old route through its
  // shared_ptr.
  routes_[std::move(key)] = row{std::make_shared<const route>(std::move(r)), 0};
}

std::string stand_in_site::origin() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::string stand_in_site::url(std::string_view path) const {
  return origin() + std::string(path);
}

std::vector<recorded_request> stand_in_site::requests() const {
  std::lock_guard lk(mutex_);
  return requests_;
}

void stand_in_site::keep_connections_open() {
  std::lock_guard lk(mutex_);
  keep_alive_ = true;
}

std::size_t stand_in_site::connections() const {
  std::lock_guard lk(mutex_);
  return connections_;
}

std::size_t stand_in_site::hits(std::string_view path) const {
  std::lock_guard lk(mutex_);
  // Compares the whole request target, so a query string has to be part of `path` to match.
  return static_cast<std::size_t>(std::count_if(requests_.begin(), requests_.end(),
                                                [&](const auto& r) { return r.target == path; }));
}

bool stand_in_site::pause(std::chrono::milliseconds d) {
  std::unique_lock lk(stop_mutex_);
  // True when the full time passed, false as soon as the site is stopping. pause(0ms) is therefore
  // a plain check whether to go on.
  return !stop_cv_.wait_for(lk, d, [this] { return stopping_; });
}

void stand_in_site::accept_loop() {
#ifndef _WIN32
  // Threads inherit this mask, so no worker can be killed by SIGPIPE from sendfile() to a
  // client that hung up. The test process's own handling of SIGPIPE stays untouched.
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
#endif

  for (;;) {
    unique_socket fd(detail::accept_connection(listener_.get()));
    {
      std::lock_guard lk(stop_mutex_);
      if (stopping_) return;
    }
    if (!fd) {
      // Without this rest the loop would spin at full speed until some worker closes a socket.
      if (detail::out_of_descriptors()) std::this_thread::sleep_for(10ms);
      continue;
    }
    // Small paced writes must leave at once, not wait for an ACK of the previous piece.
    detail::set_no_delay(fd.get());
    {
      std::lock_guard lk(mutex_);
      ++connections_;
    }

    // Finished threads are joined whenever a new connection comes, so they do not pile up during a
    // long test.
    reap_finished();
    // Held until the worker is stored: a quick worker needs this lock to mark itself done, so
    // reap_finished cannot meet a done connection whose thread is not assigned yet.
    std::lock_guard lk(conns_mutex_);
    // The worker keeps a reference to this element, which holds because list nodes do not move
    // when others are added, removed or spliced.
    connection& conn = conns_.emplace_back();
    conn.fd = std::move(fd);
    conn.worker = std::thread([this, &conn] {
      serve(conn);
      std::lock_guard done_lk(conns_mutex_);
      conn.done = true;
    });
  }
}

void stand_in_site::reap_finished() {
  std::list<connection> finished;
  {
    std::lock_guard lk(conns_mutex_);
    for (auto it = conns_.begin(); it != conns_.end();) {
      // Taken before the splice, after which `it` belongs to the other list.
      auto next = std::next(it);
      if (it->done) finished.splice(finished.end(), conns_, it);
      it = next;
    }
  }
  // Joined after the lock is released, so other workers can go on closing their connections
  // meanwhile.
  for (auto& c : finished) c.worker.join();
}

void stand_in_site::close_connection(connection& conn, bool reset) {
  const int fd = conn.fd.get();
  if (reset) {
    // pause(0ms) turns false when the site stops, which ends the wait early.
    detail::wait_until_delivered(fd, kDeliverBeforeReset, [this] { return pause(0ms); });
    detail::arm_reset(fd);
  } else {
    detail::finish_sending_and_drain(fd, kLinger);
  }
  // The slow waiting is over before the lock is taken. The close itself needs it because the
  // destructor stops sockets through the same field.
  std::lock_guard lk(conns_mutex_);
  conn.fd.reset();
}

void stand_in_site::serve(connection& conn) {
  bool reset = false;
  try {
    while (answer_one(conn, reset)) {
    }
  } catch (const std::exception&) {
    // Out of memory or similar: end this connection, not the whole test run.
    reset = false;
  }
  close_connection(conn, reset);
}

// Returns true when another request may follow on this connection. `reset` tells serve() to end it
// with a TCP reset instead of an orderly close.
bool stand_in_site::answer_one(connection& conn, bool& reset) {
  const int fd = conn.fd.get();
  const auto req = detail::read_request(fd);
  if (!req) return false;
  const auto range_value = detail::find_header(req->headers, "Range");
  const auto range = range_value ? detail::parse_range(*range_value) : std::nullopt;

  std::shared_ptr<const route> r;
  bool faulty = false;
  bool keep_alive = false;
  {
    // The request is logged, counted and matched with its row in one step, so parallel connections
    // cannot both take the same fault.
    std::lock_guard lk(mutex_);
    requests_.push_back(*req);
    events_.push_back("asked " + req->target);
    keep_alive = keep_alive_;
    if (auto it = routes_.find(req->target); it != routes_.end()) {
      r = it->second.r;
      // Counts each request with a Range header, even one that parse_range does not accept.
      if (range_value) ++it->second.ranged;
      const bool chosen = !r->fault_range_from || (range && range->first == *r->fault_range_from);
      // With faulty_requests 2, the first two chosen requests are faulty and the third is not.
      // When fault_range_from is set, requests starting elsewhere are not chosen and, as && stops
      // early, do not use up a fault.
      faulty = chosen && it->second.served++ < r->faulty_requests;
    }
  }
  request_came_.notify_all();
  if (!r) r = std::make_shared<const route>(not_found(req->target));
  // Routes are shared and const, so changes go into a copy for this answer. With fault_range_from
  // the faulty answers get the changed headers; without it the answers after the faults get the
  // replacement body and headers.
  if (r->fault_range_from) {
    if (faulty && (r->faulty_headers || r->faulty_range_total)) {
      route changed = *r;
      if (r->faulty_headers) changed.headers = *r->faulty_headers;
      if (r->faulty_range_total) changed.content_range_total = *r->faulty_range_total;
      r = std::make_shared<const route>(std::move(changed));
    }
  } else if (!faulty && (r->body_after_faults || r->headers_after_faults || r->gzip_cut_to)) {
    route changed = *r;
    // The cut belongs to the faults: with faulty_requests 1 the first gzip answer is cut short and
    // the second is whole.
    changed.gzip_cut_to.reset();
    if (r->body_after_faults) changed.body = *r->body_after_faults;
    if (r->headers_after_faults) changed.headers = *r->headers_after_faults;
    r = std::make_shared<const route>(std::move(changed));
  }
  // Sent as it stands, with no status line or headers added. The connection ends after it, since
  // nothing here knows where such an answer stops.
  if (r->raw_answer) {
    detail::send_all(fd, *r->raw_answer);
    return false;
  }
  // The connection is reset without a single byte of an answer.
  if (range_value && r->ranged_reset) {
    reset = true;
    return false;
  }
  // When a row sets both, faulty_status wins over ranged_status for as long as the faults last.
  const bool refused_as_fault = faulty && range_value && r->faulty_status;
  if (range_value && (r->ranged_status || refused_as_fault)) {
    route refused;
    refused.path = r->path;
    refused.status = refused_as_fault ? *r->faulty_status : *r->ranged_status;
    // A faulty answer's headers are its faulty_headers already.
    refused.headers = refused_as_fault ? r->headers : r->ranged_headers;
    refused.body = "refused\n";
    r = std::make_shared<const route>(std::move(refused));
    // The refusal is the fault, so the body faults below must not cut or delay it as well.
    faulty = false;
  }
  if (!faulty && r->status_after_faults && !r->fault_range_from) {
    route later = *r;
    later.status = *r->status_after_faults;
    // Ranges are switched off so that a Range header cannot turn the chosen status into 206 or
    // 416.
    later.honour_range = false;
    r = std::make_shared<const route>(std::move(later));
  }
  if (faulty && r->close_before_headers) return false;
  // This request has already been counted as ranged above, so a value of 2 waits for one more.
  if (faulty && range_value && r->faulty_answer_after_ranged > 0)
    wait_for_ranged(r->path, r->faulty_answer_after_ranged);

  answer a;
  try {
    a = build_answer(*r, *req);
  } catch (const std::exception& e) {
    a = broken_row(e.what());
  }
  const auto hold = [&] {
    if (r->hold_until) wait_for_event(*r->hold_until, r->hold_count);
  };
  // Without hold_from the headers are held back too; with it, the hold comes partway through the
  // body.
  if (!r->hold_from) hold();
  const bool faults_shown =
      faulty && (r->stall_after_headers || r->reset_after || r->cut_after || r->trickle_piece);
  // An answer without a length ends only where the connection closes, and one broken by a fault
  // leaves the client out of step, so neither can be followed by another.
  const bool keep = keep_alive && !faults_shown && r->send_length && !r->endless;
  if (!detail::send_all(fd, status_and_headers(a, *r, keep))) return false;
  if (faulty && r->stall_after_headers) {
    pause(*r->stall_after_headers);
    return false;
  }
  // The client already has the headers of the whole answer here; its body waits until enough
  // ranged requests have come.
  if (!range_value && r->hold_until_ranged > 0) wait_for_ranged(r->path, r->hold_until_ranged);

  std::size_t count = a.count;
  // The headers already promised a.count bytes: with 1000 promised and cut_after 300, the client
  // gets 300 and then the close. If both are set, reset_after is the one used.
  if (faulty && r->reset_after) {
    count = std::min(count, *r->reset_after);
    reset = true;
  } else if (faulty && r->cut_after) {
    count = std::min(count, *r->cut_after);
  }
  const detail::body_source src{a.owned ? std::string_view(*a.owned) : a.borrowed,
                                a.file ? a.file.get() : -1};
  if (r->endless) {
    // The body is sent over and over until the client goes or the site stops. The second
    // pause(0ms) is needed because send_body does not call its callback after the last piece.
    while (detail::send_body(fd, src, 0, count, r->write_size, [&] { return pause(0ms); }) &&
           pause(0ms)) {
    }
    return false;
  }
  const bool trickle = faulty && r->trickle_piece;
  // With pace_whole_only, ranged requests go out in one piece without pauses. Trickling, where it
  // applies, takes precedence over both settings.
  const bool paced = !(r->pace_whole_only && range_value);
  const std::size_t piece = trickle ? *r->trickle_piece : paced ? r->write_size : 0;
  const auto between = trickle ? r->trickle_pause : paced ? r->write_pause : 0ms;
  const auto paced_pause = [&] { return between.count() == 0 || pause(between); };
  std::size_t before_hold = 0;
  if (r->hold_until && r->hold_from) {
    // With count 100 and hold_from 40, 40 bytes go out, the event is awaited, and the other 60
    // follow from offset + 40.
    before_hold = std::min(count, *r->hold_from);
    if (!detail::send_body(fd, src, a.offset, before_hold, piece, paced_pause)) return false;
    hold();
  }
  const bool sent = detail::send_body(fd, src, a.offset + before_hold, count - before_hold, piece,
                                      paced_pause);
  // Recorded only when the full answer went out, so events waiting on "sent" do not fire for one
  // that was cut short.
  if (sent && count == a.count) record("sent " + req->target);
  return keep && sent && !reset;
}

std::vector<std::string> stand_in_site::events() const {
  std::lock_guard lk(mutex_);
  return events_;
}

void stand_in_site::record(std::string event) {
  {
    std::lock_guard lk(mutex_);
    events_.push_back(std::move(event));
  }
  request_came_.notify_all();
}

void stand_in_site::wait_for_event(const std::string& event, std::size_t count) {
  const auto happened = [&] {
    return static_cast<std::size_t>(std::count(events_.begin(), events_.end(), event));
  };
  // The wait gives up after 10 seconds and returns normally, so an event that does not come delays
  // the answer instead of hanging the test.
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  std::unique_lock lk(mutex_);
  while (happened() < count && std::chrono::steady_clock::now() < give_up) {
    // Woken at least every 50 ms, because the destructor signals stop_cv_ and not this condition.
    request_came_.wait_for(lk, 50ms);
    // pause() takes stop_mutex_; letting go of mutex_ first means the two are not held together
    // here, and other workers can log their requests.
    lk.unlock();
    const bool stopping = !pause(0ms);
    lk.lock();
    if (stopping) return;
  }
}

void stand_in_site::wait_for_ranged(const std::string& path, std::size_t count) {
  const auto ranged_hits = [&] {
    const auto it = routes_.find(path);
    // A path without a row counts as satisfied, since no ranged request could raise its count.
    return it == routes_.end() ? count : it->second.ranged;
  };
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  std::unique_lock lk(mutex_);
  while (ranged_hits() < count && std::chrono::steady_clock::now() < give_up) {
    request_came_.wait_for(lk, 50ms);
    lk.unlock();
    const bool stopping = !pause(0ms);
    lk.lock();
    if (stopping) return;
  }
}

}  // namespace kavrel::testing
