/*
 * Builds the manifest address, fetches the document over HTTP and reads it into a Manifest with an
 * event-driven reader. fetch_manifest collects the body piece by piece through a ResponseReader
 * and then hands the whole text to parse_manifest, which feeds it to ManifestReader. As it goes,
 * the reader keeps two pieces of state: frame_, the object it is inside, and expected_, the slot
 * the next value fills, chosen by the key before it. A fault goes through fail, which stops the
 * parse, and reaches callers wrapped in ChainedError layers that say at which step it arose.
 */
#include "core/manifest.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <exception>
#include <span>
#include <vector>

#include "core/build_config.h"
#include "core/http_client.h"
#include "core/utf8.h"
#include "platform/platform.h"

namespace tarn {
namespace {

// Passed on as it stands when the manifest address answers 404, so the page sees this sentence
// rather than an HTTP status.
constexpr std::string_view kNoRelease = "No release has been published yet.";
// These two are the outer and inner layers put around a fault in the body or its parsing. The
// result reads, for example, invalid release manifest, then error decoding response body, then the
// reader's own message.
constexpr std::string_view kInvalidManifest = "invalid release manifest";
constexpr std::string_view kDecodeError = "error decoding response body";

using Json = nlohmann::json;

// Reads the document as a stream of JSON events, so that a field given twice
// is seen (a JSON object keeps only the last) and unknown values are skipped
// without being built.
class ManifestReader : public nlohmann::json_sax<Json> {
 public:
  // parse_manifest moves the manifest out only after a parse that succeeded, so a partly filled
  // one never reaches callers.
  Manifest& manifest() { return manifest_; }
  // Empty until the first fault, and later faults never replace it.
  const std::string& error() const { return error_; }

  // Every scalar event goes through scalar(). It accepts the value when skipping, lets null clear
  // notes, and otherwise reports the type found against the slot that was expected.
  bool null() override { return scalar("null", Value::kNull); }
  bool boolean(bool) override { return scalar("a boolean", Value::kOther); }
  bool number_integer(number_integer_t) override { return scalar("a number", Value::kOther); }
  bool number_unsigned(number_unsigned_t) override { return scalar("a number", Value::kOther); }
  bool number_float(number_float_t, const string_t&) override {
    return scalar("a number", Value::kOther);
  }
  bool binary(binary_t&) override { return scalar("binary data", Value::kOther); }

  // A string fills whichever slot the last key chose. A string where the document, the platforms
  // map or a platform entry is expected is a type error.
  bool string(string_t& value) override {
    if (skip_depth_ > 0) return true;
    switch (expected_) {
      case Slot::kVersion: manifest_.version = std::move(value); return true;
      case Slot::kNotes: manifest_.notes = std::move(value); return true;
      case Slot::kUrl: asset_.url = std::move(value); return true;
      case Slot::kSignature: asset_.signature = std::move(value); return true;
      case Slot::kIgnored: return true;
      default: return wrong_type("a string");
    }
  }

  // An object opens a frame only where the slot allows one: the document, the platforms map or a
  // single platform entry. A platform entry starts with a fresh asset and fresh seen-flags, so
  // each platform is checked on its own. Inside a skipped value, or as an ignored value, an object
  // is only counted.
  bool start_object(std::size_t) override {
    if (skip_depth_ > 0 || expected_ == Slot::kIgnored) return enter_skipped();
    switch (expected_) {
      case Slot::kDocument: frame_ = Frame::kManifest; return true;
      case Slot::kPlatforms: frame_ = Frame::kPlatforms; return true;
      case Slot::kPlatformEntry:
        frame_ = Frame::kAsset;
        asset_ = {};
        asset_fields_ = {};
        return true;
      default: return wrong_type("an object");
    }
  }

  // No field of the format is an array, so an array is accepted only as a skipped value.
  bool start_array(std::size_t) override {
    if (skip_depth_ > 0 || expected_ == Slot::kIgnored) return enter_skipped();
    return wrong_type("an array");
  }

  // Arrays are entered only while skipping, so each array end lowers the skip depth.
  bool end_array() override {
    --skip_depth_;
    return true;
  }

  // Keys inside a skipped value are ignored. In the manifest and asset frames a known name is
  // checked for duplicates and chooses the slot, and any other name sets kIgnored so that its
  // value is skipped. In the platforms frame every key is a platform name, and its value must be
  // an asset object.
  bool key(string_t& name) override {
    if (skip_depth_ > 0) return true;
    switch (frame_) {
      case Frame::kManifest:
        if (name == "version") return field(manifest_fields_.version, Slot::kVersion, name);
        if (name == "notes") return field(manifest_fields_.notes, Slot::kNotes, name);
        if (name == "platforms") return field(manifest_fields_.platforms, Slot::kPlatforms, name);
        break;
      case Frame::kPlatforms:
        platform_key_ = name;
        expected_ = Slot::kPlatformEntry;
        return true;
      case Frame::kAsset:
        if (name == "url") return field(asset_fields_.url, Slot::kUrl, name);
        if (name == "signature") return field(asset_fields_.signature, Slot::kSignature, name);
        break;
      case Frame::kNone: break;
    }
    expected_ = Slot::kIgnored;
    return true;
  }

  // The end of a skipped object only unwinds the depth. Any other end checks the closing frame for
  // its required fields and steps back to the enclosing frame. notes is optional, so only version
  // and platforms are required at the top level.
  bool end_object() override {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    switch (frame_) {
      case Frame::kAsset:
        if (!asset_fields_.url)
          return fail("missing field `url` in platform `" + platform_key_ + "`");
        if (!asset_fields_.signature) {
          return fail("missing field `signature` in platform `" + platform_key_ + "`");
        }
        // A platform given twice: the later entry replaces the earlier one.
        manifest_.platforms.insert_or_assign(platform_key_, std::move(asset_));
        frame_ = Frame::kPlatforms;
        return true;
      case Frame::kPlatforms: frame_ = Frame::kManifest; return true;
      case Frame::kManifest:
        if (!manifest_fields_.version) return fail("missing field `version`");
        if (!manifest_fields_.platforms) return fail("missing field `platforms`");
        frame_ = Frame::kNone;
        // With kNothing expected, any further value is reported as unexpected.
        expected_ = Slot::kNothing;
        return true;
      case Frame::kNone: break;
    }
    // An end with no open frame matches no object this reader opened.
    return fail("unexpected end of an object");
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    // "[json.exception.parse_error.101] parse error at line 1, …": the tag
    // says nothing to a reader of the message.
    std::string_view what = e.what();
    // The tag is cut only when the text starts with "[" and a "] " follows, so a message without a
    // tag is kept whole.
    if (!what.empty() && what.front() == '[') {
      const std::size_t tag_end = what.find("] ");
      if (tag_end != std::string_view::npos) what.remove_prefix(tag_end + 2);
    }
    // The reader quotes the bytes it last read, which may be no valid text.
    return fail(utf8_lossy(what));
  }

 private:
  // Where the next value goes.
  enum class Slot {
    kDocument,
    kVersion,
    kNotes,
    kPlatforms,
    kPlatformEntry,
    kUrl,
    kSignature,
    kIgnored,
    kNothing,
  };
  // The object being read.
  enum class Frame { kNone, kManifest, kPlatforms, kAsset };
  enum class Value { kNull, kOther };

  // Returning false stops the SAX parse. Keeping only the first message means the fault that
  // stopped the parse is the one reported.
  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  // Marks the field as seen and points the next value at `slot`. Seeing the same field again
  // fails, and the message names the platform when the field is inside an asset.
  bool field(bool& seen, Slot slot, const std::string& name) {
    if (seen) {
      return fail(frame_ == Frame::kAsset
                      ? "duplicate field `" + name + "` in platform `" + platform_key_ + "`"
                      : "duplicate field `" + name + "`");
    }
    seen = true;
    expected_ = slot;
    return true;
  }

  bool enter_skipped() {
    ++skip_depth_;
    return true;
  }

  // Null is told apart from other scalars because it is allowed for notes alone, where it also
  // clears any string given earlier.
  bool scalar(const char* kind, Value value) {
    if (skip_depth_ > 0 || expected_ == Slot::kIgnored) return true;
    if (value == Value::kNull && expected_ == Slot::kNotes) {
      manifest_.notes.reset();
      return true;
    }
    return wrong_type(kind);
  }

  // Words the message by what the slot expected. kIgnored never reaches here, and kNothing falls
  // to the default "unexpected" wording.
  bool wrong_type(const char* found) {
    const std::string what = found;
    switch (expected_) {
      case Slot::kDocument: return fail("expected a manifest object, found " + what);
      case Slot::kVersion: return fail("`version` must be a string, found " + what);
      case Slot::kNotes: return fail("`notes` must be a string or null, found " + what);
      case Slot::kPlatforms: return fail("`platforms` must be an object, found " + what);
      case Slot::kPlatformEntry:
        return fail("platform `" + platform_key_ + "` must be an object, found " + what);
      case Slot::kUrl:
        return fail("`url` of platform `" + platform_key_ + "` must be a string, found " + what);
      case Slot::kSignature:
        return fail("`signature` of platform `" + platform_key_ + "` must be a string, found " +
                    what);
      default: return fail("unexpected " + what);
    }
  }

  // Seen-flags for the duplicate and missing-field checks. The asset set is reset for each
  // platform entry, while the manifest set lasts for the whole document.
  struct ManifestFields {
    bool version = false;
    bool notes = false;
    bool platforms = false;
  };
  struct AssetFields {
    bool url = false;
    bool signature = false;
  };

  // asset_ gathers the current platform entry and is moved into manifest_ at that entry's end,
  // keyed by platform_key_.
  Manifest manifest_;
  PlatformAsset asset_;
  std::string platform_key_;
  ManifestFields manifest_fields_;
  AssetFields asset_fields_;
  // Starts at kDocument, so the top-level value must be an object.
  Slot expected_ = Slot::kDocument;
  Frame frame_ = Frame::kNone;
  int skip_depth_ = 0;  // depth inside a value that is skipped
  std::string error_;
};

}  // namespace

std::string default_manifest_url() {
  return "https://" + std::string(build_config::kReleaseHost) + "/tarn-studio/latest.json";
}

std::string manifest_url() {
  return platform::get_env(MANIFEST_ENV).value_or(default_manifest_url());
}

Result<Manifest> parse_manifest(std::string_view body) {
  // The JSON reader would skip a byte-order mark; the format does not allow one.
  if (body.substr(0, 3) == "\xEF\xBB\xBF") {
    return ChainedError("a byte-order mark is not allowed before the document");
  }
  ManifestReader reader;
  try {
    // strict=true makes any text after the document a parse error instead of being ignored.
    const bool parsed = Json::sax_parse(body.begin(), body.end(), &reader,
                                        Json::input_format_t::json, /*strict=*/true);
    if (!parsed) {
      // When the reader recorded no message, the generic "invalid JSON" is reported.
      return ChainedError(reader.error().empty() ? "invalid JSON" : reader.error());
    }
  } catch (const std::exception& e) {
    // Anything the parse throws becomes the error text instead of escaping to the caller.
    return ChainedError(e.what());
  }
  return std::move(reader.manifest());
}

Result<Manifest> fetch_manifest() {
  const std::string url = manifest_url();
  // A client that cannot be built fails the fetch before any request is made.
  Result<HttpClient> client = http_client();
  if (!client) return client.error();

  std::string body;
  const ResponseReader reader{
      .on_head = [](const ResponseHead& head) -> Status {
        if (head.status == 404) return ChainedError(std::string(kNoRelease));
        if (std::optional<ChainedError> error = status_error(head)) return *error;
        return success();
      },
      .on_piece = [&body](std::span<const std::uint8_t> piece) -> Status {
        // Appends the raw bytes. Nothing is decoded until the whole body has arrived.
        body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        return success();
      },
  };
  // Each failure kind gets its own wrapping. A request fault names the address. A reader fault,
  // which is the 404 or status text above, is passed on unwrapped so it stays the outer text. A
  // body fault gets the invalid-manifest layer.
  if (std::optional<GetFailure> failure = http_get(*client, url, reader)) {
    switch (failure->kind) {
      case GetFailure::Kind::kRequest:
        return ChainedError("cannot reach " + url, std::move(failure->error));
      case GetFailure::Kind::kReader: return std::move(failure->error);
      case GetFailure::Kind::kBody:
        return ChainedError(std::string(kInvalidManifest), std::move(failure->error));
    }
  }
  // A parse fault gets two layers, for example invalid release manifest, then error decoding
  // response body, then `version` must be a string, found a number.
  Result<Manifest> manifest = parse_manifest(body);
  if (!manifest) {
    return ChainedError(std::string(kInvalidManifest),
                        ChainedError(std::string(kDecodeError), manifest.error()));
  }
  return manifest;
}

}  // namespace tarn
