#pragma once

// The few pieces of advice to a person that differ between the systems, each
// worded for its system (advice_posix.cpp, advice_windows.cpp). The sentences
// around them stay in one place each: the error texts (app/error_text.cpp)
// and the console's ffmpeg lines (job/downloader.cpp, job/mux.cpp).

#include <cstdint>
#include <string>
#include <string_view>

namespace kavrel::platform {

// What to do when ffmpeg is not found, one sentence.
std::string_view ffmpeg_missing_advice();

// How a program was ended from outside (program_end::kind::stopped with
// `code`), in a few words after its name: "被信号9终止" on Linux.
std::string stopped_program_reason(std::uint32_t code);

// What to check when a server's certificate is not trusted: the words after
// "请检查".
std::string_view certificate_advice();

// Why a file cannot be made under `name` (the file name, which holds the
// video's title) when the system does not keep it (refusal_of), one
// sentence.
std::string refused_name_reason(std::string_view name);

}  // namespace kavrel::platform
