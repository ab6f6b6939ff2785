/*
 * Finds and unpacks the embedded page files and builds the Content-Security-Policy header value
 * for a page. The header is built from copies of the configured directives and hashes, so the
 * shared AppContext is never changed and each request starts from the same configuration.
 */
#include "host/app_context.h"

#include <algorithm>

#include <brotli/decode.h>

namespace tarn::host {

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> assets, std::string_view path) {
  const auto found = std::find_if(assets.begin(), assets.end(),
                                  [&](const EmbeddedAsset& asset) { return asset.path == path; });
  return found == assets.end() ? nullptr : &*found;
}

Result<std::string> decompress_asset(const EmbeddedAsset& asset) {
  std::string bytes(asset.size, '\0');
  std::size_t decoded_size = bytes.size();
  const BrotliDecoderResult result =
      BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &decoded_size,
                              reinterpret_cast<std::uint8_t*>(bytes.data()));
  // The buffer is sized from the recorded uncompressed size; a decoder failure, including output
  // that would not fit, or a result of any other size is reported as a damaged file.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != asset.size) {
    return ChainedError("embedded file " + std::string(asset.path) + " is damaged");
  }
  return bytes;
}

std::string content_security_policy(const AppContext& context, std::string_view path) {
  std::vector<PolicyDirective> directives = context.policy;
  const auto named = [&](std::string_view name) {
    return std::find_if(directives.begin(), directives.end(),
                        [&](const PolicyDirective& d) { return d.name == name; });
  };

  // Hashes for every page come first, then those listed for this exact path; a path with no entry
  // gets only the shared ones.
  std::vector<std::string> hashes = context.script_hashes;
  if (const auto page = context.inline_script_hashes.find(path);
      page != context.inline_script_hashes.end()) {
    hashes.insert(hashes.end(), page->second.begin(), page->second.end());
  }
  if (!hashes.empty()) {
    auto scripts = named("script-src");
    if (scripts == directives.end()) {
      const auto fallback = named("default-src");
      directives.push_back(PolicyDirective{"script-src", fallback == directives.end()
                                                             ? std::vector<std::string>{}
                                                             : fallback->sources});
      // Taken again from end() because push_back may reallocate and invalidate the iterator from
      // named().
      scripts = directives.end() - 1;
    }
    scripts->sources.insert(scripts->sources.end(), hashes.begin(), hashes.end());
  }

  // Directives are joined by "; " and each source follows its directive's name after one space, in
  // configured order.
  std::string header;
  for (const PolicyDirective& directive : directives) {
    if (!header.empty()) header += "; ";
    header += directive.name;
    for (const std::string& source : directive.sources) header += " " + source;
  }
  return header;
}

}  // namespace tarn::host
