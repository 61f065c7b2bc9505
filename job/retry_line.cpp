#include "job/retry_line.h"

#include "job/progress.h"

namespace kavrel {

std::string retry_line(const retry_notice& notice) {
  if (notice.reason == retry_reason::restart)
    return "续传的数据对不上（" + notice.message + "），" +
           two_decimals(notice.pause.count() / 1000.0) + "秒后从头重新下载（第" +
           std::to_string(notice.retry) + "次，最多" + std::to_string(notice.most) + "次）\n";
  return "连接出错（" + notice.message + "），" + two_decimals(notice.pause.count() / 1000.0) +
         "秒后重试（第" + std::to_string(notice.retry) + "次，最多" + std::to_string(notice.most) +
         "次）\n";
}

}  // namespace kavrel
