// The platform layer on Windows. Every call goes through the wide (UTF-16)
// API; the conversions between the core's UTF-8 (WTF-8 for paths) and UTF-16
// are the first section below and happen nowhere else.
#include "platform/win32.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <thread>

#include "platform/platform.h"

namespace tarn::platform {
namespace win32 {
namespace {

// ---- Text ----------------------------------------------------------------------

constexpr char32_t kReplacement = 0xFFFD;

bool is_high_surrogate(char32_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool is_low_surrogate(char32_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

// Generalized UTF-8: a surrogate code point encodes like any other.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The code point of the generalized UTF-8 sequence at `at`, moving `at` past
// it; U+FFFD for a byte that starts no valid sequence, moving past that byte.
char32_t next_code_point(std::string_view text, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 1;
  char32_t c = lead;
  char32_t smallest = 0;
  if (lead < 0x80) {
    ++at;
    return c;
  }
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    c = lead & 0x1F;
    smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    c = lead & 0x0F;
    smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    c = lead & 0x07;
    smallest = 0x10000;
  } else {
    ++at;
    return kReplacement;
  }
  if (at + length > text.size()) {
    ++at;
    return kReplacement;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(at + i);
    if ((next & 0xC0) != 0x80) {
      ++at;
      return kReplacement;
    }
    c = (c << 6) | (next & 0x3F);
  }
  if (c < smallest || c > 0x10FFFF) {
    ++at;
    return kReplacement;
  }
  at += length;
  return c;
}

std::string encode_utf8(std::wstring_view text, bool replace_unpaired) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = static_cast<char16_t>(text[i]);
    if (is_high_surrogate(c) && i + 1 < text.size() &&
        is_low_surrogate(static_cast<char16_t>(text[i + 1]))) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char16_t>(text[i + 1]) - 0xDC00);
      ++i;
    } else if (replace_unpaired && (is_high_surrogate(c) || is_low_surrogate(c))) {
      c = kReplacement;
    }
    append_utf8(out, c);
  }
  return out;
}

bool is_separator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

// "C:\…" or "\\server\…": a path that does not depend on the current directory.
bool is_absolute(std::wstring_view path) {
  const bool drive =
      path.size() >= 3 &&
      ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
      path[1] == L':' && is_separator(path[2]);
  const bool unc = path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]);
  return drive || unc;
}

std::wstring join_wide(std::wstring_view base, std::wstring_view component) {
  std::wstring path(base);
  if (!path.empty() && !is_separator(path.back())) path += L'\\';
  path += component;
  return path;
}

// A directory the system reports through a "buffer and size" call.
template <class Query>
std::optional<std::wstring> query_directory(Query query) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    const UINT length = query(buffer.data(), static_cast<UINT>(buffer.size()));
    if (length == 0) return std::nullopt;
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(length + 1);  // too small: the call told the size it needs
  }
  return std::nullopt;
}

std::optional<std::wstring> own_directory() {
  std::wstring buffer(MAX_PATH, L'\0');
  // GetModuleFileNameW truncates silently; grow until the name fits.
  while (buffer.size() <= 32768) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    if (length < buffer.size()) {
      buffer.resize(length);
      const std::size_t slash = buffer.find_last_of(L"\\/");
      if (slash == std::wstring::npos) return std::nullopt;
      buffer.resize(slash);
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
  return std::nullopt;
}

bool names_file(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

std::string from_wide(std::wstring_view text) {
  return encode_utf8(text, /*replace_unpaired=*/false);
}

std::string to_utf8_lossy(std::wstring_view text) {
  return encode_utf8(text, /*replace_unpaired=*/true);
}

std::wstring to_wide(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    char32_t c = next_code_point(text, at);
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<wchar_t>(0xD800 + (c >> 10));
      out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<wchar_t>(c);
    }
  }
  return out;
}

bool is_valid_utf16(std::wstring_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t c = static_cast<char16_t>(text[i]);
    if (is_low_surrogate(c)) return false;
    if (is_high_surrogate(c)) {
      if (i + 1 >= text.size() || !is_low_surrogate(static_cast<char16_t>(text[i + 1]))) {
        return false;
      }
      ++i;
    }
  }
  return true;
}

std::wstring quote_argument(std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    return std::wstring(argument);
  }
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // Each backslash before a quote is doubled and the quote escaped.
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    backslashes = 0;
    quoted += c;
  }
  // Backslashes before the closing quote are doubled, or they would escape it.
  quoted.append(backslashes * 2, L'\\');
  quoted += L'"';
  return quoted;
}

std::wstring command_line(std::wstring_view program, const std::vector<std::wstring>& arguments) {
  std::wstring line = L"\"";
  line += program;
  line += L'"';
  for (const std::wstring& argument : arguments) {
    line += L' ';
    line += quote_argument(argument);
  }
  return line;
}

std::optional<std::wstring> find_tool(std::wstring_view name) {
  std::wstring file(name);
  const std::size_t last_part = file.find_last_of(L"\\/");
  if (file.find(L'.', last_part == std::wstring::npos ? 0 : last_part) == std::wstring::npos) {
    file += L".exe";
  }
  // A name with a directory in it is taken as it is, and only when absolute.
  if (last_part != std::wstring::npos) {
    if (is_absolute(file) && names_file(file)) return file;
    return std::nullopt;
  }

  std::vector<std::wstring> directories;
  if (std::optional<std::wstring> own = own_directory()) directories.push_back(*own);
  if (auto system = query_directory(
          [](wchar_t* buffer, UINT size) { return GetSystemDirectoryW(buffer, size); })) {
    directories.push_back(*system);
  }
  if (auto windows = query_directory(
          [](wchar_t* buffer, UINT size) { return GetWindowsDirectoryW(buffer, size); })) {
    directories.push_back(*windows);
  }
  std::wstring path_list;
  if (std::optional<std::string> path = get_env_path("PATH")) path_list = to_wide(*path);
  std::wstring_view rest = path_list;
  while (!rest.empty()) {
    const std::size_t semicolon = rest.find(L';');
    std::wstring_view entry = rest.substr(0, semicolon);
    rest = semicolon == std::wstring_view::npos ? std::wstring_view() : rest.substr(semicolon + 1);
    if (entry.size() >= 2 && entry.front() == L'"' && entry.back() == L'"') {
      entry = entry.substr(1, entry.size() - 2);
    }
    // An empty or relative entry would search the current directory after all.
    if (is_absolute(entry)) directories.emplace_back(entry);
  }

  for (const std::wstring& directory : directories) {
    std::wstring candidate = join_wide(directory, file);
    if (names_file(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace win32

namespace {

using win32::from_wide;
using win32::to_wide;

// Owns a kernel handle.
class Handle {
 public:
  explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : handle_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = other.release();
    }
    return *this;
  }
  ~Handle() { reset(); }

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  void reset() {
    if (valid()) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_;
};

ChainedError last_error() {
  return ChainedError(system_error_text(static_cast<int>(GetLastError())));
}

std::optional<std::wstring> env_wide(const std::wstring& name) {
  std::wstring buffer(128, L'\0');
  for (int attempt = 0; attempt < 8; ++attempt) {
    // An empty value also returns 0; only the error code tells it from unset.
    SetLastError(ERROR_SUCCESS);
    const DWORD length =
        GetEnvironmentVariableW(name.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::wstring();
    }
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(length);  // too small: the call told the size it needs
  }
  return std::nullopt;
}

// The three standard handles a child gets. Inheriting a handle takes an
// inheritable one, so each of ours is duplicated as inheritable for the
// child and the duplicate closed again afterwards.
class ChildStdHandles {
 public:
  // This process's standard handles.
  static ChildStdHandles inherited() {
    ChildStdHandles handles;
    const std::array<DWORD, 3> which{STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (std::size_t i = 0; i < which.size(); ++i) {
      const HANDLE own = GetStdHandle(which[i]);
      if (own == nullptr || own == INVALID_HANDLE_VALUE) continue;
      HANDLE copy = nullptr;
      if (DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE,
                          DUPLICATE_SAME_ACCESS)) {
        handles.handles_[i] = Handle(copy);
      }
    }
    return handles;
  }
  // Handles the caller made inheritable; they are owned from now on.
  static ChildStdHandles of(Handle input, Handle output, Handle error) {
    ChildStdHandles handles;
    handles.handles_ = {std::move(input), std::move(output), std::move(error)};
    return handles;
  }

  HANDLE get(std::size_t i) const { return handles_[i].valid() ? handles_[i].get() : nullptr; }
  // Closes this process's copies, so that the child alone holds them.
  void close() {
    for (Handle& handle : handles_) handle.reset();
  }

 private:
  std::array<Handle, 3> handles_;
};

// The attribute list that limits what a child inherits to exactly the listed
// handles, so that a pipe made for another child at the same moment does not
// leak into this one.
class HandleListAttribute {
 public:
  explicit HandleListAttribute(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    if (handles_.empty()) return;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_ = std::make_unique<unsigned char[]>(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      storage_.reset();
      return;
    }
    list_ = list;
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      DeleteProcThreadAttributeList(list_);
      list_ = nullptr;
    }
  }
  HandleListAttribute(const HandleListAttribute&) = delete;
  HandleListAttribute& operator=(const HandleListAttribute&) = delete;
  ~HandleListAttribute() {
    if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
  }

  bool empty() const { return handles_.empty(); }
  // Nothing when the system refused the list.
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::unique_ptr<unsigned char[]> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

struct Process {
  Handle process;
  Handle thread;
};

// Starts `program` (a full path, so CreateProcessW searches nothing) with the
// given command line and standard handles, the environment and working
// directory of this process, and `flags`.
Result<Process> start_process(const std::wstring& program, std::wstring line,
                              ChildStdHandles& std_handles, DWORD flags) {
  std::vector<HANDLE> inherited;
  for (std::size_t i = 0; i < 3; ++i) {
    const HANDLE handle = std_handles.get(i);
    bool listed = handle == nullptr;
    for (const HANDLE seen : inherited) listed = listed || seen == handle;
    if (!listed) inherited.push_back(handle);
  }
  const HandleListAttribute attribute(inherited);
  if (!attribute.empty() && attribute.get() == nullptr) return last_error();

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  if (!attribute.empty()) {
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = std_handles.get(0);
    startup.StartupInfo.hStdOutput = std_handles.get(1);
    startup.StartupInfo.hStdError = std_handles.get(2);
    startup.lpAttributeList = attribute.get();
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  PROCESS_INFORMATION info{};
  const BOOL started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr,
                                      attribute.empty() ? FALSE : TRUE, flags, nullptr, nullptr,
                                      &startup.StartupInfo, &info);
  if (!started) return last_error();
  return Process{Handle(info.hProcess), Handle(info.hThread)};
}

std::vector<std::wstring> to_wide_all(const std::vector<std::string>& texts) {
  std::vector<std::wstring> wide;
  wide.reserve(texts.size());
  for (const std::string& text : texts) wide.push_back(to_wide(text));
  return wide;
}

// Reads a pipe to its end into `out` (nullptr: discard). False on a read
// error other than the end of the pipe.
bool drain(HANDLE pipe, std::string* out) {
  std::array<char, 4096> buffer{};
  while (true) {
    DWORD count = 0;
    if (!ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &count, nullptr)) {
      return GetLastError() == ERROR_BROKEN_PIPE;  // the writer closed: the end
    }
    if (out != nullptr) out->append(buffer.data(), count);
  }
}

// A pipe whose write end a child inherits.
struct Pipe {
  Handle read;
  Handle write;
};

std::optional<Pipe> child_output_pipe() {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!CreatePipe(&read, &write, nullptr, 0)) return std::nullopt;
  Pipe pipe{Handle(read), Handle(write)};
  if (!SetHandleInformation(write, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) return std::nullopt;
  return pipe;
}

using GetTempPath2WFunction = DWORD(WINAPI*)(DWORD, LPWSTR);

// GetTempPath2W exists from Windows 11 and recent Windows 10 builds on; it
// is looked up at run time so the program still starts on older systems.
GetTempPath2WFunction get_temp_path2() {
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return nullptr;
  FARPROC found = GetProcAddress(kernel, "GetTempPath2W");
  return reinterpret_cast<GetTempPath2WFunction>(reinterpret_cast<void*>(found));
}

}  // namespace

std::optional<std::string> get_env(const char* name) {
  std::optional<std::wstring> value = env_wide(to_wide(name));
  // A value that is not valid UTF-16 counts as absent.
  if (!value || !win32::is_valid_utf16(*value)) return std::nullopt;
  return from_wide(*value);
}

std::optional<std::string> get_env_path(const char* name) {
  std::optional<std::wstring> value = env_wide(to_wide(name));
  if (!value) return std::nullopt;
  return from_wide(*value);
}

std::string join_path(std::string_view base, std::string_view component) {
  std::string path(base);
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
  path += component;
  return path;
}

std::string display_path(std::string_view path) {
  return win32::to_utf8_lossy(to_wide(path));
}

Result<std::string> temp_dir() {
  const GetTempPath2WFunction temp_path2 = get_temp_path2();
  std::wstring buffer(MAX_PATH + 1, L'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD size = static_cast<DWORD>(buffer.size());
    const DWORD length =
        temp_path2 != nullptr ? temp_path2(size, buffer.data()) : GetTempPathW(size, buffer.data());
    if (length == 0) return last_error();
    if (length < size) {
      buffer.resize(length);
      return from_wide(buffer);
    }
    buffer.resize(length + 1);  // too small: the call told the size it needs
  }
  return ChainedError("the temporary directory keeps changing its length");
}

Status write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  Handle file(CreateFileW(to_wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return last_error();
  std::size_t written = 0;
  while (written < bytes.size()) {
    // WriteFile takes at most a DWORD's worth; a gigabyte at a time is plenty.
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1U << 30));
    DWORD done = 0;
    if (!WriteFile(file.get(), bytes.data() + written, piece, &done, nullptr)) return last_error();
    written += done;
  }
  // A failed close can mean lost data.
  if (!CloseHandle(file.release())) return last_error();
  return success();
}

void remove_file(const std::string& path) {
  DeleteFileW(to_wide(path).c_str());
}

bool is_regular_file(const std::string& path) {
  // Opening the path itself follows links, which the attributes alone would
  // not; no access is asked for, so a file in use still counts.
  Handle file(CreateFileW(to_wide(path).c_str(), 0,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return false;
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string system_error_text(int code) {
  const auto error = static_cast<DWORD>(code);
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::string text;
  if (length == 0 || buffer == nullptr) {
    text = "OS Error " + std::to_string(code) + " (FormatMessageW() returned error " +
           std::to_string(GetLastError()) + ")";
  } else {
    std::wstring_view message(buffer, length);
    // The system ends its texts with a line break.
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' ||
                                message.back() == L' ' || message.back() == L'\t')) {
      message.remove_suffix(1);
    }
    text = win32::to_utf8_lossy(message);
  }
  if (buffer != nullptr) LocalFree(buffer);
  return text + " (os error " + std::to_string(code) + ")";
}

Result<ExitStatus> run_and_wait(const std::string& program, const std::vector<std::string>& args) {
  const std::wstring path = to_wide(program);
  ChildStdHandles std_handles = ChildStdHandles::inherited();
  Result<Process> started =
      start_process(path, win32::command_line(path, to_wide_all(args)), std_handles, 0);
  std_handles.close();
  if (!started) return started.error();
  // A wait on the process handle ends the moment the program does, however
  // long that takes, without polling.
  if (WaitForSingleObject(started->process.get(), INFINITE) != WAIT_OBJECT_0) return last_error();
  DWORD code = 0;
  if (!GetExitCodeProcess(started->process.get(), &code)) return last_error();
  return ExitStatus{code, 0};
}

Status start_detached(const std::string& program) {
  const std::wstring path = to_wide(program);
  ChildStdHandles std_handles = ChildStdHandles::inherited();
  // The process and thread handles close at once: nobody waits for the product.
  Result<Process> started = start_process(path, win32::command_line(path, {}), std_handles, 0);
  if (!started) return started.error();
  return success();
}

std::optional<std::string> run_tool_capture(const std::string& name,
                                            const std::vector<std::string>& args) {
  // The full path goes to CreateProcessW: left to find the name itself, it
  // would look in the current directory first, where anyone could plant one.
  const std::optional<std::wstring> program = win32::find_tool(to_wide(name));
  if (!program) return std::nullopt;

  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                         OPEN_EXISTING, 0, nullptr));
  std::optional<Pipe> out = child_output_pipe();
  std::optional<Pipe> err = child_output_pipe();
  if (!nul.valid() || !out || !err) return std::nullopt;

  ChildStdHandles std_handles =
      ChildStdHandles::of(std::move(nul), std::move(out->write), std::move(err->write));
  Result<Process> started =
      start_process(*program, win32::command_line(to_wide(name), to_wide_all(args)), std_handles,
                    CREATE_NO_WINDOW);
  // Only the child may hold the write ends now, or the reads never end.
  std_handles.close();
  if (!started) return std::nullopt;

  // Both pipes are drained at once so that the tool never stalls on a full one.
  bool err_ok = true;
  std::thread err_reader;
  try {
    err_reader = std::thread([&err_ok, pipe = err->read.get()] { err_ok = drain(pipe, nullptr); });
  } catch (const std::exception&) {
    // No thread: closing the read end makes the tool's writes to it fail
    // rather than block.
    err->read.reset();
  }
  std::string output;
  const bool out_ok = drain(out->read.get(), &output);
  if (err_reader.joinable()) err_reader.join();

  const bool waited = WaitForSingleObject(started->process.get(), INFINITE) == WAIT_OBJECT_0;
  if (!out_ok || !err_ok || !waited) return std::nullopt;
  return output;
}

std::string signal_name(int /*signal*/) {
  return {};
}

}  // namespace tarn::platform
