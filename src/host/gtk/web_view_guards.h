// Keeps the web view on the application's own page: no navigation to another
// origin (links, scripts, dropped files), no new windows, no downloads, no
// zoom, and a context menu that only copies.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace tarn::host::gtk {

// `window` is the web view's top-level window, where key presses arrive first.
void guard_web_view(GtkWindow* window, WebKitWebView* view);

}  // namespace tarn::host::gtk
