// The one interface between a web view host (GTK window, WebView2 window, the
// headless driver) and the core. A host turns each page call into a Call,
// hands it to dispatch_command, and carries answers and events back.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarn::host {

// A cloneable handle to the running application. emit() may be called from any
// thread; it hands the event to the host and returns without waiting for
// delivery. It reports whether the host accepted the event.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // payload is compact JSON text.
  virtual bool emit(std::string_view event, std::string payload) = 0;
};

// Answers one page call. Exactly one of the two is called, exactly once, from
// any thread.
class Responder {
 public:
  virtual ~Responder() = default;
  // json: the result as compact JSON text.
  virtual void resolve(std::string json) = 0;
  // message: the failure text; the host sends it to the page as a JSON string.
  virtual void reject(std::string message) = 0;
};

// A raw byte body, which some pages send instead of a JSON object.
using RawBody = std::vector<unsigned char>;

// One call from the page.
struct Call {
  std::string name;
  std::variant<nlohmann::json, RawBody> payload;  // the JSON argument object, or raw bytes
  std::shared_ptr<AppHandle> app;
  std::unique_ptr<Responder> responder;
};

// Runs tasks off the UI thread, detached. A task may block its own thread on
// the network or a child process; it never blocks the UI thread.
class TaskRunner {
 public:
  virtual ~TaskRunner() = default;
  virtual void spawn(std::function<void()> task) = 0;
};

// The runner every host uses: one detached thread per task.
TaskRunner& thread_per_task_runner();

// The command handler a host calls for every page call. Returns false when
// the name is not a command; the call is then returned untouched in `call`
// and the host rejects it with not_found_text().
using CommandHandler = std::function<bool(Call& call, TaskRunner& runner)>;

// "Command {} not found", the host's answer to a name no handler took.
std::string not_found_text(std::string_view name);

}  // namespace tarn::host
