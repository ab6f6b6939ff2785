// Page calls, GTK side. The page posts JSON text through
// window.webkit.messageHandlers.tarn.postMessage(), which returns a promise:
//   {"kind":"invoke","id":…,"cmd":NAME,"args":{…}}   a command, for the handler
//   {"kind":"window","id":…,"op":"close"|"minimize"|"start_dragging"}
// A command's promise resolves with the JSON text of the result or rejects
// with the error text; a window operation resolves with the text null.
#pragma once

#include <memory>
#include <string>

#include <webkit2/webkit2.h>

#include "core/error.h"
#include "host/gtk/window_controls.h"
#include "host/host.h"

namespace tarn::host::gtk {

// The name under window.webkit.messageHandlers.
inline constexpr const char* kMessageHandlerName = "tarn";

struct PageBridge {
  CommandHandler handler;
  std::shared_ptr<AppHandle> app;
  WindowControls* window = nullptr;
};

// Registers the message handler on `manager` and routes its messages to
// `bridge`, which must outlive the manager.
Status connect_page_bridge(WebKitUserContentManager* manager, PageBridge& bridge);

}  // namespace tarn::host::gtk
