#include "core/install_location.h"

#include <vector>

#include "core/utf8.h"
#include "platform/platform.h"

namespace tarn {

std::string install_dir() {
  // A path, not text: a value that is not valid Unicode still names the folder.
  const std::string base = platform::get_env_path("LOCALAPPDATA").value_or("");
  return platform::join_path(base, "Tarn Studio");
}

std::string exe_path() {
  return platform::join_path(install_dir(), "tarn-studio.exe");
}

std::optional<std::string> parse_display_version(std::string_view tool_output) {
  const std::string text = utf8_lossy(tool_output);
  std::string_view rest = text;
  // Lines end at "\n". The "\r" of a "\r\n" ending needs no removing: it is
  // white space, so the split below never keeps it.
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.find("DisplayVersion") == std::string_view::npos) continue;
    const std::vector<std::string_view> pieces = split_unicode_whitespace(line);
    if (pieces.empty()) return std::nullopt;
    return std::string(pieces.back());
  }
  return std::nullopt;
}

std::optional<std::string> probe_installed() {
  const std::optional<std::string> output = platform::run_tool_capture(
      "reg", {"query", std::string(UNINSTALL_KEY), "/v", "DisplayVersion"});
  // A tool that cannot run tells nothing, and then neither does the executable.
  if (!output) return std::nullopt;
  if (std::optional<std::string> version = parse_display_version(*output)) return version;
  if (platform::is_regular_file(exe_path())) return std::string(INSTALLED_MARKER);
  return std::nullopt;
}

}  // namespace tarn
