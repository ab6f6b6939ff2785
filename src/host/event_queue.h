// Events on their way from any thread to the page. Emitting threads append to
// the queue; the UI thread takes everything pending as one batch and hands it
// to the page in one script call. While a batch is on its way, newer events
// wait here and leave together as the next batch, so the page never has more
// than one batch queued up, however fast events are emitted, and none is
// dropped.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::host {

struct PendingEvent {
  std::string name;
  std::string payload;  // compact JSON text
};

class EventQueue {
 public:
  // Any thread. True when the caller must schedule a drain on the UI thread;
  // false when one is already scheduled or a batch is on its way.
  bool push(PendingEvent event);

  // UI thread, in the scheduled drain: every pending event in emission order.
  // A non-empty batch counts as on its way until batch_delivered().
  std::vector<PendingEvent> take_batch();

  // UI thread, once the page has run the batch. True when events arrived in
  // the meantime and the caller must schedule another drain.
  bool batch_delivered();

 private:
  std::mutex mutex_;
  std::vector<PendingEvent> pending_;
  bool drain_scheduled_ = false;
  bool batch_on_its_way_ = false;
};

// The host's rule for event names: one or more letters, digits, '-', '/', ':'
// and '_'.
bool is_valid_event_name(std::string_view name);

// The script that hands a batch to the page's bridge:
// window.__TARN_BRIDGE__.emit([[name, payload], …]), a no-op before the page
// script has set up its bridge.
std::string emit_script(const std::vector<PendingEvent>& batch);

}  // namespace tarn::host
