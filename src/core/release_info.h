// What the page shows on its release screen: the latest release and what is
// installed here now.
#pragma once

#include <optional>
#include <string>

#include "core/error.h"

namespace tarn {

struct ReleaseInfo {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> installed;
  std::string install_dir;
  std::string platform;
};

// Fetches the manifest, checks that it has a build for this system and probes
// the installed state. The page is shown only the error's outer text.
Result<ReleaseInfo> release_info();

// The record as compact JSON, fields in their fixed order.
std::string release_info_json(const ReleaseInfo& info);

}  // namespace tarn
