#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// after windows.h
#include <fcntl.h>
#include <io.h>

#include <cstdlib>
#include <memory>
#include <system_error>

#include "platform/platform.h"

namespace kavrel::platform {

namespace {

std::wstring wide_from_utf8(std::string_view text) {
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string utf8_from_wide(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                      nullptr, nullptr);
  return text;
}

std::wstring environment_variable(const wchar_t* name) {
  std::wstring value(256, L'\0');
  for (;;) {
    const DWORD size =
        GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (size == 0) return {};
    if (size < value.size()) {
      value.resize(size);
      return value;
    }
    value.resize(size);  // too small: size is what it needs, the final null included
  }
}

std::filesystem::path own_folder() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (size == 0) return {};
    if (size < name.size()) {
      name.resize(size);
      return std::filesystem::path(name).parent_path();
    }
    name.resize(name.size() * 2);
  }
}

std::vector<std::wstring> split(std::wstring_view list, wchar_t separator) {
  std::vector<std::wstring> parts;
  while (true) {
    const auto end = list.find(separator);
    std::wstring_view part = list.substr(0, end);
    // A PATH entry may be quoted as a whole, for a folder name with a ';'.
    if (part.size() >= 2 && part.front() == L'"' && part.back() == L'"')
      part = part.substr(1, part.size() - 2);
    if (!part.empty()) parts.emplace_back(part);
    if (end == std::wstring_view::npos) return parts;
    list.remove_prefix(end + 1);
  }
}

bool is_file(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool ends_with_ignoring_case(std::wstring_view text, std::wstring_view ending) {
  return text.size() >= ending.size() &&
         CompareStringOrdinal(text.data() + text.size() - ending.size(),
                              static_cast<int>(ending.size()), ending.data(),
                              static_cast<int>(ending.size()), TRUE) == CSTR_EQUAL;
}

// A batch file would be run by cmd.exe, which splits its command line by
// rules of its own; no batch file is ever started.
bool is_batch_file(const std::filesystem::path& path) {
  return ends_with_ignoring_case(path.native(), L".bat") ||
         ends_with_ignoring_case(path.native(), L".cmd");
}

// Appends `argument` so that the C runtime's command-line splitting (which
// CommandLineToArgvW shares) gives it back whole: quoted when it is empty or
// holds a space, tab or quote; inside quotes, a quote and the backslashes
// before it are escaped, and so are backslashes before the closing quote.
void append_quoted(std::wstring& line, std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

struct handle_closer {
  void operator()(HANDLE handle) const {
    if (handle && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};
using unique_handle = std::unique_ptr<void, handle_closer>;

struct attribute_list_deleter {
  void operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const {
    DeleteProcThreadAttributeList(list);
    std::free(list);
  }
};

// An inheritable copy of one of this process's standard handles (none when
// it has none), so that the child writes where this program writes.
unique_handle inheritable_copy(DWORD which) {
  const HANDLE original = GetStdHandle(which);
  if (!original || original == INVALID_HANDLE_VALUE) return {};
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), original, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS))
    return {};
  return unique_handle(copy);
}

}  // namespace

std::optional<std::filesystem::path> find_program(std::string_view name) {
  if (name.empty()) return std::nullopt;
  const std::wstring wide_name = wide_from_utf8(name);
  std::wstring extensions = environment_variable(L"PATHEXT");
  if (extensions.empty()) extensions = L".COM;.EXE;.BAT;.CMD";
  const auto endings = split(extensions, L';');
  const bool has_ending = std::filesystem::path(wide_name).has_extension();

  // The program's own folder first, as Windows looks for a program started
  // by name; the working directory is not searched.
  std::vector<std::filesystem::path> folders;
  if (auto own = own_folder(); !own.empty()) folders.push_back(std::move(own));
  for (const auto& folder : split(environment_variable(L"PATH"), L';'))
    folders.emplace_back(folder);

  for (const auto& folder : folders) {
    if (has_ending && is_file(folder / wide_name))
      return std::filesystem::absolute(folder / wide_name);
    for (const auto& ending : endings) {
      const auto candidate = folder / (wide_name + ending);
      if (is_file(candidate)) {
        std::error_code error;
        return std::filesystem::absolute(candidate, error);
      }
    }
  }
  return std::nullopt;
}

program_end run_program(const std::filesystem::path& executable,
                        const std::vector<std::string>& arguments,
                        const std::filesystem::path& working_directory) {
  if (is_batch_file(executable)) return {};

  // The program's own name comes first, quoted whole: the C runtime reads
  // it up to the next quote, with no escapes (a path holds no quote).
  std::wstring command_line = L"\"" + executable.native() + L"\"";
  for (const auto& argument : arguments) {
    command_line += L' ';
    append_quoted(command_line, wide_from_utf8(argument));
  }

  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const unique_handle null_input(CreateFileW(L"NUL", GENERIC_READ,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (null_input.get() == INVALID_HANDLE_VALUE) return {};
  const unique_handle output = inheritable_copy(STD_OUTPUT_HANDLE);
  const unique_handle error_output = inheritable_copy(STD_ERROR_HANDLE);

  // Only these three handles reach the child, not every inheritable handle
  // this process happens to hold.
  std::vector<HANDLE> handed_down = {null_input.get()};
  if (output) handed_down.push_back(output.get());
  if (error_output) handed_down.push_back(error_output.get());
  SIZE_T list_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::unique_ptr<_PROC_THREAD_ATTRIBUTE_LIST, attribute_list_deleter> attributes(
      static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(std::malloc(list_size)));
  if (!attributes || !InitializeProcThreadAttributeList(attributes.get(), 1, 0, &list_size)) {
    std::free(attributes.release());
    return {};
  }
  if (!UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                 handed_down.data(), handed_down.size() * sizeof(HANDLE), nullptr,
                                 nullptr))
    return {};

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null_input.get();
  startup.StartupInfo.hStdOutput = output.get();
  startup.StartupInfo.hStdError = error_output.get();
  startup.lpAttributeList = attributes.get();

  // The child dies with this process: it is started suspended, put in a job
  // that ends its processes when the job's last handle closes, and only
  // then let run. The handle is this process's alone, so the system closes
  // it when Kavrel ends, however it ends, and an ffmpeg left behind can
  // never write over a file a later run finished.
  const unique_handle job(CreateJobObjectW(nullptr, nullptr));
  if (job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }

  PROCESS_INFORMATION process{};
  if (!CreateProcessW(executable.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                      EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED,
                      nullptr, working_directory.empty() ? nullptr : working_directory.c_str(),
                      &startup.StartupInfo, &process))
    return {};
  const unique_handle process_handle(process.hProcess);
  const unique_handle thread_handle(process.hThread);
  // A system that refuses the job (one that allows no job inside the job
  // Kavrel already runs in) still gets its join: the child then runs as
  // children did before.
  if (job) AssignProcessToJobObject(job.get(), process.hProcess);
  if (ResumeThread(process.hThread) == static_cast<DWORD>(-1)) {
    TerminateProcess(process.hProcess, 1);
    return {};
  }

  if (WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0) return {};
  DWORD exit_code = 0;
  if (!GetExitCodeProcess(process.hProcess, &exit_code)) return {};
  // A crash ends a program with an NTSTATUS error code (0xC0000005 and the
  // like), the counterpart of a signal on Linux.
  if ((exit_code & 0xC0000000u) == 0xC0000000u)
    return {program_end::kind::stopped, static_cast<std::uint32_t>(exit_code)};
  return {program_end::kind::exited, static_cast<std::uint32_t>(exit_code)};
}

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(wide_from_utf8(text));
}

std::string utf8_from_path(const std::filesystem::path& path) {
  return utf8_from_wide(path.native());
}

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to,
                  std::error_code& error) {
  error.clear();
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    error = std::error_code(static_cast<int>(GetLastError()), std::system_category());
}

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
  const std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
  return _wfopen(path.c_str(), wide_mode.c_str());
}

bool is_terminal(std::FILE* stream) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

void prepare_console() {
  // The program writes UTF-8; a console shows it as such only with this
  // output code page.
  SetConsoleOutputCP(CP_UTF8);
  // Text mode would turn each "\n" into "\r\n": the bytes written stay the
  // ones the program wrote, as on Linux. A console starts a new line at a
  // bare "\n" all the same, and "\r" still redraws the progress bar in place.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace kavrel::platform
