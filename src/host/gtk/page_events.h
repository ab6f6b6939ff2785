// The application handle of the GTK host: events emitted on any thread reach
// the page in emission order, in batches, one script call per batch (see
// host/event_queue.h).
#pragma once

#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "host/event_queue.h"
#include "host/host.h"

namespace tarn::host::gtk {

class PageEvents final : public AppHandle {
 public:
  // The view must outlive this object (both live until the process ends).
  explicit PageEvents(WebKitWebView* view) : view_(view) {}

  // Any thread. Refuses an invalid event name or a payload that is not JSON.
  bool emit(std::string_view event, std::string payload) override;

 private:
  static gboolean drain(gpointer self);
  static void delivered(GObject* view, GAsyncResult* result, gpointer self);
  void schedule_drain();

  WebKitWebView* view_;
  EventQueue queue_;
};

}  // namespace tarn::host::gtk
