/*
 * Connects EventQueue to the GLib main loop. emit pushes from any thread and adds an idle drain
 * when the queue asks for one. drain runs on the UI thread and evaluates one script for the whole
 * batch. delivered, called when that script finishes, ends the batch and schedules the next drain
 * if events arrived in the meantime.
 */
#include "host/gtk/page_events.h"

#include <nlohmann/json.hpp>

namespace tarn::host::gtk {

bool PageEvents::emit(std::string_view event, std::string payload) {
  // Refused events never enter the queue, so the names and payloads that emit_script splices in
  // unescaped always match the name rule and are JSON.
  if (!is_valid_event_name(event) || !nlohmann::json::accept(payload)) return false;
  if (queue_.push(PendingEvent{std::string(event), std::move(payload)})) schedule_drain();
  return true;
}

void PageEvents::schedule_drain() {
  g_idle_add_full(G_PRIORITY_DEFAULT, drain, this, nullptr);
}

gboolean PageEvents::drain(gpointer self) {
  auto* events = static_cast<PageEvents*>(self);
  const std::vector<PendingEvent> batch = events->queue_.take_batch();
  // An empty batch evaluates nothing, so delivered is not called and no batch counts as on its
  // way.
  if (!batch.empty()) {
    const std::string script = emit_script(batch);
    webkit_web_view_evaluate_javascript(events->view_, script.data(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, delivered, events);
  }
  return G_SOURCE_REMOVE;
}

void PageEvents::delivered(GObject* view, GAsyncResult* result, gpointer self) {
  // The outcome does not matter: with no page listening, an event has no
  // effect, and delivery never fails the code that emitted it.
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);
  auto* events = static_cast<PageEvents*>(self);
  // Ending the batch here lets events pushed while it was in flight leave as the next batch.
  if (events->queue_.batch_delivered()) events->schedule_drain();
}

}  // namespace tarn::host::gtk
