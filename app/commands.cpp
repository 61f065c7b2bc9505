#include "app/commands.h"

#include "job/console.h"
#include "job/downloader.h"
#include "site/address.h"
#include "site/site_settings.h"
#include "site/video_page.h"

namespace kavrel {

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

}  // namespace kavrel
