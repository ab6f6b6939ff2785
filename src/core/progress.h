// Progress of an installation, as the page sees it on "install://progress".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tarn {

namespace host {
class AppHandle;
}

inline constexpr std::string_view PROGRESS_EVENT = "install://progress";

struct InstallProgress {
  std::string stage;  // "manifest", "download", "verify", "install" or "done"
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

// {"stage":…,"done":…,"total":…}, compact, keys in that order.
std::string progress_json(const InstallProgress& progress);

// Emits one progress event. The outcome is returned for completeness; every
// caller ignores it, since a lost notice must never fail an installation.
bool emit_progress(host::AppHandle& app, std::string_view stage, std::uint64_t done,
                   std::uint64_t total);

// What the pipeline stages call to report progress.
using ProgressFn =
    std::function<void(std::string_view stage, std::uint64_t done, std::uint64_t total)>;

}  // namespace tarn
