// The installer's application context: the embedded page as the web view gets
// it, the content security policy each response carries, and the window
// configuration.
#include "host/app_context.h"

#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "app/app_config.h"
#include "app/embedded_ui.h"

namespace tarn::host {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes, so line endings stay as they are on disk; a file that cannot
// be opened gives an empty string, and the comparison using it then fails instead of throwing.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Builds a hash source in the form a content security policy expects, with the padded original
// Base64 alphabet: a 32-byte digest becomes 44 characters ending in one '=', and the encoded
// length macro counts the terminating NUL as well.
std::string sha256_hash_source(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(base64) + "'";
}

std::vector<unsigned char> brotli(const std::string& text) {
  // The 16 spare bytes give slack beyond the encoder's worst case; `size` goes in as the buffer's
  // capacity and comes back as the length actually written, which the resize then keeps.
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                        text.size(), reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                        out.data());
  out.resize(size);
  return out;
}

// ---- The embedded page -------------------------------------------------------------

TEST(EmbeddedPage, HoldsEveryBuiltFileByteForByteWithItsType) {
  const fs::path dist(TARN_UI_DIST);
  std::set<std::string> built;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (entry.is_regular_file()) {
      built.insert("/" + entry.path().lexically_relative(dist).generic_string());
    }
  }
  std::set<std::string> embedded;
  for (const EmbeddedAsset& asset : embedded_ui::assets) embedded.insert(std::string(asset.path));
  EXPECT_EQ(embedded, built);
  EXPECT_TRUE(embedded.contains("/index.html"));

  for (const EmbeddedAsset& asset : embedded_ui::assets) {
    SCOPED_TRACE(std::string(asset.path));
    Result<std::string> bytes = decompress_asset(asset);
    ASSERT_TRUE(bytes.ok());
    // The leading '/' is dropped first: joining an absolute path onto `dist` would replace `dist`
    // instead of going below it.
    EXPECT_EQ(*bytes, read_file(dist / std::string(asset.path.substr(1))));
    const std::string extension = fs::path(std::string(asset.path)).extension().string();
    // Any extension other than these three maps to "?", which no real type equals, so an
    // unexpected kind of built file fails the test.
    const std::string expected_type = extension == ".js"     ? "text/javascript"
                                      : extension == ".css"  ? "text/css"
                                      : extension == ".html" ? "text/html"
                                                             : "?";
    EXPECT_EQ(asset.mime_type, expected_type);
  }
}

TEST(EmbeddedPage, ScriptHashIsTheSha256OfThePageScript) {
  // sodium_init returns 1 when already initialised and -1 on failure, so anything from 0 up counts
  // as ready.
  ASSERT_EQ(sodium_init() >= 0, true);
  std::vector<std::string> expected;
  for (const EmbeddedAsset& asset : embedded_ui::assets) {
    if (asset.mime_type == "text/javascript") {
      // The file on disk is hashed rather than the embedded bytes; the previous test shows the two
      // are identical.
      expected.push_back(sha256_hash_source(
          read_file(fs::path(TARN_UI_DIST) / std::string(asset.path.substr(1)))));
    }
  }
  ASSERT_EQ(expected.size(), 1U) << "the page has one script";
  EXPECT_EQ(std::vector<std::string>(embedded_ui::script_hashes.begin(),
                                     embedded_ui::script_hashes.end()),
            expected);
}

// ---- Looking up and unpacking ----------------------------------------------------

TEST(FindAsset, MatchesTheExactPathOnly) {
  // Both entries share one packed body, and 15 is the length of "<!doctype html>"; lookup never
  // unpacks, so the body only has to be well formed.
  const std::vector<unsigned char> packed = brotli("<!doctype html>");
  const EmbeddedAsset table[] = {{"/index.html", "text/html", packed, 15},
                                 {"/assets/a.js", "text/javascript", packed, 15}};
  const struct {
    std::string_view path;
    bool found;
  } cases[] = {
      {"/index.html", true},
      {"/assets/a.js", true},
      {"/INDEX.html", false},
      {"index.html", false},
      {"/index.html/", false},
      {"/assets/../index.html", false},
      {"/", false},
      {"", false},
      {"/index.htm", false},
      {"/assets/a.js?x=1", false},
      {"//index.html", false},
  };
  for (const auto& c : cases) {
    const EmbeddedAsset* asset = find_asset(table, c.path);
    EXPECT_EQ(asset != nullptr, c.found) << c.path;
    if (asset != nullptr) {
      // The returned entry must carry the very path asked for, so a match by prefix, by case
      // folding or after normalising the path would show up here.
      EXPECT_EQ(asset->path, c.path);
    }
  }
}

TEST(DecompressAsset, DamagedDataIsAnErrorNamingTheFile) {
  const std::vector<unsigned char> packed = brotli("body { color: red; }");
  // The first three bytes of the stream cannot form a complete body, so unpacking must fail.
  const std::vector<unsigned char> truncated(packed.begin(), packed.begin() + 3);
  const struct {
    const char* what;
    EmbeddedAsset asset;
  } cases[] = {
      {"cut short", {"/assets/x.css", "text/css", truncated, 20}},
      {"longer than recorded", {"/assets/x.css", "text/css", packed, 19}},
      {"shorter than recorded", {"/assets/x.css", "text/css", packed, 21}},
  };
  for (const auto& c : cases) {
    Result<std::string> bytes = decompress_asset(c.asset);
    ASSERT_FALSE(bytes.ok()) << c.what;
    EXPECT_EQ(bytes.error().chain_text(), "embedded file /assets/x.css is damaged") << c.what;
  }
  // The same packed bytes with the true length of 20 unpack cleanly, which shows that the two
  // failures above come from the recorded size alone: a difference of one in either direction
  // counts as damage.
  const Result<std::string> whole = decompress_asset({"/assets/x.css", "text/css", packed, 20});
  EXPECT_EQ(whole.value(), "body { color: red; }");
}

// ---- The content security policy --------------------------------------------------

TEST(ContentSecurityPolicy, InstallerPagesAddTheScriptHashToTheConfiguredPolicy) {
  const AppContext context = build_app_context();
  ASSERT_EQ(context.script_hashes.size(), 1U);
  // The configured directives come first, and script-src is added after them; its 'self' is taken
  // from default-src and the page script's hash is appended to it.
  const std::string expected =
      "default-src 'self'; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data:; script-src 'self' " +
      context.script_hashes[0];
  // The same policy is expected for every asset, so no asset may carry inline hashes of its own.
  for (const EmbeddedAsset& asset : context.assets) {
    EXPECT_EQ(content_security_policy(context, asset.path), expected) << asset.path;
  }
}

TEST(ContentSecurityPolicy, HashesGoIntoScriptSrc) {
  AppContext base;
  base.script_hashes = {"'sha256-AAA='"};
  base.inline_script_hashes["/index.html"] = {"'sha256-INLINE='"};
  const struct {
    const char* what;
    std::vector<PolicyDirective> policy;
    std::string_view page;
    std::string expected;
  } cases[] = {
      {"script-src copied from default-src",
       {{"default-src", {"'self'", "tarn:"}}},
       "/other.html",
       "default-src 'self' tarn:; script-src 'self' tarn: 'sha256-AAA='"},
      {"the page's inline hashes as well",
       {{"default-src", {"'self'"}}},
       "/index.html",
       "default-src 'self'; script-src 'self' 'sha256-AAA=' 'sha256-INLINE='"},
      {"an existing script-src extended in place",
       {{"script-src", {"'self'"}}, {"img-src", {"data:"}}},
       "/other.html",
       "script-src 'self' 'sha256-AAA='; img-src data:"},
      {"no default-src: only the hashes",
       {{"img-src", {"data:"}}},
       "/other.html",
       "img-src data:; script-src 'sha256-AAA='"},
  };
  for (const auto& c : cases) {
    AppContext context = base;
    context.policy = c.policy;
    EXPECT_EQ(content_security_policy(context, c.page), c.expected) << c.what;
  }

  // With no hashes at all, the configured policy comes back unchanged and no script-src is added.
  AppContext no_hashes;
  no_hashes.policy = {{"default-src", {"'self'"}}, {"style-src", {"'self'", "'unsafe-inline'"}}};
  EXPECT_EQ(content_security_policy(no_hashes, "/index.html"),
            "default-src 'self'; style-src 'self' 'unsafe-inline'");
}

// ---- The window ------------------------------------------------------------------

// Width and height from a PNG's IHDR chunk.
std::pair<unsigned, unsigned> png_size(std::span<const unsigned char> png) {
  const auto be32 = [&](std::size_t at) {
    return (unsigned{png[at]} << 24) | (unsigned{png[at + 1]} << 16) |
           (unsigned{png[at + 2]} << 8) | unsigned{png[at + 3]};
  };
  // In a PNG, the 8-byte signature, the 4-byte chunk length and the 4-byte "IHDR" type take bytes
  // 0 to 15, so the big-endian width is at byte 16 and the height at byte 20.
  return {be32(16), be32(20)};
}

TEST(InstallerContext, OneFixedFramelessWindowShowingTheEmbeddedPage) {
  const AppContext context = build_app_context();
  EXPECT_EQ(context.product_name, "Tarn Studio Installer");
  ASSERT_EQ(context.windows.size(), 1U);
  const WindowConfig& window = context.windows[0];
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.title, "Tarn Studio Installer");
  EXPECT_EQ(window.width, 560);
  EXPECT_EQ(window.height, 400);
  EXPECT_FALSE(window.resizable);
  EXPECT_FALSE(window.maximizable);
  EXPECT_FALSE(window.decorations);
  EXPECT_TRUE(window.centred);
  EXPECT_TRUE(window.visible);
  EXPECT_TRUE(window.focused);
  // The start page has to name an embedded asset, or the window would open on nothing.
  EXPECT_NE(find_asset(context.assets, window.start_page), nullptr) << window.start_page;

  std::vector<std::pair<unsigned, unsigned>> icon_sizes;
  for (const auto& png : context.icon_pngs) {
    // Checking for more than 24 bytes keeps png_size's reads of bytes 16 to 23 in range.
    ASSERT_GT(png.size(), 24U);
    const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    EXPECT_TRUE(std::equal(png.begin(), png.begin() + 8, signature));
    icon_sizes.push_back(png_size(png));
  }
  // Both the order and the set of sizes must match exactly, from 16×16 up to 256×256.
  EXPECT_EQ(icon_sizes, (std::vector<std::pair<unsigned, unsigned>>{
                            {16, 16}, {24, 24}, {32, 32}, {48, 48}, {64, 64}, {256, 256}}));
}

}  // namespace
}  // namespace tarn::host
