#include "app/commands.h"

#include <cstddef>
#include <utility>
#include <vector>

#include "app/error_text.h"
#include "job/console.h"
#include "job/downloader.h"
#include "job/retry_line.h"
#include "net/error.h"
#include "platform/error.h"
#include "site/ranking.h"
#include "site/video_page.h"

namespace kavrel {

namespace {

// "[2, 5]": the positions in the order given.
std::string position_list(const std::vector<std::size_t>& positions) {
  std::string text = "[";
  for (std::size_t i = 0; i < positions.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(positions[i]);
  }
  return text + "]";
}

// The site's other addresses of the same streams, for the job to fall back
// on.
stream_backups backups_of(const video_page_result& video) {
  return {.audio = video.audio_backups, .video = video.video_backups};
}

// One video of a list. A disk too full for it fails that video alone: the
// list goes on (the next video may be smaller, and the job left nothing of
// this one behind), and the reason is shown where the list's lines are.
job_result download_in_list(const video_page_result& video, const job_settings& job, console& out) {
  try {
    return downloader(video.title, *video.audio_url, *video.video_url, job, out, backups_of(video));
  } catch (const no_space_error& error) {
    if (out.line_open()) out.write("\n");
    out.write(error_report(error));
    return job_result::failed;
  }
}

// Page and list reads happen between jobs, when no progress line is open.
retry_listener retries_on(console& out) {
  return [&out](const retry_notice& notice) { out.write(retry_line(notice)); };
}

}  // namespace

commands::commands(const settings& values, console& out, job_listener listener)
    : site_(values.site()), job_(values.job(std::move(listener))), out_(out) {}

void commands::method_av(const std::string& av) {
  if (!ffmpeg_ready(out_, job_)) return;
  const video_page_result result =
      get_download_url(video_page_address(site_.origin, av), site_, untitled_, retries_on(out_));
  if (result.audio_url && result.video_url) {
    downloader(result.title, *result.audio_url, *result.video_url, job_, out_, backups_of(result));
  } else {
    out_.write("此视频可能无法下载，抱歉。\n");
  }
}

void commands::method_rank(int a, int b, int c, int d) {
  if (!ffmpeg_ready(out_, job_)) return;
  // One for the whole list: once the site has refused a page through every
  // wait, the later pages are not waited for all over again.
  site_patience patience;
  const std::vector<std::string> links =
      get_url(list_address(site_.origin, a, b, c, d), site_, retries_on(out_), patience);
  std::vector<std::size_t> fail, refused;
  std::size_t position = 0;
  for (const std::string& link : links) {
    ++position;
    video_page_result result;
    try {
      result = get_download_url(link, site_, untitled_, retries_on(out_), patience);
    } catch (const request_error& error) {
      // The site refusing for now costs this video, not the list.
      if (error.kind() != request_error::failure::rate_limited) throw;
      out_.write("网站仍然拒绝访问（" + std::string(error.what()) + "），跳过第" +
                 std::to_string(position) + "个\n");
      fail.push_back(position);
      refused.push_back(position);
      continue;
    }
    const bool streams_found = result.audio_url && result.video_url;
    if (!streams_found || download_in_list(result, job_, out_) == job_result::failed)
      fail.push_back(position);
  }
  if (!refused.empty())
    out_.write("第" + position_list(refused) +
               "个因网站嫌访问太频繁、暂时拒绝而没有下载，请过几分钟再试。\n");
  if (fail.empty()) {
    out_.write("全部下载完成！\n");
  } else {
    out_.write("全部下载完成！第" + position_list(fail) + "个下载失败！\n\n");
  }
}

window_commands window_commands_of(commands& run) {
  return {
      .single_video = [&run](const std::string& av) { run.method_av(av); },
      .ranking = [&run](int a, int b, int c, int d) { run.method_rank(a, b, c, d); },
      .out = &run.output(),
  };
}

}  // namespace kavrel
