// A child program for the Windows platform tests: it reports what it was
// given, or behaves in a way the parent must cope with.
//
//   child-probe exit CODE            ends with the exit code (decimal)
//   child-probe args FILE ARG...     writes each ARG, as its C runtime parsed
//                                    the command line, to FILE (UTF-8, each
//                                    followed by a NUL byte)
//   child-probe report FILE NAME     writes the working directory, a NUL and
//                                    the value of variable NAME to FILE
//   child-probe flood BYTES          writes BYTES bytes to standard error,
//                                    then BYTES bytes to standard output
//   child-probe stdin                prints how many bytes standard input had
//   child-probe query ...            prints a registry tool's DisplayVersion
//                                    line with the value "planted" (as a
//                                    reg.exe planted where none should be run)
//   child-probe                      (no arguments, as a started product)
//                                    writes its command line to started.txt
//                                    beside itself
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

std::string utf8(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                      nullptr, nullptr);
  return bytes;
}

bool write_all(HANDLE handle, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written,
                   nullptr)) {
      return false;
    }
    done += written;
  }
  return true;
}

bool write_file(const wchar_t* path, const std::string& bytes) {
  HANDLE file =
      CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool ok = write_all(file, bytes);
  CloseHandle(file);
  return ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 1) {
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    const std::wstring dir = self.substr(0, self.find_last_of(L'\\'));
    // Written aside and renamed, so a reader never sees half of it.
    const std::wstring partial = dir + L"\\started.partial";
    const bool written =
        write_file(partial.c_str(), utf8(GetCommandLineW())) &&
        MoveFileExW(partial.c_str(), (dir + L"\\started.txt").c_str(), MOVEFILE_REPLACE_EXISTING);
    return written ? 0 : 106;
  }
  const std::wstring command = argv[1];

  if (command == L"exit" && argc == 3) {
    ExitProcess(static_cast<UINT>(std::wcstoul(argv[2], nullptr, 10)));
  }
  if (command == L"args" && argc >= 3) {
    std::string out;
    for (int i = 3; i < argc; ++i) out += utf8(argv[i]) + '\0';
    return write_file(argv[2], out) ? 0 : 101;
  }
  if (command == L"report" && argc == 4) {
    std::wstring cwd(32768, L'\0');
    cwd.resize(GetCurrentDirectoryW(static_cast<DWORD>(cwd.size()), cwd.data()));
    std::wstring value(32768, L'\0');
    value.resize(GetEnvironmentVariableW(argv[3], value.data(), static_cast<DWORD>(value.size())));
    return write_file(argv[2], utf8(cwd) + '\0' + utf8(value)) ? 0 : 102;
  }
  if (command == L"flood" && argc == 3) {
    const std::size_t bytes = std::wcstoul(argv[2], nullptr, 10);
    // Standard error first: a parent reading only standard output would
    // leave this child stuck on a full pipe.
    const bool ok = write_all(GetStdHandle(STD_ERROR_HANDLE), std::string(bytes, 'e')) &&
                    write_all(GetStdHandle(STD_OUTPUT_HANDLE), std::string(bytes, 'o'));
    return ok ? 0 : 103;
  }
  if (command == L"stdin" && argc == 2) {
    std::size_t total = 0;
    char buffer[4096];
    DWORD count = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &count, nullptr) &&
           count > 0) {
      total += count;
    }
    return write_all(GetStdHandle(STD_OUTPUT_HANDLE), "stdin " + std::to_string(total)) ? 0 : 104;
  }
  if (command == L"query") {
    const std::string line =
        "\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion"
        "\\Uninstall\\Tarn Studio\r\n    DisplayVersion    REG_SZ    planted"
        "\r\n\r\n";
    return write_all(GetStdHandle(STD_OUTPUT_HANDLE), line) ? 0 : 105;
  }
  return 100;
}
