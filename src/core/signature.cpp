/*
 * Checks a download against a minisign-style signature using libsodium. The public key and the
 * signature file both arrive as base64 text; each is decoded, split into lines and parsed into
 * fixed-size byte arrays. For an "ED" signature the signed message is the BLAKE2b-512 digest,
 * which DownloadHasher can build while the download streams in, so the file need not be hashed a
 * second time. A signature passes only when its key id matches, its Ed25519 signature over the
 * file or digest holds, and the global signature over the signature bytes plus the trusted comment
 * also holds.
 */
#include "core/signature.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "core/base64.h"
#include "core/build_config.h"
#include "core/utf8.h"

namespace tarn {
namespace {

// Every cryptographic mismatch, key id included, gives this one sentence. Form faults get the
// prefixed texts below instead.
constexpr std::string_view kCheckFailed =
    "Signature check failed: the download is not an official Tarn Studio build.";
constexpr std::string_view kBadPublicKey = "bad public key: ";
constexpr std::string_view kBadSignature = "bad signature: ";
constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
constexpr std::string_view kUnsupportedAlgorithm =
    "This signature algorithm is not supported by this implementation";
constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";

constexpr std::size_t kKeyIdSize = 8;
constexpr std::size_t kPublicKeySize = crypto_sign_PUBLICKEYBYTES;
constexpr std::size_t kSignatureSize = crypto_sign_BYTES;
constexpr std::size_t kDigestSize = crypto_generichash_BYTES_MAX;
// The byte offsets used when slicing decoded data depend on these sizes.
static_assert(kPublicKeySize == 32 && kSignatureSize == 64 && kDigestSize == 64);

using KeyId = std::array<std::uint8_t, kKeyIdSize>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, kPublicKeySize> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": signs the BLAKE2b-512 digest, not the file
  KeyId key_id{};
  std::array<std::uint8_t, kSignatureSize> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, kSignatureSize> global_signature{};
};

ChainedError form_error(std::string_view prefix, std::string_view reason) {
  return ChainedError(std::string(prefix) + std::string(reason));
}

// Lines end at "\n" or "\r\n"; a final line ending is optional, so text that
// ends with one has no empty last line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Only a "\r" directly before "\n" is dropped. "a\r\nb" gives "a" and "b", "a\n\nb" keeps an
    // empty middle line, and a "\r" at the end of an unterminated last line stays.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  return lines;
}

// The bytes of a base64 line when it decodes to exactly `size` bytes.
std::optional<std::string> decode_exact(std::string_view line, std::size_t size) {
  Result<std::string> bytes = decode_base64(line);
  // A base64 fault and a wrong length both return nothing, so callers report the two cases with
  // the same text.
  if (!bytes.ok() || bytes->size() != size) return std::nullopt;
  return std::move(bytes).value();
}

bool is_known_algorithm(const std::string& data) {
  // Reads two bytes without a size check. Callers pass only data that decode_exact has already
  // fixed at 42 or 74 bytes.
  return data[0] == 'E' && (data[1] == 'd' || data[1] == 'D');
}

template <std::size_t N>
void copy_bytes(const std::string& data, std::size_t from, std::array<std::uint8_t, N>& to) {
  // Requires data.size() >= from + N, which the exact decoded sizes guarantee.
  std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(from), N, to.begin());
}

// Base64 text that must decode to valid UTF-8.
Result<std::string> decode_text(std::string_view base64) {
  Result<std::string> text = decode_base64(base64);
  if (!text.ok()) return text;
  // The decoded text is split into lines and compared with ASCII prefixes, so invalid UTF-8 is
  // refused first, with the fault's own description.
  if (const std::optional<Utf8Fault> fault = find_utf8_fault(*text)) {
    return ChainedError(utf8_fault_text(*fault));
  }
  return text;
}

Result<PublicKey> parse_public_key(std::string_view text) {
  const std::vector<std::string_view> lines = split_lines(text);
  // The first line is not used. The second line holds 2 algorithm bytes, an 8-byte key id and a
  // 32-byte key, 42 bytes in all.
  if (lines.size() < 2) return form_error(kBadPublicKey, kInvalidEncoding);
  const std::optional<std::string> data = decode_exact(lines[1], 2 + kKeyIdSize + kPublicKeySize);
  if (!data) return form_error(kBadPublicKey, kInvalidEncoding);
  if (!is_known_algorithm(*data)) {
    return form_error(kBadPublicKey, kUnsupportedAlgorithm);
  }
  PublicKey key;
  copy_bytes(*data, 2, key.key_id);
  copy_bytes(*data, 2 + kKeyIdSize, key.key);
  return key;
}

Result<Signature> parse_signature(std::string_view text) {
  // Every form fault but the algorithm reads the same, so only the algorithm
  // check has to come after the others.
  const auto invalid = [] { return form_error(kBadSignature, kInvalidEncoding); };
  const std::vector<std::string_view> lines = split_lines(text);
  if (lines.size() < 2) return invalid();
  // The second line decodes to the algorithm, the key id and the 64-byte signature, 74 bytes in
  // all. The fourth line holds the 64-byte global signature, and the third must start with the
  // trusted-comment prefix.
  const std::optional<std::string> data = decode_exact(lines[1], 2 + kKeyIdSize + kSignatureSize);
  if (!data || lines.size() < 4) return invalid();
  const std::optional<std::string> global = decode_exact(lines[3], kSignatureSize);
  if (!global || !lines[2].starts_with(kTrustedCommentPrefix)) return invalid();
  if (!is_known_algorithm(*data)) {
    return form_error(kBadSignature, kUnsupportedAlgorithm);
  }
  Signature signature;
  // 'D' marks a prehashed signature, and 'd' a signature over the raw file.
  signature.prehashed = (*data)[1] == 'D';
  copy_bytes(*data, 2, signature.key_id);
  copy_bytes(*data, 2 + kKeyIdSize, signature.signature);
  // The comment keeps everything after the prefix, including any further leading spaces.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedCommentPrefix.size()));
  copy_bytes(*global, 0, signature.global_signature);
  return signature;
}

void init_sodium() {
  // A static's initialiser runs once even when several tasks verify at once.
  static const int result = sodium_init();
  // A failed initialisation goes to fatal() rather than being returned as a Status.
  if (result < 0) fatal("libsodium could not be initialised");
}

bool ed25519_valid(const std::array<std::uint8_t, kSignatureSize>& signature,
                   const std::uint8_t* message, std::size_t size,
                   const std::array<std::uint8_t, kPublicKeySize>& key) {
  // An empty vector may hand out a null pointer; never pass one to C.
  static constexpr std::uint8_t kNothing = 0;
  // Only a zero return from libsodium counts as a valid signature.
  return crypto_sign_verify_detached(signature.data(), size == 0 ? &kNothing : message, size,
                                     key.data()) == 0;
}

bool authentic(const PublicKey& key, const Signature& signature,
               const std::vector<std::uint8_t>& bytes, const Blake2bDigest* known_digest) {
  // A signature made with a different key fails before any Ed25519 work is done.
  if (signature.key_id != key.key_id) return false;

  if (signature.prehashed) {
    Blake2bDigest digest;
    // A digest passed in is used as given, so it must come from these same bytes. Without one, the
    // bytes are hashed here in one pass.
    if (known_digest != nullptr) {
      digest = *known_digest;
    } else {
      DownloadHasher hasher;
      hasher.update(bytes);
      digest = hasher.finish();
    }
    if (!ed25519_valid(signature.signature, digest.data(), digest.size(), key.key)) return false;
  } else if (!ed25519_valid(signature.signature, bytes.data(), bytes.size(), key.key)) {
    return false;
  }

  // The global signature covers the 64 signature bytes followed by the comment text, for example
  // 64 + 20 bytes for a 20-character comment, so altering either part fails the check.
  std::vector<std::uint8_t> signed_comment(signature.signature.begin(), signature.signature.end());
  signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(),
                        signature.trusted_comment.end());
  return ed25519_valid(signature.global_signature, signed_comment.data(), signed_comment.size(),
                       key.key);
}

}  // namespace

DownloadHasher::DownloadHasher() {
  init_sodium();
  // With no key and a 64-byte output, this is the plain BLAKE2b-512 digest that an "ED" signature
  // covers.
  crypto_generichash_init(&state_, nullptr, 0, kDigestSize);
}

void DownloadHasher::update(std::span<const std::uint8_t> piece) {
  // Empty pieces are skipped, so no null data pointer reaches libsodium.
  if (!piece.empty()) crypto_generichash_update(&state_, piece.data(), piece.size());
}

Blake2bDigest DownloadHasher::finish() {
  Blake2bDigest digest{};
  // Writes the digest out of the state accumulated by update().
  crypto_generichash_final(&state_, digest.data(), digest.size());
  return digest;
}

Status verify_signature(const std::vector<std::uint8_t>& bytes, std::string_view signature_text,
                        const Blake2bDigest* digest) {
  // Uses the release public key built into the installer.
  return verify_signature_with_key(build_config::kReleasePublicKey, bytes, signature_text, digest);
}

Status verify_signature_with_key(std::string_view public_key_text,
                                 const std::vector<std::uint8_t>& bytes,
                                 std::string_view signature_text, const Blake2bDigest* digest) {
  init_sodium();

  // The key and the signature are both base64 text. Only the signature text is trimmed of
  // surrounding white space before decoding.
  Result<std::string> key_text = decode_text(public_key_text);
  if (!key_text.ok()) return key_text.error();
  Result<std::string> signature_file = decode_text(trim_unicode_whitespace(signature_text));
  if (!signature_file.ok()) return signature_file.error();

  // Form faults come back with the bad public key or bad signature prefix. Only a failure in
  // authentic() becomes the check-failed sentence.
  Result<PublicKey> key = parse_public_key(*key_text);
  if (!key.ok()) return key.error();
  Result<Signature> signature = parse_signature(*signature_file);
  if (!signature.ok()) return signature.error();

  if (!authentic(*key, *signature, bytes, digest)) return ChainedError(std::string(kCheckFailed));
  return success();
}

}  // namespace tarn
