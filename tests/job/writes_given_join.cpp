// A stand-in ffmpeg that joins nothing: it writes the file "given.part" from
// its working directory (the job's temp folder) to the output it is asked
// for (its last argument, after "file:"), so that a test can hand the job
// any joined file it likes, and exits with 0 as ffmpeg does after a join.
// When the folder also holds "folder.at", it makes a folder at the path that
// file names, as if someone made it while the join ran.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "platform/platform.h"

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i)
    arguments.push_back(kavrel::platform::utf8_from_path(std::filesystem::path(argv[i])));
#else
int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
#endif
  const std::string prefix = "file:";
  if (arguments.size() < 2 || !arguments.back().starts_with(prefix)) return 100;
  const std::filesystem::path output =
      kavrel::platform::path_from_utf8(arguments.back().substr(prefix.size()));
  // Removed first, as ffmpeg's -y replaces a file: mingw's copy_file does
  // not overwrite.
  std::error_code error;
  std::filesystem::remove(output, error);
  std::filesystem::copy_file("given.part", output, error);
  if (error) return 101;
  if (std::ifstream folder_at("folder.at", std::ios::binary); folder_at) {
    const std::string at((std::istreambuf_iterator<char>(folder_at)), {});
    std::filesystem::create_directories(kavrel::platform::path_from_utf8(at), error);
  }
  return error ? 102 : 0;
}
