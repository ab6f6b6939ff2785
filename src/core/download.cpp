/*
 * Fetches the platform's setup program named in the manifest into a growing byte buffer, streaming
 * the response through reader callbacks passed to http_get. The head callback turns 4xx and 5xx
 * statuses into errors and reserves the announced length. The piece callback enforces the size
 * cap, stores each piece and reports progress.
 */
#include "core/download.h"

#include <algorithm>
#include <span>

#include "core/http_client.h"

namespace tarn {
namespace {

constexpr std::string_view kTooLarge = "download is unexpectedly large";
constexpr std::string_view kInterrupted = "download interrupted";

}  // namespace

Result<SetupDownload> download_setup(const Manifest& manifest, const ProgressFn& progress,
                                     const PieceFn& on_piece) {
  const auto entry = manifest.platforms.find(PLATFORM_KEY);
  if (entry == manifest.platforms.end()) {
    return ChainedError("no build for " + std::string(PLATFORM_KEY));
  }
  SetupDownload download;
  download.signature = entry->second.signature;
  const std::string url = entry->second.url;

  Result<HttpClient> client = http_client();
  if (!client) return client.error();

  std::vector<std::uint8_t>& buffer = download.bytes;
  std::uint64_t total = 0;
  const ResponseReader reader{
      .on_head = [&](const ResponseHead& head) -> Status {
        if (std::optional<ChainedError> error = status_error(head)) return *error;
        // Without a Content-Length the total stays 0 and nothing is reserved ahead.
        total = head.content_length.value_or(0);
        // Reserved once, so a download of known length never reallocates.
        buffer.reserve(static_cast<std::size_t>(std::min(total, MAX_DOWNLOAD_BYTES)));
        return success();
      },
      .on_piece = [&](std::span<const std::uint8_t> piece) -> Status {
        const std::uint64_t length = buffer.size() + piece.size();
        // The piece that crosses the cap fails before it is stored, so the
        // buffer never grows past the cap.
        if (length > MAX_DOWNLOAD_BYTES) return ChainedError(std::string(kTooLarge));
        // E.g. with a capacity of 1 MiB and a piece bringing the length to 1.1 MiB, the capacity
        // becomes 2 MiB.
        if (length > buffer.capacity()) {
          // Grow geometrically, but never beyond the cap.
          buffer.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(
              std::max<std::uint64_t>(length, 2 * buffer.capacity()), MAX_DOWNLOAD_BYTES)));
        }
        buffer.insert(buffer.end(), piece.begin(), piece.end());
        if (on_piece) on_piece(piece);
        progress("download", buffer.size(), total);
        return success();
      },
  };
  // Reader errors, such as a bad status or the size cap, come back unchanged. Only a transfer that
  // broke inside the body gains "download interrupted" as its outer message.
  if (std::optional<GetFailure> failure = http_get(*client, url, reader)) {
    if (failure->kind == GetFailure::Kind::kBody) {
      return ChainedError(std::string(kInterrupted), std::move(failure->error));
    }
    return std::move(failure->error);
  }
  return download;
}

}  // namespace tarn
