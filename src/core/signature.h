// Decides whether a downloaded setup program may run: only when it carries a
// valid minisign signature by the release key built into the installer.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace tarn {

using Blake2bDigest = std::array<std::uint8_t, 64>;

// The unkeyed BLAKE2b-512 digest of a download, fed piece by piece while it
// arrives: the bytes are hashed while they are still in the cache, instead of
// being read again from memory once the download is complete.
class DownloadHasher {
 public:
  DownloadHasher();
  void update(std::span<const std::uint8_t> piece);
  Blake2bDigest finish();

 private:
  crypto_generichash_state state_;
};

// Checks `bytes` against `signature_text` (base64 of a complete minisign
// signature file, white space around it tolerated) with the built-in release
// key. Form errors name their cause; every authenticity failure reads
// "Signature check failed: the download is not an official Tarn Studio build."
// `digest`, when given, must be the DownloadHasher digest of `bytes`; a
// prehashed signature is then checked against it without hashing again.
Status verify_signature(const std::vector<std::uint8_t>& bytes, std::string_view signature_text,
                        const Blake2bDigest* digest = nullptr);

// The same check against `public_key_text`, base64 of a complete minisign
// public-key file. The installer itself trusts only the built-in key.
Status verify_signature_with_key(std::string_view public_key_text,
                                 const std::vector<std::uint8_t>& bytes,
                                 std::string_view signature_text,
                                 const Blake2bDigest* digest = nullptr);

}  // namespace tarn
