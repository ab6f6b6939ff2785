#include "host/host.h"

#include <thread>

namespace tarn::host {
namespace {

class ThreadPerTask final : public TaskRunner {
 public:
  void spawn(std::function<void()> task) override { std::thread(std::move(task)).detach(); }
};

}  // namespace

TaskRunner& thread_per_task_runner() {
  // Never destroyed: detached tasks may still run while the process exits.
  static auto* runner = new ThreadPerTask();
  return *runner;
}

std::string not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

}  // namespace tarn::host
