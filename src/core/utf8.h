// UTF-8 checks and conversions shared by the signature check, the registry
// probe and path display.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

// Where valid UTF-8 text ends and why.
struct Utf8Fault {
  std::size_t valid_up_to = 0;
  // Length of the bad sequence's longest valid-looking prefix (1 to 3), or
  // nothing when the text ends in the middle of a character.
  std::optional<std::size_t> error_len;
};

// The first fault in the text, or nothing when it is all valid UTF-8.
std::optional<Utf8Fault> find_utf8_fault(std::string_view text);

// "invalid utf-8 sequence of {n} bytes from index {i}" or
// "incomplete utf-8 byte sequence from index {i}".
std::string utf8_fault_text(const Utf8Fault& fault);

// The text with every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

// True for the characters with the Unicode White_Space property.
bool is_unicode_whitespace(char32_t c);

// Valid UTF-8 text without Unicode white space at either end.
std::string_view trim_unicode_whitespace(std::string_view text);

// The non-empty pieces of valid UTF-8 text between runs of Unicode white space.
std::vector<std::string_view> split_unicode_whitespace(std::string_view text);

}  // namespace tarn
