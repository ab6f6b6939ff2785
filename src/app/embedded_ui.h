// The built page, embedded at build time by tools/embed_assets from the output
// of tools/build_ui.mjs (the generated file defines these).
#pragma once

#include <span>

#include "host/app_context.h"

namespace tarn::embedded_ui {

// index.html, assets/index-<hash>.js and assets/index-<hash>.css.
extern const std::span<const host::EmbeddedAsset> assets;
// The hash source ('sha256-…') of each script among the assets.
extern const std::span<const char* const> script_hashes;

}  // namespace tarn::embedded_ui
