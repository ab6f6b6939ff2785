// The release manifest: where it lives, how it is fetched and how it is read.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace tarn {

// The one platform this installer handles, as keyed in the manifest.
inline constexpr std::string_view PLATFORM_KEY = "windows-x86_64";

// Environment variable that replaces the default manifest location.
inline constexpr const char* MANIFEST_ENV = "TARN_STUDIO_INSTALLER_MANIFEST";

struct PlatformAsset {
  std::string url;
  std::string signature;
};

struct Manifest {
  std::string version;
  std::optional<std::string> notes;
  std::map<std::string, PlatformAsset, std::less<>> platforms;
};

// "https://{release host}/tarn-studio/latest.json".
std::string default_manifest_url();

// The override from the environment when present and valid Unicode, else the
// default location. Read anew on every call.
std::string manifest_url();

// Reads a manifest document by the strict rules of its format. The error is
// the JSON reader's description of what is wrong.
Result<Manifest> parse_manifest(std::string_view body);

// Fetches and reads the manifest from manifest_url().
Result<Manifest> fetch_manifest();

}  // namespace tarn
