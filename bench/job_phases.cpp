#include "bench/job_phases.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "app/commands.h"
#include "app/settings.h"
#include "bench/counted_output.h"
#include "bench/process_use.h"
#include "job/console.h"
#include "media/joined_file_check.h"

namespace kavrel::bench {

namespace {

using clock_type = std::chrono::steady_clock;

double seconds(clock_type::duration span) { return std::chrono::duration<double>(span).count(); }

// The one finished video in `folder`, where the job put it.
std::optional<std::filesystem::path> finished_video(const std::filesystem::path& folder) {
  std::optional<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".mp4") continue;
    if (found) return std::nullopt;
    found = entry.path();
  }
  return found;
}

}  // namespace

int run_job(const std::string& origin, const std::string& av, const std::string& ca_bundle) {
  // The shipped limits and folders; only the origin and the authority are
  // the stand-in's.
  kavrel::settings values{.origin = origin, .ca_bundle = ca_bundle};
  // The page phase ends where the job starts, the download phase where it
  // starts the join.
  std::optional<clock_type::time_point> job_started, join_started;
  std::optional<bool> whole;
  double cpu_at_join = 0;
  const kavrel::job_listener listener{
      .started = [&] { job_started = clock_type::now(); },
      .stream_ended = {},
      .join_started =
          [&] {
            join_started = clock_type::now();
            cpu_at_join = cpu_seconds();
          },
      .join_ended = [&](bool joined) { whole = joined; },
  };
  counted_output counted;
  // The console of the real program decides by its standard output; so does
  // this one, which writes there through the count.
  kavrel::console out(counted.file(), kavrel::mode_for(stdout));
  kavrel::commands run(values, out, listener);
  const auto command_start = clock_type::now();
  run.method_av(av);
  const auto command_end = clock_type::now();
  out.flush();
  if (!job_started || !join_started || !whole || !*whole) {
    std::fprintf(stderr, "the job did not finish\n");
    return 1;
  }
  const auto finished = finished_video(values.folders.download);
  if (!finished) {
    std::fprintf(stderr, "no single finished video in %s\n",
                 values.folders.download.string().c_str());
    return 1;
  }
  const auto check_start = clock_type::now();
  const auto fault = kavrel::joined_file_fault(*finished, {*finished}, {*finished});
  const double check_seconds = seconds(clock_type::now() - check_start);
  if (fault) {
    std::fprintf(stderr, "the finished file fails its check: %s\n", fault->detail().c_str());
    return 1;
  }
  const auto console_bytes = counted.bytes();
  const std::string console_field =
      console_bytes ? " console_bytes=" + std::to_string(*console_bytes) : std::string();
  std::fprintf(stderr,
               "phases page=%.6f download=%.6f job=%.6f download_cpu=%.6f rss_kb=%ld%s "
               "check=%.6f\n",
               seconds(*job_started - command_start), seconds(*join_started - *job_started),
               seconds(command_end - *job_started), cpu_at_join, peak_rss_kb(),
               console_field.c_str(), check_seconds);
  return 0;
}

}  // namespace kavrel::bench
