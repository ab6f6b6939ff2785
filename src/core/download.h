// Downloading the setup program named in the release manifest into memory.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/manifest.h"
#include "core/progress.h"

namespace tarn {

// The largest setup program accepted: 512 MiB. A body of exactly this length
// is accepted; one byte more is refused.
inline constexpr std::uint64_t MAX_DOWNLOAD_BYTES = 536870912;

// The downloaded setup program and the signature text of its manifest entry.
struct SetupDownload {
  std::vector<std::uint8_t> bytes;
  std::string signature;
};

// Downloads the "windows-x86_64" build of the manifest. Emits one
// progress("download", bytes so far, announced length or 0) per received
// piece of the body. Fails with "no build for windows-x86_64", the client's
// own errors unchanged, "download is unexpectedly large", or "download
// interrupted" caused by the client's error.
// `on_piece`, when set, sees each piece as it is stored.
using PieceFn = std::function<void(std::span<const std::uint8_t>)>;
Result<SetupDownload> download_setup(const Manifest& manifest, const ProgressFn& progress,
                                     const PieceFn& on_piece = {});

}  // namespace tarn
