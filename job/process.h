#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel {

// The full path of an executable file named `program` in one of the folders
// of the PATH search path, if there is one.
std::optional<std::filesystem::path> find_program(std::string_view program);

// Runs `program` (looked up on PATH) with `arguments`, each passed whole, no
// shell involved, in `working_directory`, with standard input from /dev/null;
// waits for its end. Returns its exit status, or nothing when it could not be
// started or was killed by a signal.
std::optional<int> run_program(const std::string& program,
                               const std::vector<std::string>& arguments,
                               const std::filesystem::path& working_directory);

}  // namespace kavrel
