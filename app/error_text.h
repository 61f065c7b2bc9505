#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace kavrel {

// What a person reads when a command fails: one Chinese sentence that says
// what went wrong and what they can do, chosen by the kind of the error and
// never by its English text.
std::string error_sentence(const std::exception& error);

// The whole report for standard error: "出错了：", the sentence, and on a
// second line the technical detail (the address or path and the reason in
// the library's words) for whoever needs it.
std::string error_report(const std::exception& error);

// The report for something thrown that is no exception at all.
constexpr std::string_view unknown_error_report =
    "出错了：发生了未知的错误，请把这件事告诉开发者。\n  详情：unknown error\n";

}  // namespace kavrel
