// A real setup program for the tests under Wine, built with mingw like the
// installer. Started as `"path" /S` it installs the product the way the
// product's own setup does: it copies itself to tarn-studio.exe in
// %LOCALAPPDATA%\Tarn Studio and registers DisplayVersion under the per-user
// uninstall key, taking the version from its own file name
// (TarnStudio_{version}_x64-setup.exe). Exit code 0.
//
// TARN_FAKE_SETUP, inherited from the installer, asks for a failure instead:
//   exit2    exit with code 2, installing nothing
//   crash    die of an access violation (exit status 0xC0000005)
//   no-exe   register the version but leave no executable, exit 0
// A command line other than exactly `"own path" /S` exits with 3.
//
// Started without arguments (as tarn-studio.exe) it is the product: it
// writes its command line and working directory to "launched.txt" beside
// itself, so a test can see that it was started, and how.
#include <windows.h>

#include <cstdint>
#include <string>

namespace {

constexpr const wchar_t* kUninstallKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tarn Studio";

std::wstring own_path() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

std::wstring directory_of(const std::wstring& path) {
  return path.substr(0, path.find_last_of(L'\\'));
}

std::wstring env(const wchar_t* name) {
  std::wstring value(32768, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size())));
  return value;
}

bool write_utf8(const std::wstring& path, const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                      nullptr, nullptr);
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == bytes.size();
}

// "TarnStudio_1.4.2_x64-setup.exe" -> "1.4.2".
std::wstring version_from_name(const std::wstring& path) {
  std::wstring name = path.substr(path.find_last_of(L'\\') + 1);
  const std::wstring prefix = L"TarnStudio_";
  const std::wstring suffix = L"_x64-setup.exe";
  if (name.size() < prefix.size() + suffix.size()) return L"unknown";
  return name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
}

bool register_version(const std::wstring& version) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kUninstallKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const auto bytes = static_cast<DWORD>((version.size() + 1) * sizeof(wchar_t));
  const LONG result = RegSetValueExW(key, L"DisplayVersion", 0, REG_SZ,
                                     reinterpret_cast<const BYTE*>(version.c_str()), bytes);
  RegCloseKey(key);
  return result == ERROR_SUCCESS;
}

LONG WINAPI end_with_exception_code(EXCEPTION_POINTERS*) {
  // As on a system without a debugger: the process ends with the exception code.
  return EXCEPTION_EXECUTE_HANDLER;
}

int act_as_product(const std::wstring& self) {
  std::wstring cwd(32768, L'\0');
  cwd.resize(GetCurrentDirectoryW(static_cast<DWORD>(cwd.size()), cwd.data()));
  const std::wstring report =
      L"command line: " + std::wstring(GetCommandLineW()) + L"\nworking directory: " + cwd + L"\n";
  // Written aside and renamed, so a reader never sees half of it.
  const std::wstring partial = directory_of(self) + L"\\launched.partial";
  const bool written =
      write_utf8(partial, report) &&
      MoveFileExW(partial.c_str(), (directory_of(self) + L"\\launched.txt").c_str(),
                  MOVEFILE_REPLACE_EXISTING);
  return written ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** /*argv*/) {
  const std::wstring self = own_path();
  if (argc == 1) return act_as_product(self);
  if (std::wstring(GetCommandLineW()) != L"\"" + self + L"\" /S") return 3;

  const std::wstring mode = env(L"TARN_FAKE_SETUP");
  if (mode == L"exit2") return 2;
  if (mode == L"crash") {
    SetUnhandledExceptionFilter(end_with_exception_code);
    // An address in the system's half of the address space: no user-mode
    // write there succeeds (Wine may map the page at address 0).
    int* volatile nowhere = reinterpret_cast<int*>(~std::uintptr_t{0xFFF});
    *nowhere = 1;
    return 4;
  }

  const std::wstring install_dir = env(L"LOCALAPPDATA") + L"\\Tarn Studio";
  if (!register_version(version_from_name(self))) return 5;
  if (mode == L"no-exe") return 0;
  CreateDirectoryW(install_dir.c_str(), nullptr);
  if (!CopyFileW(self.c_str(), (install_dir + L"\\tarn-studio.exe").c_str(), FALSE)) return 6;
  return 0;
}
