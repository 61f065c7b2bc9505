/*
 * Turns a caught exception into the Chinese text a person reads. error_report wraps the sentence
 * from error_sentence with a heading and the technical detail. error_sentence finds the
 * exception's type at run time and passes it to a helper for its group: network requests, a full
 * disk, or file trouble. File errors are put together from two halves, the step that failed and
 * the reason with its advice. Each chain of choices ends in a general sentence, so an unforeseen
 * kind or code still gives a complete report.
 */
#include "app/error_text.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "net/error.h"
#include "platform/advice.h"
#include "platform/error.h"
#include "platform/file_names.h"
#include "platform/own_files.h"
#include "platform/platform.h"

namespace kavrel {

namespace {

// Only the oversized page, error status and rate limit sentences include the address, and only the
// last two the status. The switch has no default, so a compiler that checks enum switches can
// point out a kind added without a sentence.
std::string request_sentence(const request_error& error) {
  using failure = request_error::failure;
  switch (error.kind()) {
    case failure::host_not_found:
      return "找不到服务器（域名无法解析），请检查网络连接后再试。";
    case failure::connect_failed:
      return "连不上服务器（连接被拒绝或无法建立），请检查网络连接和代理设置后再试。";
    case failure::timed_out:
      return "连接服务器超时，请检查网络连接后再试。";
    case failure::stalled:
      return "服务器长时间没有发来数据，下载停了下来，请稍后再试。";
    case failure::too_slow:
      return "服务器发来数据的速度太慢，长时间几乎没有进展，下载停了下来，请稍后再试。";
    case failure::certificate:
      return "无法与服务器建立安全连接（证书不受信任或握手失败），请检查" +
             std::string(platform::certificate_advice()) + "，也留意网络是否被人拦截。";
    case failure::no_length:
      return "服务器的回答没有给出文件大小，无法下载，请稍后再试。";
    case failure::bad_length:
      return "服务器给出的文件大小或数据范围不对，无法下载，请稍后再试。";
    case failure::redirects:
      return "服务器把请求转来转去太多次（可能是循环转向），请稍后再试。";
    case failure::refused_scheme:
      return "这个地址（或服务器转去的地址）不是 http 或 https 地址，Kavrel 不会去取，"
             "这个视频无法下载。";
    case failure::bad_address:
      return "这个地址的格式不对，无法访问，这个视频无法下载。";
    case failure::not_http:
      return "这个地址上回答的不是网页服务器（对方不讲 HTTP），这个视频无法下载。";
    case failure::cut:
      return "传输中连接断开了，重试也没能接上，请检查网络连接后再试。";
    case failure::short_body:
      return "服务器发来的数据比它声明的少（还没发完就结束了），重试也没能补全，请稍后再试。";
    case failure::bad_encoding:
      return "服务器发来的压缩数据已损坏，无法解开，请稍后再试。";
    case failure::unknown_encoding:
      return "服务器发来的数据用了一种 Kavrel 并未请求、也解不开的压缩格式，无法读取，请稍后再试。";
    case failure::too_large:
      return "服务器发来的页面（" + error.address() +
             "）大得不正常，为了安全已停止读取，请稍后再试。";
    case failure::compression_bomb:
      return "服务器发来的压缩数据解开后大得不正常，为了安全已停止下载，请稍后再试。";
    case failure::error_status:
      return "服务器拒绝了页面 " + error.address() + "（HTTP状态码" +
             std::to_string(error.status()) + "），无法读取，请稍后再试。";
    // method_rank catches this kind itself for a video page of its list; the sentence is for
    // method_av's page and for reading the list.
    case failure::rate_limited:
      return "网站因访问太频繁暂时拒绝了页面 " + error.address() + "（HTTP状态码" +
             std::to_string(error.status()) + "），等了几分钟仍被拒绝，请过几分钟再试。";
    case failure::other:
      break;
  }
  return "网络请求失败，请检查网络连接后再试。";
}

// Gives the first half of a sentence, with no closing punctuation: error_sentence adds the comma
// and the reason.
std::string file_step(file_error::operation step) {
  switch (step) {
    case file_error::operation::create_folder:
      return "无法创建文件夹";
    case file_error::operation::create_file:
      return "无法创建文件";
    case file_error::operation::write_file:
      break;
  }
  return "无法写入文件";
}

// Bytes as the size lines show them: "12.34 MB".
std::string megabytes(std::uintmax_t bytes) {
  // Even the largest 64-bit count, 17592186044416.00 MB, fits the buffer. A megabyte here is 1024
  // * 1024 bytes, so 5242880 gives "5.00 MB".
  char text[64];
  std::snprintf(text, sizeof text, "%.2f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

std::string no_space_sentence(const no_space_error& error) {
  return "磁盘空间不够：这个视频的一个数据流需要 " + megabytes(error.needed()) +
         "，磁盘上只有 " + megabytes(error.free()) +
         " 可用，这个视频没有下载完（没下完的文件已删除），请腾出空间后再试。";
}

// What stands at the name of one of Kavrel's own files, where it will not write.
std::string own_file_reason(std::error_code code) {
  // A code other than `link` gets the special file sentence, so a new refusal needs its own test
  // above that return.
  if (code == platform::own_file_refusal::link)
    return "那里有一个同名的链接，Kavrel 不会顺着它写到别处，请移走它后再试。";
  return "那里有一个同名的特殊文件（管道、设备或套接字），Kavrel 不会往里写，请移走它后再试。";
}

// Why, and what to do, from the system's error code. Compared with the
// portable conditions, which each system's own codes map to.
std::string file_reason(std::error_code code) {
  using std::errc;
  if (code == errc::no_space_on_device) return "磁盘已满，请腾出空间后再试。";
  if (code == errc::filename_too_long)
    return "文件名太长（多半是视频标题太长），这个视频无法保存。";
  if (code == errc::permission_denied || code == errc::operation_not_permitted)
    return "没有写入权限，请在自己有权写入的文件夹里启动 Kavrel。";
  if (code == errc::read_only_file_system)
    return "磁盘是只读的，请在可以写入的文件夹里启动 Kavrel。";
  // Both conditions mean that a plain file stands where a folder is needed: at the folder's own
  // name, or further up its path.
  if (code == errc::file_exists || code == errc::not_a_directory)
    return "路径上有一个同名的文件挡住了文件夹，请移走它后再试。";
  if (code == errc::is_a_directory)
    return "要保存视频文件的地方有一个同名的文件夹挡着，请移走它后再试。";
  if (code == errc::io_error) return "磁盘读写出错，请检查磁盘后再试。";
  // Reached by every code that matches none of the conditions above.
  return "请检查磁盘空间和文件夹权限后再试。";
}

}  // namespace

// The first matching cast wins, so a type derived from another one tested here has to come before
// its base.
std::string error_sentence(const std::exception& error) {
  if (const auto* request = dynamic_cast<const request_error*>(&error))
    return request_sentence(*request);
  if (const auto* full = dynamic_cast<const no_space_error*>(&error))
    return no_space_sentence(*full);
  if (const auto* file = dynamic_cast<const file_error*>(&error)) {
    // These two categories are looked at before file_reason, which knows only the portable
    // conditions and could give no more than its general advice for a code that maps to none of
    // them.
    if (file->code().category() == platform::own_file_category())
      return file_step(file->step()) + "，" + own_file_reason(file->code());
    // The system would not keep the name: the title is the cause, not the disk.
    if (file->code().category() == platform::file_name_category())
      return file_step(file->step()) + "，" +
             platform::refused_name_reason(platform::utf8_from_path(file->path().filename()));
    return file_step(file->step()) + "，" + file_reason(file->code());
  }
  // This exception doesn't record which step failed, so the opening is a general one and only the
  // reason is chosen by code.
  if (const auto* file = dynamic_cast<const std::filesystem::filesystem_error*>(&error))
    return "无法访问文件或文件夹，" + file_reason(file->code());
  return "发生了意料之外的错误，请把下面的详情告诉开发者。";
}

// Ends with its own line feed because callers write the text exactly as returned.
std::string error_report(const std::exception& error) {
  return "出错了：" + error_sentence(error) + "\n  详情：" + error.what() + "\n";
}

}  // namespace kavrel
