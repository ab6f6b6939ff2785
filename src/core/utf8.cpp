/*
 * Validates and walks UTF-8 text one character at a time. step_at classifies the sequence that
 * starts at a byte index, and each public function is a loop that advances by the length it
 * reports. find_utf8_fault stops at the first fault, and utf8_lossy copies good sequences and puts
 * U+FFFD in place of bad ones. The trim and split helpers go through for_each_char, which turns a
 * fault into one byte read as U+FFFD; that is not white space, so bad bytes stay inside trimmed
 * text and inside pieces.
 */
#include "core/utf8.h"

#include <cstdint>

namespace tarn {
namespace {

constexpr bool is_continuation(std::uint8_t b) {
  return (b & 0xC0) == 0x80;
}

// Length of the character starting at text[i], or the fault there.
struct Step {
  std::size_t length = 0;  // valid character length when no fault
  bool fault = false;
  std::optional<std::size_t> error_len;  // as in Utf8Fault
};

// Takes the width from the lead byte, then narrows the second byte's range for the leads that
// would otherwise allow overlong forms, surrogates or code points past U+10FFFF. Requires i <
// text.size(). For example, 0xE2 0x82 0x41 faults at k=2 with error_len 2, and the next step
// starts at 0x41.
Step step_at(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[i + k]); };
  const std::size_t left = text.size() - i;
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) return {1, false, {}};

  std::size_t width = 0;
  std::uint8_t second_lo = 0x80, second_hi = 0xBF;
  // 0xC0, 0xC1, stray continuation bytes and 0xF5 to 0xFF all reach the else branch with error_len
  // 1.
  if (lead >= 0xC2 && lead <= 0xDF) {
    width = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    width = 3;
    if (lead == 0xE0) second_lo = 0xA0;  // no overlong forms
    if (lead == 0xED) second_hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    width = 4;
    if (lead == 0xF0) second_lo = 0x90;  // no overlong forms
    if (lead == 0xF4) second_hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {0, true, 1};
  }

  for (std::size_t k = 1; k < width; ++k) {
    // Running out of bytes mid-character reports no error_len, which callers treat as an
    // incomplete tail rather than as an invalid prefix.
    if (k >= left) return {0, true, std::nullopt};
    const std::uint8_t b = byte(k);
    const bool ok = k == 1 ? (b >= second_lo && b <= second_hi) : is_continuation(b);
    // k counts the lead plus the bytes already accepted; e.g. 0xF0 0x80 fails at k=1 because 0x80
    // is below 0x90, giving error_len 1.
    if (!ok) return {0, true, k};
  }
  return {width, false, {}};
}

// Only called with lengths that step_at validated, so the masks just strip the marker bits; e.g.
// 0xC3 0xA9 gives (0x03 << 6) | 0x29 = 0xE9.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t length) {
  const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(text[i + k]); };
  switch (length) {
    case 1:
      return b(0);
    case 2:
      return (char32_t{b(0)} & 0x1F) << 6 | (b(1) & 0x3F);
    case 3:
      return (char32_t{b(0)} & 0x0F) << 12 | (char32_t{b(1)} & 0x3F) << 6 | (b(2) & 0x3F);
    default:
      return (char32_t{b(0)} & 0x07) << 18 | (char32_t{b(1)} & 0x3F) << 12 |
             (char32_t{b(2)} & 0x3F) << 6 | (b(3) & 0x3F);
  }
}

// Calls visit(begin, length, codepoint) for each character of valid text.
template <class Visit>
void for_each_char(std::string_view text, Visit visit) {
  for (std::size_t i = 0; i < text.size();) {
    const Step step = step_at(text, i);
    const std::size_t length = step.fault ? 1 : step.length;
    visit(i, length, step.fault ? char32_t{0xFFFD} : decode_at(text, i, length));
    i += length;
  }
}

}  // namespace

std::optional<Utf8Fault> find_utf8_fault(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Step step = step_at(text, i);
    if (step.fault) return Utf8Fault{i, step.error_len};
    i += step.length;
  }
  return std::nullopt;
}

std::string utf8_fault_text(const Utf8Fault& fault) {
  if (!fault.error_len) {
    return "incomplete utf-8 byte sequence from index " + std::to_string(fault.valid_up_to);
  }
  return "invalid utf-8 sequence of " + std::to_string(*fault.error_len) + " bytes from index " +
         std::to_string(fault.valid_up_to);
}

std::string utf8_lossy(std::string_view text) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Step step = step_at(text, i);
    if (!step.fault) {
      out.append(text.substr(i, step.length));
      i += step.length;
    } else {
      // One replacement per maximal bad prefix; a cut-off tail is one too.
      out.append(kReplacement);
      // An incomplete tail has no error_len, so the rest of the text is consumed and gets one
      // replacement; e.g. "a\xE2\x82" becomes "a" and one U+FFFD.
      i += step.error_len.value_or(text.size() - i);
    }
  }
  return out;
}

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = text.size(), end = 0;
  // begin stays at text.size() until the first non-space character; end moves past each non-space
  // character, so trailing white space is left out.
  for_each_char(text, [&](std::size_t i, std::size_t length, char32_t c) {
    if (is_unicode_whitespace(c)) return;
    if (begin == text.size()) begin = i;
    end = i + length;
  });
  return begin == text.size() ? std::string_view{} : text.substr(begin, end - begin);
}

std::vector<std::string_view> split_unicode_whitespace(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  bool in_piece = false;
  for_each_char(text, [&](std::size_t i, std::size_t length, char32_t c) {
    if (is_unicode_whitespace(c)) {
      // A piece closes at the first white-space character after it, so runs of white space yield
      // no empty pieces.
      if (in_piece) pieces.push_back(text.substr(start, i - start));
      in_piece = false;
    } else if (!in_piece) {
      start = i;
      in_piece = true;
    }
    (void)length;
  });
  if (in_piece) pieces.push_back(text.substr(start));
  return pieces;
}

}  // namespace tarn
