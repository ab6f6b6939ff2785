/*
 * Implements EventQueue's two-flag handshake under one mutex, and the script that carries a batch
 * to the page. A drain is requested only when neither flag is set, so drain_scheduled_ and
 * batch_on_its_way_ are never both true.
 */
#include "host/event_queue.h"

#include <nlohmann/json.hpp>

namespace tarn::host {

bool EventQueue::push(PendingEvent event) {
  const std::lock_guard lock(mutex_);
  pending_.push_back(std::move(event));
  if (drain_scheduled_ || batch_on_its_way_) return false;
  drain_scheduled_ = true;
  return true;
}

std::vector<PendingEvent> EventQueue::take_batch() {
  const std::lock_guard lock(mutex_);
  drain_scheduled_ = false;
  std::vector<PendingEvent> batch;
  batch.swap(pending_);
  // An empty batch puts nothing in flight, so no batch_delivered() is owed and the next push()
  // asks for a drain itself.
  batch_on_its_way_ = !batch.empty();
  return batch;
}

bool EventQueue::batch_delivered() {
  const std::lock_guard lock(mutex_);
  batch_on_its_way_ = false;
  // Events pushed while the batch was in flight had their drain refused by push(), so that drain
  // is requested here.
  if (pending_.empty() || drain_scheduled_) return false;
  drain_scheduled_ = true;
  return true;
}

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '/' || c == ':' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

std::string emit_script(const std::vector<PendingEvent>& batch) {
  std::string script = "window.__TARN_BRIDGE__&&window.__TARN_BRIDGE__.emit([";
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (i > 0) script += ',';
    // Names pass is_valid_event_name() and payloads are JSON, and JSON is a
    // JavaScript expression: nothing here needs further escaping.
    script += '[';
    // Dumping the name as JSON yields a quoted string literal.
    script += nlohmann::json(batch[i].name).dump();
    script += ',';
    script += batch[i].payload;
    script += ']';
  }
  script += "]);";
  return script;
}

}  // namespace tarn::host
