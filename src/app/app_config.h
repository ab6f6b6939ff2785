// The installer's application context: the fixed configuration of its window
// and page, and the embedded page files.
#pragma once

#include "host/app_context.h"

namespace tarn {

inline constexpr const char* PRODUCT_NAME = "Tarn Studio Installer";
inline constexpr const char* APP_IDENTIFIER = "dev.velmora.tarn-studio-installer";
inline constexpr const char* MAIN_WINDOW_LABEL = "main";

host::AppContext build_app_context();

}  // namespace tarn
