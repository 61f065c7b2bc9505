#pragma once

#include <string>

#include "net/retry.h"

namespace kavrel {

// "连接出错（reason），1.00秒后重试（第1次，最多4次）" and a line feed: the
// console line written before every retry, for pages, lists and streams. A
// stream whose resumed answer did not continue it is fetched again from its
// start: "续传的数据对不上（reason），1.00秒后从头重新下载（第1次，最多4次）". A
// site that refused to be read so often is waited for:
// "网站要求放慢访问速度（reason），5.00秒后重试（第1次，最多6次）".
std::string retry_line(const retry_notice& notice);

}  // namespace kavrel
