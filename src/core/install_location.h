// Where the product lives for the current user, and whether it is installed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarn {

// The product's per-user uninstall registration.
inline constexpr std::string_view UNINSTALL_KEY =
    R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tarn Studio)";
// Reported when the product is present but no version could be read for it.
inline constexpr std::string_view INSTALLED_MARKER = "installed";

// LOCALAPPDATA joined with "Tarn Studio"; the relative "Tarn Studio" when the
// variable is unset.
std::string install_dir();

// install_dir() joined with "tarn-studio.exe".
std::string exe_path();

// The installed version from the uninstall registration, else
// INSTALLED_MARKER when the product executable exists, else nothing. Blocks
// while the registry tool runs; never fails.
std::optional<std::string> probe_installed();

// The data of the first "DisplayVersion" line of the registry tool's output:
// its last whitespace-separated piece. Invalid UTF-8 is replaced first.
std::optional<std::string> parse_display_version(std::string_view tool_output);

}  // namespace tarn
