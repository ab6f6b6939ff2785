#include "app/app_config.h"

#include <cstddef>

#include "app/embedded_ui.h"

// The window icon images, embedded by the build (cmake/embed.cmake).
extern const unsigned char tarn_embedded_icon_16[];
extern const std::size_t tarn_embedded_icon_16_size;
extern const unsigned char tarn_embedded_icon_24[];
extern const std::size_t tarn_embedded_icon_24_size;
extern const unsigned char tarn_embedded_icon_32[];
extern const std::size_t tarn_embedded_icon_32_size;
extern const unsigned char tarn_embedded_icon_48[];
extern const std::size_t tarn_embedded_icon_48_size;
extern const unsigned char tarn_embedded_icon_64[];
extern const std::size_t tarn_embedded_icon_64_size;
extern const unsigned char tarn_embedded_icon_256[];
extern const std::size_t tarn_embedded_icon_256_size;

namespace tarn {

host::AppContext build_app_context() {
  host::AppContext context;
  context.product_name = PRODUCT_NAME;
  context.identifier = APP_IDENTIFIER;

  host::WindowConfig window;
  window.label = MAIN_WINDOW_LABEL;
  window.title = "Tarn Studio Installer";
  window.start_page = "/index.html";
  window.width = 560;
  window.height = 400;
  window.resizable = false;
  window.maximizable = false;
  window.decorations = false;  // the page draws its own title bar
  window.centred = true;
  window.visible = true;
  window.focused = true;
  context.windows.push_back(window);

  // default-src names no command-bridge endpoint: page calls travel through
  // the web view's script message handler, not through a URL the page loads.
  context.policy = {
      {"default-src", {"'self'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"img-src", {"'self'", "data:"}},
  };
  context.script_hashes.assign(embedded_ui::script_hashes.begin(),
                               embedded_ui::script_hashes.end());
  context.inline_script_hashes["/index.html"] = {};  // the page has no inline script
  context.assets = embedded_ui::assets;

  context.icon_pngs = {
      {tarn_embedded_icon_16, tarn_embedded_icon_16_size},
      {tarn_embedded_icon_24, tarn_embedded_icon_24_size},
      {tarn_embedded_icon_32, tarn_embedded_icon_32_size},
      {tarn_embedded_icon_48, tarn_embedded_icon_48_size},
      {tarn_embedded_icon_64, tarn_embedded_icon_64_size},
      {tarn_embedded_icon_256, tarn_embedded_icon_256_size},
  };
  return context;
}

}  // namespace tarn
