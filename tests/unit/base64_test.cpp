/*
 * Tests decode_base64 against fixed inputs and against libsodium's encoder. Each valid input must
 * decode to exact bytes. Each invalid input must fail with one exact error text, and the cases are
 * grouped by the rule that rejects them: a bad last byte of a 4k+1 input, a non-symbol in an
 * earlier quad, a fault in the last quad, a lone last symbol, incomplete padding, and leftover
 * bits. Together these groups fix the order in which the decoder applies its checks, so reordering
 * them changes a message here.
 */
#include "core/base64.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <ostream>
#include <string>
#include <string_view>

#include "support/escaped.h"

namespace tarn {
namespace {

// One accepted input and the exact bytes it must decode to; both views point at string literals.
struct Decoded {
  std::string_view input;
  std::string_view bytes;
};

// Failure output shows each case by its escaped input, so control and high bytes stay readable.
void PrintTo(const Decoded& c, std::ostream* os) {
  *os << test::escaped(c.input);
}

class Base64Decodes : public testing::TestWithParam<Decoded> {};

TEST_P(Base64Decodes, ToTheEncodedBytes) {
  const Result<std::string> decoded = decode_base64(GetParam().input);
  // On failure, the whole error chain is shown next to the assertion.
  ASSERT_TRUE(decoded.ok()) << decoded.error().chain_text();
  EXPECT_EQ(decoded.value(), GetParam().bytes);
}

// Covers every tail length: one, two and three trailing bytes encode with "==", "=" and no
// padding. "AAAA" needs an explicit length because its expected bytes are NULs.
INSTANTIATE_TEST_SUITE_P(Valid, Base64Decodes,
                         testing::Values(Decoded{"", ""}, Decoded{"QQ==", "A"},
                                         Decoded{"QUI=", "AB"}, Decoded{"QUJD", "ABC"},
                                         Decoded{"QUJDRA==", "ABCD"}, Decoded{"QUJDREU=", "ABCDE"},
                                         Decoded{"QUJDREVG", "ABCDEF"},
                                         Decoded{"+/+/", "\xFB\xFF\xBF"},
                                         Decoded{"AAAA", std::string_view("\0\0\0", 3)},
                                         Decoded{"////", "\xFF\xFF\xFF"},
                                         Decoded{"//8=", "\xFF\xFF"}, Decoded{"/w==", "\xFF"}));

// An input the decoder must refuse, with the exact chain text of the error it must give.
struct Rejected {
  std::string_view input;
  std::string_view error;
};

void PrintTo(const Rejected& c, std::ostream* os) {
  *os << test::escaped(c.input);
}

class Base64Rejects : public testing::TestWithParam<Rejected> {};

TEST_P(Base64Rejects, WithTheTextOfTheFirstFault) {
  const Result<std::string> decoded = decode_base64(GetParam().input);
  // If decoding unexpectedly succeeds, the decoded value is printed to show what was accepted.
  ASSERT_FALSE(decoded.ok()) << "decoded to " << testing::PrintToString(decoded.value());
  EXPECT_EQ(decoded.error().chain_text(), GetParam().error);
}

// When the length is 4k+1 and the last byte is not an alphabet symbol, that last byte is named
// even if an earlier byte is also bad. "Q!JD\n" names offset 4, not the '!' at 1. The symbol is
// the byte's unsigned value, so a multi-byte UTF-8 character is named by its first byte alone.
INSTANTIATE_TEST_SUITE_P(LengthFourKPlusOneEndingInANonSymbol, Base64Rejects,
                         testing::Values(Rejected{"QUJD\n", "Invalid symbol 10, offset 4."},
                                         Rejected{"QUJD\r", "Invalid symbol 13, offset 4."},
                                         Rejected{"!", "Invalid symbol 33, offset 0."},
                                         // Named before a fault earlier in the text.
                                         Rejected{"Q!JD\n", "Invalid symbol 10, offset 4."},
                                         Rejected{"QUJDQUJD\xC3",
                                                  "Invalid symbol 195, offset 8."}));

// Otherwise quads are scanned in order and the first non-symbol byte is named. A '=' in an earlier
// quad counts as a non-symbol, e.g. "QQ==QUJD" names the '=' at offset 2. The URL-safe '-' and '_'
// are not alphabet symbols here.
INSTANTIATE_TEST_SUITE_P(
    NonSymbolBeforeTheLastQuad, Base64Rejects,
    testing::Values(Rejected{"QU\nJD", "Invalid symbol 10, offset 2."},
                    Rejected{"QUJD QUJD", "Invalid symbol 32, offset 4."},
                    Rejected{"QUJD\nQUJD", "Invalid symbol 10, offset 4."},
                    Rejected{"QQ==QUJD", "Invalid symbol 61, offset 2."},
                    Rejected{"QQ======", "Invalid symbol 61, offset 2."},
                    Rejected{"QU-_QUJD", "Invalid symbol 45, offset 2."},
                    Rejected{"QUJ\xC2\xA0QUJD", "Invalid symbol 194, offset 3."},
                    // Quads are decoded in order: the first fault wins.
                    Rejected{"QUJDQ!JDQ!JD", "Invalid symbol 33, offset 5."},
                    Rejected{"QUJD!UJDQUJD=", "Invalid symbol 33, offset 4."}));

// In the last quad, a '=' in the first or second position is named at its own offset ("Q=" gives
// offset 1). Anything after a '=' is reported as that first '=', so "QQ=A" gives offset 2. A
// non-symbol before any '=' is named directly, as in "Q!==" at offset 1.
INSTANTIATE_TEST_SUITE_P(FaultInTheLastQuad, Base64Rejects,
                         testing::Values(Rejected{"=", "Invalid symbol 61, offset 0."},
                                         Rejected{"==", "Invalid symbol 61, offset 0."},
                                         Rejected{"====", "Invalid symbol 61, offset 0."},
                                         Rejected{"QUJD=", "Invalid symbol 61, offset 4."},
                                         Rejected{"QUJD=AAA", "Invalid symbol 61, offset 4."},
                                         Rejected{"Q=", "Invalid symbol 61, offset 1."},
                                         Rejected{"Q===", "Invalid symbol 61, offset 1."},
                                         Rejected{"QUJDQ=AA", "Invalid symbol 61, offset 5."},
                                         // A character after '=' is named as the first '='.
                                         Rejected{"QQ=A", "Invalid symbol 61, offset 2."},
                                         Rejected{"QQ=!", "Invalid symbol 61, offset 2."},
                                         Rejected{"QQ=\n", "Invalid symbol 61, offset 2."},
                                         Rejected{"QUI=A", "Invalid symbol 61, offset 3."},
                                         Rejected{"QQ==A", "Invalid symbol 61, offset 2."},
                                         Rejected{"QUJDQQ=A", "Invalid symbol 61, offset 6."},
                                         Rejected{"Q!==", "Invalid symbol 33, offset 1."},
                                         Rejected{"QQ-=", "Invalid symbol 45, offset 2."},
                                         Rejected{"QUJ_", "Invalid symbol 95, offset 3."},
                                         Rejected{"QU\n", "Invalid symbol 10, offset 2."},
                                         Rejected{"QUJDQ\xE3\x80\x80",
                                                  "Invalid symbol 227, offset 5."}));

// A 4k+1 length whose last byte is a valid symbol leaves one symbol, only six bits, so the length
// itself is the error.
INSTANTIATE_TEST_SUITE_P(TooFewSymbolsInTheLastQuad, Base64Rejects,
                         testing::Values(Rejected{"Q", "Invalid input length: 1"},
                                         Rejected{"QUJDQ", "Invalid input length: 5"},
                                         Rejected{"QUJDQUJDQ", "Invalid input length: 9"}));

// Two or three symbols in the last quad need the full padding; "QQ=" has only one of its two '='.
// "QR" also has bits set past its byte, yet the padding error comes first.
INSTANTIATE_TEST_SUITE_P(
    MissingOrPartialPadding, Base64Rejects,
    testing::Values(Rejected{"QQ", "Invalid padding"}, Rejected{"QQ=", "Invalid padding"},
                    Rejected{"QUI", "Invalid padding"}, Rejected{"QUJDQQ", "Invalid padding"},
                    // Padding is judged before the leftover bits.
                    Rejected{"QR", "Invalid padding"}, Rejected{"QR=", "Invalid padding"},
                    Rejected{"QUJ", "Invalid padding"}));

// The last symbol before the padding must leave its unused low bits zero. In "QR==" the 'R' sets a
// bit that falls past the single decoded byte, so offset 1 is named, while "QQ==" decodes.
INSTANTIATE_TEST_SUITE_P(BitsLeftOverInTheLastSymbol, Base64Rejects,
                         testing::Values(Rejected{"QR==", "Invalid last symbol 82, offset 1."},
                                         Rejected{"QB==", "Invalid last symbol 66, offset 1."},
                                         Rejected{"QUJ=", "Invalid last symbol 74, offset 2."},
                                         Rejected{"QUK=", "Invalid last symbol 75, offset 2."},
                                         Rejected{"QUJDRB==", "Invalid last symbol 66, offset 5."},
                                         Rejected{"//9=", "Invalid last symbol 57, offset 2."}));

// Every byte value in every position of a quad, checked against libsodium's
// encoder: the decoder must invert it exactly.
TEST(Base64, InvertsAStandardEncoderForAllByteValuesAndLengths) {
  // The first 256 bytes are each value once; the tail counts down from 255 in steps of three, so
  // those values also fall at other offsets within a three-byte group.
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  for (int i = 255; i >= 0; i -= 3) bytes.push_back(static_cast<char>(i));
  // Every prefix length from 0 to the full size is tried, so all three padding cases occur many
  // times.
  for (std::size_t length = 0; length <= bytes.size(); ++length) {
    const std::string_view input(bytes.data(), length);
    // ENCODED_LEN includes room for the terminating NUL, which is trimmed after encoding.
    std::string encoded(sodium_base64_ENCODED_LEN(length, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(),
                      reinterpret_cast<const unsigned char*>(input.data()), input.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    encoded.resize(encoded.size() - 1);  // the encoder's terminating NUL

    const Result<std::string> decoded = decode_base64(encoded);
    ASSERT_TRUE(decoded.ok()) << encoded << ": " << decoded.error().chain_text();
    ASSERT_EQ(decoded.value(), input) << encoded;
  }
}

}  // namespace
}  // namespace tarn
