#include "app/commands.h"

#include <cstddef>
#include <vector>

#include "job/console.h"
#include "job/downloader.h"
#include "site/address.h"
#include "site/ranking.h"
#include "site/site_settings.h"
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

}  // namespace

void method_av(const std::string& av) {
  console& out = standard_output();
  if (!ffmpeg_ready(out)) return;
  const std::string page = std::string(site_origin()) + "/video/av" + encode_for_address(av);
  const video_page_result result = get_download_url(page);
  if (result.audio_url && result.video_url) {
    downloader(result.title, *result.audio_url, *result.video_url, out);
  } else {
    out.write("此视频可能无法下载，抱歉。\n");
  }
}

void method_rank(int a, int b, int c, int d) {
  console& out = standard_output();
  if (!ffmpeg_ready(out)) return;
  const std::vector<std::string> links = get_url(list_address(a, b, c, d));
  std::vector<std::size_t> fail;
  std::size_t position = 0;
  for (const std::string& link : links) {
    ++position;
    const video_page_result result = get_download_url(link);
    const bool streams_found = result.audio_url && result.video_url;
    if (!streams_found ||
        downloader(result.title, *result.audio_url, *result.video_url, out) == job_result::failed)
      fail.push_back(position);
  }
  if (fail.empty()) {
    out.write("全部下载完成！\n");
  } else {
    out.write("全部下载完成！第" + position_list(fail) + "个下载失败！\n\n");
  }
}

}  // namespace kavrel
