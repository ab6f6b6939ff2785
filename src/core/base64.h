// Strict standard base64 (RFC 4648 alphabet with '+' and '/'), used for the
// release key and the signature texts, where a lenient decoder would let a
// damaged text through under a different meaning.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace tarn {

// Decodes text that is exactly the standard encoding of some bytes: '='
// padding where the standard places it, no other characters, no bits left
// over in the last symbol. The error names the first fault, e.g.
// "Invalid symbol 10, offset 4." or "Invalid padding".
Result<std::string> decode_base64(std::string_view text);

}  // namespace tarn
