// Serves the embedded page files to the web view under the application's own
// origin, tarn://localhost, each with its Content-Type and the content
// security policy.
#pragma once

#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "host/app_context.h"

namespace tarn::host::gtk {

// "tarn://localhost/" followed by the path without its leading slash.
std::string app_url(std::string_view path);

// True for URLs of the application's own origin.
bool is_app_url(std::string_view url);

// Registers the scheme on `web_context` as secure and CORS-enabled. It is not
// registered as local: module scripts from a local scheme fail their CORS
// check. `context` must outlive the web context.
void serve_embedded_assets(WebKitWebContext* web_context, const AppContext& context);

}  // namespace tarn::host::gtk
