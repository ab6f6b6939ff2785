// Windows-only parts of the platform layer that the Windows entry unit and
// the Windows tests use as well. Only Windows builds include this header.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::platform::win32 {

// UTF-16 to WTF-8: UTF-8 in which an unpaired surrogate is kept as its own
// three-byte sequence, so that every UTF-16 string, valid or not, survives
// the round trip through to_wide().
std::string from_wide(std::wstring_view text);

// WTF-8 (and so UTF-8) to UTF-16. A byte that starts no valid sequence
// becomes U+FFFD.
std::wstring to_wide(std::string_view text);

// UTF-16 to UTF-8 for display: each unpaired surrogate becomes U+FFFD.
std::string to_utf8_lossy(std::wstring_view text);

// True when the text holds no unpaired surrogate.
bool is_valid_utf16(std::wstring_view text);

// One argument as the C runtime and CommandLineToArgvW read it back: unchanged
// when it needs no quotes, else in double quotes with the backslashes before
// a quote (and before the closing quote) doubled and each quote escaped.
std::wstring quote_argument(std::wstring_view argument);

// A command line: the program in double quotes (a Windows path cannot hold
// one), then each argument quoted as needed, separated by single spaces.
std::wstring command_line(std::wstring_view program, const std::vector<std::wstring>& arguments);

// The full path of a tool given by name ("reg" means reg.exe), looked for in
// the directory of this program, the system directory, the Windows directory
// and the absolute directories of PATH, in that order. The current directory
// is never searched. Nothing when no such file exists.
std::optional<std::wstring> find_tool(std::wstring_view name);

}  // namespace tarn::platform::win32
