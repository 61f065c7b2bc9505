/*
 * Runs one stream's download by handing a file sink to fetch_stream, then closes the file and
 * turns the outcome into a stream_result.
 */
#include "job/stream_download.h"

#include "job/console_section.h"
#include "job/disk_room.h"
#include "job/retry_line.h"
#include "job/stream_files.h"
#include "job/stream_to_file.h"
#include "net/http.h"

namespace kavrel {

stream_result down(const std::string& url, const stream_files& files, stream_kind kind,
                   const job_settings& settings, console& out) {
  console_section section(out, console_section::state::live);
  disk_room room(files.audio, files.video);
  // Holds references to section and room, so it is declared after them and destroyed first.
  stream_to_file file(files, kind, settings.disk, section, room);
  // A progress line may be open: the retry line starts on a line of its own.
  const stream_outcome outcome =
      fetch_stream(*settings.web, url, settings.stream_headers, file, settings.limits,
                   [&](const retry_notice& notice) { section.write("\n" + retry_line(notice)); });
  if (outcome.how == stream_outcome::ending::refused) {
    file.keep();
    return {.how = stream_result::ending::refused, .refused_status = outcome.status};
  }
  // Closing can still fail and throw, so complete is returned only after it.
  file.finish();
  return {.how = stream_result::ending::complete, .written = file.written()};
}

}  // namespace kavrel
