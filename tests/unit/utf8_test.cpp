/*
 * Tests the UTF-8 helpers through table-driven gtest suites: finding the first fault and its
 * message text, lossy replacement, and white-space classification, trimming and splitting. Each
 * parameter struct pairs an input with its expected result, and its PrintTo shows only the input
 * when a case fails. The fault cases are grouped by kind: a bad prefix of one byte, a bad prefix
 * of several bytes, and text that ends in the middle of a character.
 */
#include "core/utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/escaped.h"

namespace tarn {
namespace {

// Folds the optional fault into one comparable string, so valid text and every fault kind can
// share a single expected column; an absent fault maps to "valid".
std::string fault_text(std::string_view text) {
  const std::optional<Utf8Fault> fault = find_utf8_fault(text);
  return fault ? utf8_fault_text(*fault) : "valid";
}

struct Checked {
  std::string_view text;
  std::string_view verdict;  // the fault's text, or "valid"
};

// gtest finds this overload by argument-dependent lookup and uses it to print a failing parameter;
// it shows only the input, escaped, since EXPECT_EQ already prints the expected verdict.
void PrintTo(const Checked& c, std::ostream* os) {
  *os << test::escaped(c.text);
}

class Utf8Check : public testing::TestWithParam<Checked> {};

TEST_P(Utf8Check, NamesTheFirstFaultWhereValidTextEnds) {
  EXPECT_EQ(fault_text(GetParam().text), GetParam().verdict);
}

// Covers the smallest and largest character of each encoded length, plus an embedded NUL: that
// string_view is built with an explicit length of 10 so the bytes after the NUL are checked too.
INSTANTIATE_TEST_SUITE_P(
    ValidText, Utf8Check,
    testing::Values(Checked{"", "valid"}, Checked{"plain ascii\t\n", "valid"},
                    Checked{std::string_view("nul\0inside", 10), "valid"},
                    Checked{"\xC2\x80 \xDF\xBF", "valid"},          // U+0080, U+07FF
                    Checked{"\xE0\xA0\x80 \xEF\xBF\xBF", "valid"},  // U+0800, U+FFFF
                    Checked{"\xED\x9F\xBF \xEE\x80\x80", "valid"},  // around the surrogates
                    Checked{"\xF0\x90\x80\x80 \xF4\x8F\xBF\xBF", "valid"}));  // U+10000, U+10FFFF

// The byte count in the message is the length of the longest prefix that could still begin a valid
// character; here every case fails at its lead byte, either because that byte can never lead, as
// with a lone continuation byte, or because the next byte is outside the range the lead allows, as
// with "\xC2" followed by "A".
INSTANTIATE_TEST_SUITE_P(
    InvalidSequenceOfOneByte, Utf8Check,
    testing::Values(Checked{"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
                    Checked{"ab\xBF", "invalid utf-8 sequence of 1 bytes from index 2"},
                    Checked{"\xC3\xA9\x80", "invalid utf-8 sequence of 1 bytes from index 2"},
                    Checked{"\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 0"},
                    Checked{"\xC1\xBF", "invalid utf-8 sequence of 1 bytes from index 0"},
                    Checked{"\xF5\x80\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
                    Checked{"\xFF", "invalid utf-8 sequence of 1 bytes from index 0"},
                    Checked{"\xC2"
                            "A",
                            "invalid utf-8 sequence of 1 bytes from index 0"},
                    Checked{"\xE2\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
                    // The narrowed second-byte ranges: overlong forms, surrogates and
                    // code points above U+10FFFF end at the lead byte.
                    Checked{"\xE0\x9F\xBF", "invalid utf-8 sequence of 1 bytes from index 0"},
                    Checked{"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
                    Checked{"\xF0\x8F\xBF\xBF", "invalid utf-8 sequence of 1 bytes from index 0"},
                    Checked{"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
                    // A bad second byte is judged before a missing third.
                    Checked{"\xE0\x80", "invalid utf-8 sequence of 1 bytes from index 0"}));

// Here the lead and one or two continuation bytes are acceptable before a byte that cannot
// continue, so the count is 2 or 3; in "x\xF0\x9F" followed by "A" the index is 1 because the
// valid "x" comes first.
INSTANTIATE_TEST_SUITE_P(
    InvalidSequenceOfSeveralBytes, Utf8Check,
    testing::Values(Checked{"\xE2\x82"
                            "A",
                            "invalid utf-8 sequence of 2 bytes from index 0"},
                    Checked{"x\xF0\x9F"
                            "A",
                            "invalid utf-8 sequence of 2 bytes from index 1"},
                    Checked{"\xED\x9F\xC0", "invalid utf-8 sequence of 2 bytes from index 0"},
                    Checked{"\xF0\x9F\x98"
                            "A",
                            "invalid utf-8 sequence of 3 bytes from index 0"},
                    Checked{"\xF4\x8F\xBF\xC0", "invalid utf-8 sequence of 3 bytes from index 0"}));

// The text ends while the prefix is still acceptable, which gives the incomplete message rather
// than an invalid one; in "\xC3\xA9\xF4\x8F" the first two bytes form a whole character, so the
// cut-off sequence starts at index 2.
INSTANTIATE_TEST_SUITE_P(
    CutOffInMidCharacter, Utf8Check,
    testing::Values(Checked{"\xC3", "incomplete utf-8 byte sequence from index 0"},
                    Checked{"ab\xE2\x82", "incomplete utf-8 byte sequence from index 2"},
                    Checked{"\xE0", "incomplete utf-8 byte sequence from index 0"},
                    Checked{"\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 0"},
                    Checked{"\xC3\xA9\xF4\x8F", "incomplete utf-8 byte sequence from index 2"}));

struct Replaced {
  std::string_view text;
  std::string_view lossy;
};

void PrintTo(const Replaced& c, std::ostream* os) {
  *os << test::escaped(c.text);
}

class Utf8Lossy : public testing::TestWithParam<Replaced> {};

// One U+FFFD for each maximal bad prefix, so a reader sees as many
// replacements as there were broken characters.
TEST_P(Utf8Lossy, ReplacesEachBadSequenceOnce) {
  EXPECT_EQ(utf8_lossy(GetParam().text), GetParam().lossy);
}

// Traced: "\xC0\xAF" gives two replacements because the lead fails alone at index 0 and then
// "\xAF" is a stray continuation byte; "\xED\xA0\x80" gives three the same way; in the last case
// the 2-byte prefix "\xE2\x82" is replaced once and the complete sequence after it is kept.
INSTANTIATE_TEST_SUITE_P(
    Texts, Utf8Lossy,
    testing::Values(Replaced{"", ""}, Replaced{"caf\xC3\xA9", "caf\xC3\xA9"},
                    Replaced{"a\x80"
                             "b",
                             "a\xEF\xBF\xBD"
                             "b"},
                    Replaced{"\xE2\x82"
                             "A",
                             "\xEF\xBF\xBD"
                             "A"},
                    Replaced{"\xF0\x9F\x98"
                             "A",
                             "\xEF\xBF\xBD"
                             "A"},
                    Replaced{"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
                    Replaced{"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
                    Replaced{"ok\xF0\x9F\x98", "ok\xEF\xBF\xBD"},
                    Replaced{"\xE2\x82\xE2\x82\xAC", "\xEF\xBF\xBD\xE2\x82\xAC"}));

TEST(Utf8Whitespace, IsExactlyTheWhiteSpaceProperty) {
  const std::vector<char32_t> white = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                       0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                       0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                       0x2029, 0x202F, 0x205F, 0x3000};
  // Walks every code point from 0 to U+10FFFF, surrogates included, and compares each against the
  // listed set; ASSERT_EQ stops at the first mismatch so one wrong range does not flood the output
  // with thousands of failures.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    const bool expected = std::find(white.begin(), white.end(), c) != white.end();
    ASSERT_EQ(is_unicode_whitespace(c), expected)
        << "U+" << std::hex << std::uppercase << static_cast<std::uint32_t>(c);
  }
}

struct Trimmed {
  std::string_view text;
  std::string_view trimmed;
};

void PrintTo(const Trimmed& c, std::ostream* os) {
  *os << test::escaped(c.text);
}

class Utf8Trim : public testing::TestWithParam<Trimmed> {};

TEST_P(Utf8Trim, RemovesWhiteSpaceAtBothEndsOnly) {
  EXPECT_EQ(trim_unicode_whitespace(GetParam().text), GetParam().trimmed);
}

// Multi-byte white space at either end is removed as a unit, while white space inside, such as the
// space in "a b", stays.
INSTANTIATE_TEST_SUITE_P(Texts, Utf8Trim,
                         testing::Values(Trimmed{"", ""}, Trimmed{" \t\r\n", ""},
                                         Trimmed{"abc", "abc"}, Trimmed{"  a b\n", "a b"},
                                         // U+00A0, U+3000, U+0085, U+2028 are white space too.
                                         Trimmed{"\xC2\xA0\xE3\x80\x80"
                                                 "abc\xC2\x85\xE2\x80\xA8",
                                                 "abc"},
                                         // A multi-byte character at an end is kept whole.
                                         Trimmed{" \xC3\xA9 ", "\xC3\xA9"},
                                         Trimmed{"\xE2\x80\x8B"
                                                 "x\xEF\xBB\xBF",
                                                 "\xE2\x80\x8B"
                                                 "x\xEF\xBB\xBF"}));

TEST(Utf8Split, GivesTheNonEmptyPiecesBetweenWhiteSpace) {
  using Pieces = std::vector<std::string_view>;
  EXPECT_EQ(split_unicode_whitespace(""), Pieces{});
  // Text made only of white space, multi-byte white space included, yields no pieces rather than
  // one empty piece.
  EXPECT_EQ(split_unicode_whitespace(" \n\xE3\x80\x80 "), Pieces{});
  EXPECT_EQ(split_unicode_whitespace("one"), Pieces{"one"});
  // Runs of separators, like the two repeated multi-byte ones after "b", produce no empty piece
  // between them.
  EXPECT_EQ(split_unicode_whitespace("  a\xC2\xA0"
                                     "b\xE3\x80\x80\xE3\x80\x80"
                                     "c\n"),
            (Pieces{"a", "b", "c"}));
  // Only white space splits: the dots and the multi-byte letter stay inside the second piece.
  EXPECT_EQ(split_unicode_whitespace("REG_SZ\t1.4.2\xC3\xA9"), (Pieces{"REG_SZ", "1.4.2\xC3\xA9"}));
}

}  // namespace
}  // namespace tarn
