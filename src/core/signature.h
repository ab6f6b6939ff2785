// Decides whether a downloaded setup program may run: only when it carries a
// valid minisign signature by the release key built into the installer.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace tarn {

// Checks `bytes` against `signature_text` (base64 of a complete minisign
// signature file, white space around it tolerated) with the built-in release
// key. Form errors name their cause; every authenticity failure reads
// "Signature check failed: the download is not an official Tarn Studio build."
Status verify_signature(const std::vector<std::uint8_t>& bytes, std::string_view signature_text);

// The same check against `public_key_text`, base64 of a complete minisign
// public-key file. The installer itself trusts only the built-in key.
Status verify_signature_with_key(std::string_view public_key_text,
                                 const std::vector<std::uint8_t>& bytes,
                                 std::string_view signature_text);

}  // namespace tarn
