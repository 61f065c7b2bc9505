// The benchmark driver as built for Windows, run under Wine by
// scripts/bench.sh --wine: the job alone, timed as on Linux, so that
// kavrel.exe's download phase can be set beside the Linux one on the same
// links. Not a test: it measures.
//
//   kavrel_bench_driver.exe job ORIGIN AV [CA_BUNDLE]
//       As on Linux (bench/job_phases.h), with the console on standard
//       output set up as kavrel.exe sets it up, and no console_bytes. The
//       benchmark gives no CA_BUNDLE here: kavrel.exe as shipped trusts the
//       Windows store, into which trust-authority put the test authority.
//   kavrel_bench_driver.exe trust-authority PEM
//       Adds the certificate in the file PEM to the current user's root
//       store (bench/trusted_root.h), for a throwaway Wine prefix.

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "bench/job_phases.h"
#include "bench/trusted_root.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  try {
    if ((args.size() == 3 || args.size() == 4) && args[0] == "job") {
      kavrel::platform::prepare_console();
      return kavrel::bench::run_job(std::string(args[1]), std::string(args[2]),
                                    args.size() == 4 ? std::string(args[3]) : std::string());
    }
    if (args.size() == 2 && args[0] == "trust-authority") {
      kavrel::bench::add_trusted_root(kavrel::platform::path_from_utf8(std::string(args[1])));
      return 0;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kavrel_bench_driver: %s\n", error.what());
    return 1;
  }
  std::fprintf(stderr,
               "usage: kavrel_bench_driver.exe job ORIGIN AV [CA_BUNDLE]\n"
               "       kavrel_bench_driver.exe trust-authority PEM\n");
  return 2;
}
