#pragma once

#include <string>

namespace kavrel::bench {

// Runs commands::method_av(av) over settings whose origin is `origin` and,
// when `ca_bundle` is not empty, whose trusted authorities are that PEM file
// in place of the system's, with the console on standard output (thinned as
// the program's own when that is a terminal). Writes on standard error one
// line: "phases page=S download=S job=S download_cpu=S rss_kb=N
// console_bytes=N check=S", where page runs from the command's start
// (ffmpeg looked for, the page read) to the start of the job, download from
// there to the moment the job starts the join, job from the start of the job
// to the command's end, download_cpu is this process's own user+system time
// up to that moment and rss_kb its own peak resident set (ffmpeg, a child,
// is not counted); console_bytes is what the console wrote, all of the job,
// left out where it is not counted (Windows); check is the check of the
// joined file that the job makes before it calls the join done, timed again
// on the finished file afterwards, with that file read in place of each
// stream file as well (whose indexes are each a part of the joined file's;
// the job has deleted them): an upper bound, with the file's pages as warm
// as the job left them. Returns the process's exit status: 0 only when the
// job joined a file that passes that check.
int run_job(const std::string& origin, const std::string& av, const std::string& ca_bundle);

}  // namespace kavrel::bench
