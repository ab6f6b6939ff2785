// What a window host needs to build the application: the fixed configuration
// (identity, the one window, the content security policy, the icons), the
// embedded page files and the script hashes the policy admits. Built once at
// start-up, handed to the host, never changed.
#pragma once

#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace tarn::host {

// One embedded page file: its Brotli-compressed bytes and what it is.
struct EmbeddedAsset {
  std::string_view path;       // absolute and case-sensitive, e.g. "/index.html"
  std::string_view mime_type;  // e.g. "text/javascript"
  std::span<const unsigned char> brotli;
  std::size_t size = 0;  // bytes after decompression
};

struct WindowConfig {
  std::string label;
  std::string title;
  std::string start_page;  // path of an embedded asset
  int width = 0;           // content size in logical pixels
  int height = 0;
  bool resizable = true;
  bool maximizable = true;
  bool decorations = true;
  bool centred = false;
  bool visible = true;
  bool focused = true;
};

// One directive of the content security policy: its name and sources.
struct PolicyDirective {
  std::string name;
  std::vector<std::string> sources;
};

struct AppContext {
  std::string product_name;
  std::string identifier;  // reverse-domain
  std::vector<WindowConfig> windows;
  std::vector<PolicyDirective> policy;
  // Hash sources ("'sha256-…'") of the page script, admitted on every page.
  std::vector<std::string> script_hashes;
  // Hash sources of inline scripts, by page path.
  std::map<std::string, std::vector<std::string>, std::less<>> inline_script_hashes;
  std::span<const EmbeddedAsset> assets;
  // PNG images of the window icon, one per size.
  std::vector<std::span<const unsigned char>> icon_pngs;
};

// The asset whose path is exactly `path`, or nullptr.
const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> assets, std::string_view path);

// The asset's bytes as the page gets them.
Result<std::string> decompress_asset(const EmbeddedAsset& asset);

// The Content-Security-Policy header value for the page at `path`: the
// configured directives, with the script hashes (and that page's inline
// script hashes) added to script-src. When the configuration has no
// script-src, it starts as a copy of default-src, so scripts stay limited to
// the same sources as before.
std::string content_security_policy(const AppContext& context, std::string_view path);

}  // namespace tarn::host
