/*
 * Builds the console text of a retry notice: the reason picks two phrases, and the message, pause
 * and counts are set around them.
 */
#include "job/retry_line.h"

#include "job/progress.h"

namespace kavrel {

namespace {

// What went wrong, and what is done after the wait.
struct wording {
  const char* what;
  const char* then;
};

wording wording_of(retry_reason reason) {
  if (reason == retry_reason::restart) return {"续传的数据对不上", "秒后从头重新下载"};
  if (reason == retry_reason::slow_down) return {"网站要求放慢访问速度", "秒后重试"};
  return {"连接出错", "秒后重试"};
}

}  // namespace

std::string retry_line(const retry_notice& notice) {
  const wording words = wording_of(notice.reason);
  // Dividing by 1000.0 keeps the fraction: a count of 1500 prints as 1.50.
  return std::string(words.what) + "（" + notice.message + "），" +
         two_decimals(notice.pause.count() / 1000.0) + words.then + "（第" +
         std::to_string(notice.retry) + "次，最多" + std::to_string(notice.most) + "次）\n";
}

}  // namespace kavrel
