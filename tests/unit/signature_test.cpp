// Signatures here come from the minisign tool: committed fixtures made by
// tests/fixtures/signature/make_fixtures.sh, and signatures by the build
// tree's throwaway release key made while the tests run.
#include "core/signature.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/process.h"

namespace tarn {
namespace {

// These texts are compared word for word with chain_text(). kCheckFailed is the one message for
// every authenticity failure.
constexpr std::string_view kCheckFailed =
    "Signature check failed: the download is not an official Tarn Studio build.";
constexpr std::string_view kBadSignatureEncoding =
    "bad signature: Invalid encoding in minisign data";
constexpr std::string_view kBadSignatureAlgorithm =
    "bad signature: This signature algorithm is not supported by this implementation";
constexpr std::string_view kBadKeyEncoding = "bad public key: Invalid encoding in minisign data";
constexpr std::string_view kBadKeyAlgorithm =
    "bad public key: This signature algorithm is not supported by this implementation";

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

std::string base64(std::string_view bytes) {
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  // sodium_base64_ENCODED_LEN counts the NUL that sodium_bin2base64 writes, so it has to come off.
  text.pop_back();  // the terminating NUL
  return text;
}

std::string unbase64(std::string_view text) {
  // Decoded data is never longer than its base64 text, so text.size() bytes is enough. The buffer
  // is cut to the decoded length afterwards.
  std::string bytes(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    // ADD_FAILURE records the failure but lets the test go on.
    ADD_FAILURE() << "not base64: " << text;
  }
  bytes.resize(length);
  return bytes;
}

// The lines of a file whose every line ends with "\n", as minisign writes them.
Lines lines_of(std::string_view file) {
  Lines lines;
  while (!file.empty()) {
    // For example, "a\n\nb" gives {"a", "", "b"}. A final "\n" adds no empty line, and a last line
    // without "\n" is kept whole.
    const std::size_t end = file.find('\n');
    lines.emplace_back(file.substr(0, end));
    file.remove_prefix(end == std::string_view::npos ? file.size() : end + 1);
  }
  return lines;
}

std::string file_of(const Lines& lines, std::string_view eol = "\n") {
  std::string file;
  // `eol` follows every line, the last included, so file_of(lines_of(f)) rebuilds a file that ends
  // in "\n".
  for (const std::string& line : lines) file += line + std::string(eol);
  return file;
}

// The lines with the base64 data of line `index` edited.
Lines with_data(Lines lines, std::size_t index, const std::function<void(std::string&)>& edit) {
  std::string data = unbase64(lines[index]);
  edit(data);
  lines[index] = base64(data);
  return lines;
}

Lines with_line(Lines lines, std::size_t index, std::string line) {
  lines[index] = std::move(line);
  return lines;
}

Lines first_lines(const Lines& lines, std::size_t count) {
  // `count` must not exceed lines.size().
  return Lines(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(count));
}

Bytes to_bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

struct Fixtures {
  Bytes setup;
  Lines test_key, other_key;
  Lines prehashed, legacy, by_other_key, empty_prehashed, empty_legacy;
};

const Fixtures& fixtures() {
  // A static local, so the files are read once, on first use, and shared by every test.
  static const Fixtures loaded = [] {
    const std::filesystem::path dir =
        std::filesystem::path(TARN_TEST_SUPPORT_DIR) / ".." / "fixtures" / "signature";
    const auto read = [&](const char* name) {
      const std::string text = test::read_text_file((dir / name).string());
      // An empty file is reported as missing as well.
      if (text.empty()) ADD_FAILURE() << "missing fixture " << (dir / name);
      return text;
    };
    // The argument order follows the field order of Fixtures.
    return Fixtures{to_bytes(read("setup.bin")),
                    lines_of(read("test.pub")),
                    lines_of(read("other.pub")),
                    lines_of(read("setup.bin.minisig")),
                    lines_of(read("setup.bin.legacy.minisig")),
                    lines_of(read("setup.bin.other.minisig")),
                    lines_of(read("empty.minisig")),
                    lines_of(read("empty.legacy.minisig"))};
  }();
  return loaded;
}

std::string verdict(const Status& status) {
  // error() is read only when status.ok() is false.
  return status.ok() ? "ok" : status.error().chain_text();
}

// One verification: texts as the installer receives them (base64) and the
// download they should cover.
struct Case {
  std::string name;
  std::string key;
  std::string signature;
  Bytes bytes;
  // Points at the constants above or at string literals, which outlive every Case.
  std::string_view expected;  // "ok" or the exact error text
};

void expect_verdicts(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // EXPECT rather than ASSERT, so every case in the list is checked even after one fails.
    EXPECT_EQ(verdict(verify_signature_with_key(c.key, c.bytes, c.signature)), c.expected)
        << c.name;
  }
}

// A case with the test key and the fixture download.
Case signed_setup(std::string name, const Lines& signature, std::string_view expected) {
  const Fixtures& fx = fixtures();
  // Both the key and the signature are base64-encoded, the form the installer receives them in.
  return {std::move(name), base64(file_of(fx.test_key)), base64(file_of(signature)), fx.setup,
          expected};
}

// A case with the fixture signature and download, and this key file text.
Case with_key(std::string name, std::string_view key_file, std::string_view expected) {
  const Fixtures& fx = fixtures();
  return {std::move(name), base64(key_file), base64(file_of(fx.prehashed)), fx.setup, expected};
}

std::string without_final_line_ending(std::string file) {
  // Drops the final "\n" and a "\r" before it; `file` must not be empty.
  file.pop_back();
  if (file.ends_with('\r')) file.pop_back();
  return file;
}

Bytes altered(Bytes bytes, std::size_t index) {
  // Flips the lowest bit of one byte; `index` must be less than bytes.size().
  bytes[index] ^= 0x01;
  return bytes;
}

TEST(VerifySignature, AcceptsPrehashedAndLegacySignaturesInEveryTextForm) {
  const Fixtures& fx = fixtures();
  const std::string key = base64(file_of(fx.test_key));
  // CRLF endings, a missing final line ending, lines after the fourth and any untrusted comment
  // are all accepted. So is a key whose second algorithm byte is set to 'D'.
  expect_verdicts({
      signed_setup("prehashed (ED)", fx.prehashed, "ok"),
      signed_setup("legacy (Ed)", fx.legacy, "ok"),
      {"prehashed over empty data", key, base64(file_of(fx.empty_prehashed)), {}, "ok"},
      {"legacy over empty data", key, base64(file_of(fx.empty_legacy)), {}, "ok"},
      {"CRLF signature", key, base64(file_of(fx.prehashed, "\r\n")), fx.setup, "ok"},
      {"CRLF legacy signature", key, base64(file_of(fx.legacy, "\r\n")), fx.setup, "ok"},
      {"no final line ending", key, base64(without_final_line_ending(file_of(fx.prehashed))),
       fx.setup, "ok"},
      {"no final CRLF", key, base64(without_final_line_ending(file_of(fx.prehashed, "\r\n"))),
       fx.setup, "ok"},
      {"lines after the fourth", key, base64(file_of(fx.prehashed) + "more\n\nand more"), fx.setup,
       "ok"},
      signed_setup("empty untrusted comment", with_line(fx.prehashed, 0, ""), "ok"),
      signed_setup("any untrusted comment", with_line(fx.prehashed, 0, "\xC3\xA9 trusted comment"),
                   "ok"),
      with_key("CRLF key", file_of(fx.test_key, "\r\n"), "ok"),
      with_key("key without final line ending", without_final_line_ending(file_of(fx.test_key)),
               "ok"),
      with_key("key with more lines", file_of(fx.test_key) + "\nmore", "ok"),
      with_key("key algorithm ED",
               file_of(with_data(fx.test_key, 1, [](std::string& d) { d[1] = 'D'; })), "ok"),
  });
}

TEST(VerifySignature, ToleratesUnicodeWhiteSpaceAroundTheSignatureText) {
  const Fixtures& fx = fixtures();
  const std::string key = base64(file_of(fx.test_key));
  const std::string signature = base64(file_of(fx.prehashed));
  // The signature text is trimmed of each of these before decoding. The key text is not: a key
  // with a leading space fails in the next test but one.
  const std::vector<std::string_view> spaces = {" ",
                                                "\n",
                                                "\r\n",
                                                "\t",
                                                "\xC2\xA0",
                                                "\xE3\x80\x80",
                                                "\xE2\x80\xA8",
                                                "\xC2\x85",
                                                " \n\t\xC2\xA0\xE3\x80\x80\r\n"};
  for (const std::string_view space : spaces) {
    const std::string s(space);
    expect_verdicts(
        {{"before " + testing::PrintToString(s), key, s + signature, fx.setup, "ok"},
         {"after " + testing::PrintToString(s), key, signature + s, fx.setup, "ok"},
         {"around " + testing::PrintToString(s), key, s + signature + s, fx.setup, "ok"}});
  }
}

TEST(VerifySignature, RejectsWhatTheKeyDidNotSignWithOneMessage) {
  const Fixtures& fx = fixtures();
  const std::string key = base64(file_of(fx.test_key));
  // Assumes the fixture download is not empty. "middle byte" below also assumes it is longer than
  // 2048 bytes.
  const std::size_t last = fx.setup.size() - 1;
  Bytes longer = fx.setup;
  longer.push_back(0);
  const Bytes shorter(fx.setup.begin(), fx.setup.end() - 1);
  const auto key_id_of_test_key = [&](std::string& d) {
    // In both the decoded key line and the decoded signature line, bytes 2 to 9 are the key id.
    // Copying the test key's id into the other key's signature makes the ids match while the
    // signature itself stays wrong.
    d.replace(2, 8, unbase64(fx.test_key[1]).substr(2, 8));
  };
  const auto comment = [](std::string text) { return "trusted comment: " + text; };
  // Altering the trusted comment or swapping in another signature's global signature fails like an
  // altered download, so both are covered by the check. Swapping the algorithm label makes
  // verification use the other form and fail.
  expect_verdicts({
      signed_setup("signed by another key", fx.by_other_key, kCheckFailed),
      signed_setup("this key's signature under another key id",
                   with_data(fx.prehashed, 1, [](std::string& d) { d[9] ^= 0x01; }), kCheckFailed),
      signed_setup("another key's signature under this key's id",
                   with_data(fx.by_other_key, 1, key_id_of_test_key), kCheckFailed),
      {"prehashed, first byte altered", key, base64(file_of(fx.prehashed)), altered(fx.setup, 0),
       kCheckFailed},
      {"prehashed, middle byte altered", key, base64(file_of(fx.prehashed)),
       altered(fx.setup, 2048), kCheckFailed},
      {"prehashed, last byte altered", key, base64(file_of(fx.prehashed)), altered(fx.setup, last),
       kCheckFailed},
      {"legacy, first byte altered", key, base64(file_of(fx.legacy)), altered(fx.setup, 0),
       kCheckFailed},
      {"legacy, last byte altered", key, base64(file_of(fx.legacy)), altered(fx.setup, last),
       kCheckFailed},
      {"one byte more", key, base64(file_of(fx.prehashed)), longer, kCheckFailed},
      {"one byte less", key, base64(file_of(fx.legacy)), shorter, kCheckFailed},
      {"empty download, prehashed", key, base64(file_of(fx.prehashed)), {}, kCheckFailed},
      {"empty download, legacy", key, base64(file_of(fx.legacy)), {}, kCheckFailed},
      signed_setup("trusted comment altered",
                   with_line(fx.prehashed, 2, comment("Tarn Studio 9.9.8 test build")),
                   kCheckFailed),
      signed_setup("trusted comment extended",
                   with_line(fx.legacy, 2, comment("Tarn Studio 9.9.9 test build ")), kCheckFailed),
      signed_setup("trusted comment emptied", with_line(fx.prehashed, 2, comment("")),
                   kCheckFailed),
      signed_setup("global signature of another signature",
                   with_line(fx.prehashed, 3, fx.legacy[3]), kCheckFailed),
      signed_setup("signature bytes altered",
                   with_data(fx.prehashed, 1, [](std::string& d) { d[20] ^= 0x01; }), kCheckFailed),
      signed_setup("prehashed signature labelled Ed",
                   with_data(fx.prehashed, 1, [](std::string& d) { d[1] = 'd'; }), kCheckFailed),
      signed_setup("legacy signature labelled ED",
                   with_data(fx.legacy, 1, [](std::string& d) { d[1] = 'D'; }), kCheckFailed),
  });
}

TEST(VerifySignature, ReportsTheDecoderTextForMalformedBase64WithoutPrefix) {
  const Fixtures& fx = fixtures();
  const std::string key = base64(file_of(fx.test_key));
  // Junk appended after these 388 characters is therefore reported at offset 388.
  const std::string signature = base64(file_of(fx.prehashed));  // 388 characters
  const auto broken_at_20 = [&](std::string_view insert) {
    return signature.substr(0, 20) + std::string(insert) + signature.substr(20);
  };
  const auto sig = [&](std::string name, std::string text, std::string_view expected) {
    return Case{std::move(name), key, std::move(text), fx.setup, expected};
  };
  const auto pub = [&](std::string name, std::string text, std::string_view expected) {
    return Case{std::move(name), std::move(text), signature, fx.setup, expected};
  };
  // Messages carry the decoder's text with no "bad signature" prefix. Offsets count from the start
  // of the trimmed signature text: after the leading white space goes, the R in "QR==" sits at
  // offset 1. The key is not trimmed, so its trailing newline lands at offset 152, its length, and
  // a leading space at offset 0.
  expect_verdicts({
      sig("line break inside", broken_at_20("\n"), "Invalid symbol 10, offset 20."),
      sig("CRLF inside", broken_at_20("\r\n"), "Invalid symbol 13, offset 20."),
      sig("space inside", broken_at_20(" "), "Invalid symbol 32, offset 20."),
      sig("U+00A0 inside", broken_at_20("\xC2\xA0"), "Invalid symbol 194, offset 20."),
      sig("URL-safe alphabet", broken_at_20("-_"), "Invalid symbol 45, offset 20."),
      sig("junk after", signature + ".", "Invalid symbol 46, offset 388."),
      sig("cut short by one", signature.substr(0, 387), "Invalid padding"),
      sig("offsets count after the trimmed white space", " \n\xC2\xA0QR==\xE3\x80\x80",
          "Invalid last symbol 82, offset 1."),
      sig("one symbol", "Q", "Invalid input length: 1"),
      sig("padding missing", "QQ", "Invalid padding"),
      sig("padding misplaced", "Q=AA", "Invalid symbol 61, offset 1."),
      sig("symbol after padding", "QQ=A", "Invalid symbol 61, offset 2."),
      pub("trailing newline on the key", key + "\n", "Invalid symbol 10, offset 152."),
      pub("key with leading space", " " + key, "Invalid symbol 32, offset 0."),
      pub("key cut short", key.substr(0, 151), "Invalid padding"),
      pub("key of one symbol", "Q", "Invalid input length: 1"),
      pub("key with bits left over", "QR==", "Invalid last symbol 82, offset 1."),
      pub("key with misplaced padding", "=QQQ", "Invalid symbol 61, offset 0."),
  });
}

TEST(VerifySignature, ReportsTheUtf8TextForDecodedBytesThatAreNotText) {
  const Fixtures& fx = fixtures();
  const std::string key = base64(file_of(fx.test_key));
  const std::string signature = base64(file_of(fx.prehashed));
  const auto sig = [&](std::string name, std::string_view decoded, std::string_view expected) {
    return Case{std::move(name), key, base64(decoded), fx.setup, expected};
  };
  const auto pub = [&](std::string name, std::string_view decoded, std::string_view expected) {
    return Case{std::move(name), base64(decoded), signature, fx.setup, expected};
  };
  // In a real signature file's untrusted comment, so the rest is well formed.
  const std::string prefixed_comment =
      file_of(with_line(fx.prehashed, 0, "untrusted comment: \xFF"));
  // Indexes count bytes of the decoded text. "untrusted" is 9 bytes, so the cut-off key sequence
  // starts at index 9.
  expect_verdicts({
      sig("stray continuation byte", "\x80", "invalid utf-8 sequence of 1 bytes from index 0"),
      sig("invalid byte in a comment", prefixed_comment,
          "invalid utf-8 sequence of 1 bytes from index 19"),
      sig("bad third byte",
          "ok\xE2\x82"
          "A",
          "invalid utf-8 sequence of 2 bytes from index 2"),
      sig("bad fourth byte",
          "\xF0\x9F\x98"
          "A",
          "invalid utf-8 sequence of 3 bytes from index 0"),
      sig("surrogate", "\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"),
      sig("cut off", "ab\xE2\x82", "incomplete utf-8 byte sequence from index 2"),
      pub("key: invalid lead byte", "\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 0"),
      pub("key: cut off", "untrusted\xF0\x9F", "incomplete utf-8 byte sequence from index 9"),
  });
}

TEST(VerifySignature, RejectsAMalformedPublicKeyText) {
  const Fixtures& fx = fixtures();
  const Lines& k = fx.test_key;
  const auto resized = [&](std::size_t size) {
    // Truncates the decoded key line, or pads it with 'x', to `size` bytes.
    return file_of(with_data(k, 1, [size](std::string& d) { d.resize(size, 'x'); }));
  };
  const auto algorithm = [&](char first, char second) {
    return file_of(with_data(k, 1, [=](std::string& d) {
      d[0] = first;
      d[1] = second;
    }));
  };
  // One byte fewer or more than the fixture's decoded key line is an encoding error. A bare CR
  // does not end a line. Only "Ed" and "ED" pass as algorithm bytes; the other pairs give the
  // algorithm error.
  expect_verdicts({
      with_key("empty", "", kBadKeyEncoding),
      with_key("one line", file_of(first_lines(k, 1)), kBadKeyEncoding),
      with_key("lines joined by a bare CR", k[0] + "\r" + k[1] + "\n", kBadKeyEncoding),
      with_key("key line first", k[1] + "\n", kBadKeyEncoding),
      with_key("41 bytes", resized(41), kBadKeyEncoding),
      with_key("43 bytes", resized(43), kBadKeyEncoding),
      with_key("key line not base64", file_of(with_line(k, 1, k[1] + " ")), kBadKeyEncoding),
      with_key("key line unpadded", file_of(with_line(k, 1, k[1].substr(0, k[1].size() - 1))),
               kBadKeyEncoding),
      with_key("algorithm Ee", algorithm('E', 'e'), kBadKeyAlgorithm),
      with_key("algorithm ed", algorithm('e', 'd'), kBadKeyAlgorithm),
      with_key("algorithm Fd", algorithm('F', 'd'), kBadKeyAlgorithm),
  });
}

TEST(VerifySignature, RejectsAMalformedSignatureText) {
  const Fixtures& fx = fixtures();
  const Lines& s = fx.prehashed;
  const auto resized = [&](std::size_t line, std::size_t size) {
    return with_data(s, line, [size](std::string& d) { d.resize(size, 'x'); });
  };
  const auto algorithm = [&](char first, char second) {
    return with_data(s, 1, [=](std::string& d) {
      d[0] = first;
      d[1] = second;
    });
  };
  expect_verdicts({
      signed_setup("empty", {}, kBadSignatureEncoding),
      signed_setup("line 1 only", first_lines(s, 1), kBadSignatureEncoding),
      signed_setup("lines 1 and 2 only", first_lines(s, 2), kBadSignatureEncoding),
      signed_setup("lines 1 to 3 only", first_lines(s, 3), kBadSignatureEncoding),
      signed_setup("line 2 of 73 bytes", resized(1, 73), kBadSignatureEncoding),
      signed_setup("line 2 of 75 bytes", resized(1, 75), kBadSignatureEncoding),
      signed_setup("line 2 not base64", with_line(s, 1, " " + s[1]), kBadSignatureEncoding),
      signed_setup("line 4 of 63 bytes", resized(3, 63), kBadSignatureEncoding),
      signed_setup("line 4 of 65 bytes", resized(3, 65), kBadSignatureEncoding),
      signed_setup("line 4 not base64", with_line(s, 3, s[3] + "\t"), kBadSignatureEncoding),
      signed_setup("no space after \"trusted comment:\"",
                   with_line(s, 2, "trusted comment:Tarn Studio 9.9.9 test build"),
                   kBadSignatureEncoding),
      signed_setup("16-character trusted comment line", with_line(s, 2, "trusted comment:"),
                   kBadSignatureEncoding),
      signed_setup("capitalised prefix",
                   with_line(s, 2, "Trusted comment: Tarn Studio 9.9.9 test build"),
                   kBadSignatureEncoding),
      signed_setup("lines 3 and 4 swapped", {s[0], s[1], s[3], s[2]}, kBadSignatureEncoding),
      signed_setup("algorithm Ee", algorithm('E', 'e'), kBadSignatureAlgorithm),
      signed_setup("algorithm eD", algorithm('e', 'D'), kBadSignatureAlgorithm),
      signed_setup("algorithm E NUL", algorithm('E', '\0'), kBadSignatureAlgorithm),
      signed_setup("algorithm Fd", algorithm('F', 'd'), kBadSignatureAlgorithm),
  });
}

// The first failing step decides the message.
TEST(VerifySignature, ChecksInOrderKeyDecodingFirstAuthenticityLast) {
  const Fixtures& fx = fixtures();
  const Lines bad_algorithm = with_data(fx.prehashed, 1, [](std::string& d) { d[1] = 'x'; });
  const Lines bad_key_algorithm = with_data(fx.test_key, 1, [](std::string& d) { d[1] = 'x'; });
  const std::string key = base64(file_of(fx.test_key));
  // Reading down the list, the order is: key base64, key UTF-8, signature base64, signature UTF-8,
  // key form, signature form, signature algorithm, key id, and the download last. The order holds
  // even when the download is empty.
  expect_verdicts({
      {"key text before signature text", "QR==", "Q", fx.setup,
       "Invalid last symbol 82, offset 1."},
      {"key UTF-8 before signature base64", base64("\x80"), "Q", fx.setup,
       "invalid utf-8 sequence of 1 bytes from index 0"},
      {"signature base64 before key form", base64("one line"), "Q", fx.setup,
       "Invalid input length: 1"},
      {"signature UTF-8 before key form", base64("one line"), base64("\x80"), fx.setup,
       "invalid utf-8 sequence of 1 bytes from index 0"},
      {"key form before signature form", base64(file_of(bad_key_algorithm)),
       base64(file_of(bad_algorithm)), fx.setup, kBadKeyAlgorithm},
      signed_setup("missing line 4 before algorithm", first_lines(bad_algorithm, 3),
                   kBadSignatureEncoding),
      signed_setup("line 4 length before algorithm",
                   with_data(bad_algorithm, 3, [](std::string& d) { d.pop_back(); }),
                   kBadSignatureEncoding),
      signed_setup("comment prefix before algorithm",
                   with_line(bad_algorithm, 2, "trusted comment:x"), kBadSignatureEncoding),
      {"algorithm before key id", key,
       base64(file_of(with_data(fx.by_other_key, 1, [](std::string& d) { d[1] = 'x'; }))), fx.setup,
       kBadSignatureAlgorithm},
      {"form before an empty download",
       key,
       base64(file_of(bad_algorithm)),
       {},
       kBadSignatureAlgorithm},
  });
}

// verify_signature trusts the key the program was built with; test programs
// are built with the build tree's throwaway release key, whose secret half
// lies beside it.
TEST(VerifySignature, TrustsTheBuiltInKey) {
  const Fixtures& fx = fixtures();
  const test::TempDir dir;
  const std::string setup = dir.file("setup.exe");
  // Writes the fixture bytes to a file so minisign can sign them.
  test::write_text_file(setup, std::string(fx.setup.begin(), fx.setup.end()));
  const std::string secret_key = std::string(TARN_TEST_KEY_DIR) + "/release.key";
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    // -t sets the trusted comment, and -l, added below, asks for a legacy signature.
    std::vector<std::string> argv = {"minisign", "-S",  "-s", secret_key,
                                     "-m",       setup, "-t", "Tarn Studio 9.9.9"};
    if (legacy) argv.push_back("-l");
    const test::ProcessResult signed_now = test::run_process(argv);
    ASSERT_EQ(signed_now.exit_code, 0) << signed_now.err;
    // minisign writes the signature beside the signed file, at setup + ".minisig".
    const std::string signature = base64(test::read_text_file(setup + ".minisig"));

    EXPECT_EQ(verdict(verify_signature(fx.setup, signature)), "ok");
    EXPECT_EQ(verdict(verify_signature(altered(fx.setup, 7), signature)), kCheckFailed);
  }
  // The fixture signature, made with the test key, fails against the built-in key.
  EXPECT_EQ(verdict(verify_signature(fx.setup, base64(file_of(fx.prehashed)))), kCheckFailed);
}

// The installer hashes the download piece by piece while it arrives and hands
// the digest to the check; the verdict must be the one over the bytes.
TEST(VerifySignature, UsesADigestComputedWhileTheDownloadArrived) {
  const Fixtures& fx = fixtures();
  const std::string key = base64(file_of(fx.test_key));
  const auto digest_in_pieces = [](const Bytes& bytes, std::size_t piece) {
    DownloadHasher hasher;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      // The last piece is cut to what remains, for example 1000 bytes followed by a shorter tail.
      hasher.update(std::span(bytes).subspan(at, std::min(piece, bytes.size() - at)));
    }
    return hasher.finish();
  };
  Bytes other = fx.setup;
  other[0] ^= 1;
  // `wrong` is the digest of a copy whose first byte differs.
  const Blake2bDigest right = digest_in_pieces(fx.setup, 1000);
  const Blake2bDigest wrong = digest_in_pieces(other, 1000);
  EXPECT_EQ(right, digest_in_pieces(fx.setup, 1)) << "the digest must not depend on piece sizes";

  const auto check = [&](const Lines& signature, const Blake2bDigest& digest) {
    return verdict(verify_signature_with_key(key, fx.setup, base64(file_of(signature)), &digest));
  };
  EXPECT_EQ(check(fx.prehashed, right), "ok");
  // The prehashed signature is checked against the given digest rather than the bytes, so a wrong
  // digest fails even though fx.setup is right.
  EXPECT_EQ(check(fx.prehashed, wrong), kCheckFailed);
  // A signature over the file itself is checked against the bytes, never a digest.
  EXPECT_EQ(check(fx.legacy, wrong), "ok");
}

}  // namespace
}  // namespace tarn
