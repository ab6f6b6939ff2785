#include "core/base64.h"

#include <array>
#include <cstdint>

namespace tarn {
namespace {

constexpr std::uint8_t kNotSymbol = 0xFF;
constexpr char kPad = '=';

constexpr std::array<std::uint8_t, 256> make_table() {
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::array<std::uint8_t, 256> table{};
  table.fill(kNotSymbol);
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> kTable = make_table();

std::uint8_t byte_at(std::string_view text, std::size_t i) {
  return static_cast<unsigned char>(text[i]);
}

std::uint8_t value_of(std::string_view text, std::size_t i) {
  return kTable[byte_at(text, i)];
}

ChainedError invalid_symbol(std::uint8_t byte, std::size_t offset) {
  return ChainedError("Invalid symbol " + std::to_string(byte) + ", offset " +
                      std::to_string(offset) + ".");
}

}  // namespace

// The order of the checks decides which fault is named when a text has
// several; it is part of the contract:
//   1. length 4k+1 ending in a character that is neither '=' nor a symbol
//   2. the full quads before the last one, in order ('=' is invalid there)
//   3. the last quad, character by character: '=' at position 0 or 1; a
//      non-'=' after a '=' (named at the first '='); a non-symbol
//   4. fewer than 2 symbols in the last quad
//   5. the last quad not filled to 4 by '=' (missing or partial padding)
//   6. bits left over in the last symbol
Result<std::string> decode_base64(std::string_view text) {
  const std::size_t n = text.size();
  if (n == 0) return std::string();

  if (n % 4 == 1 && text[n - 1] != kPad && value_of(text, n - 1) == kNotSymbol) {
    return invalid_symbol(byte_at(text, n - 1), n - 1);
  }

  std::string out;
  out.reserve(n / 4 * 3);
  const std::size_t last_quad = (n - 1) / 4 * 4;
  for (std::size_t q = 0; q < last_quad; q += 4) {
    std::uint32_t bits = 0;
    for (std::size_t i = q; i < q + 4; ++i) {
      const std::uint8_t v = value_of(text, i);
      if (v == kNotSymbol) return invalid_symbol(byte_at(text, i), i);
      bits = bits << 6 | v;
    }
    out.push_back(static_cast<char>(bits >> 16));
    out.push_back(static_cast<char>(bits >> 8 & 0xFF));
    out.push_back(static_cast<char>(bits & 0xFF));
  }

  std::size_t symbols = 0, pads = 0, first_pad = 0;
  std::uint32_t bits = 0;
  for (std::size_t i = last_quad; i < n; ++i) {
    if (text[i] == kPad) {
      if (i - last_quad < 2) return invalid_symbol(kPad, i);
      if (pads == 0) first_pad = i;
      ++pads;
      continue;
    }
    if (pads > 0) return invalid_symbol(kPad, first_pad);
    const std::uint8_t v = value_of(text, i);
    if (v == kNotSymbol) return invalid_symbol(byte_at(text, i), i);
    bits = bits << 6 | v;
    ++symbols;
  }

  if (symbols < 2) {
    return ChainedError("Invalid input length: " + std::to_string(last_quad + symbols));
  }
  if ((symbols + pads) % 4 != 0) return ChainedError("Invalid padding");

  // 2 symbols carry 12 bits for 1 byte, 3 carry 18 for 2, 4 carry 24 for 3.
  const std::size_t spare_bits = symbols * 6 % 8;
  if ((bits & ((1u << spare_bits) - 1)) != 0) {
    const std::size_t last = last_quad + symbols - 1;
    return ChainedError("Invalid last symbol " + std::to_string(byte_at(text, last)) + ", offset " +
                        std::to_string(last) + ".");
  }
  bits >>= spare_bits;
  for (std::size_t k = symbols - 1; k > 0; --k) {
    out.push_back(static_cast<char>(bits >> (8 * (k - 1)) & 0xFF));
  }
  return out;
}

}  // namespace tarn
