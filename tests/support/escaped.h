// Byte strings shown as one line of printable ASCII, so parameterised test
// names stay readable whatever bytes the inputs hold.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace tarn::test {

// "QQ==\x0A" for the bytes Q Q = = LF: quotes, backslashes and everything
// outside printable ASCII as \xNN.
inline std::string escaped(std::string_view bytes) {
  std::string out = "\"";
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
      out += ch;
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out + "\"";
}

}  // namespace tarn::test
