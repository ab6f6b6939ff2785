/*
 * Gathers the latest release and the local install state into a ReleaseInfo, and writes that
 * record as JSON for the page.
 */
#include "core/release_info.h"

#include <nlohmann/json.hpp>

#include "core/install_location.h"
#include "core/manifest.h"
#include "platform/platform.h"

namespace tarn {

Result<ReleaseInfo> release_info() {
  Result<Manifest> manifest = fetch_manifest();
  if (!manifest) return manifest.error();
  // A manifest without this system's platform key is an error, even when the rest of it read
  // correctly.
  if (manifest->platforms.find(PLATFORM_KEY) == manifest->platforms.end()) {
    return ChainedError("Version " + manifest->version + " has no build for this system (" +
                        std::string(PLATFORM_KEY) + ").");
  }
  ReleaseInfo info;
  info.version = std::move(manifest->version);
  info.notes = std::move(manifest->notes);
  info.installed = probe_installed();
  info.install_dir = platform::display_path(install_dir());
  info.platform = std::string(PLATFORM_KEY);
  return info;
}

std::string release_info_json(const ReleaseInfo& info) {
  // Missing notes, or no installed product, become JSON null rather than an empty string.
  const auto optional = [](const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json record;
  record["version"] = info.version;
  record["notes"] = optional(info.notes);
  record["installed"] = optional(info.installed);
  record["install_dir"] = info.install_dir;
  record["platform"] = info.platform;
  // With `replace`, invalid UTF-8 in any field becomes replacement characters instead of throwing.
  return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tarn
