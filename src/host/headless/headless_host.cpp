/*
 * Runs one command call with no window and prints what a page would get. The call's AppHandle
 * prints each event, and its Responder prints the answer. Both write through one shared
 * LineWriter, so lines from different threads never mix. The handler may answer later from a task
 * thread, so run_headless_call blocks on the Answer until the responder has recorded an exit code.
 * That code then becomes the process exit status.
 */
#include "host/headless/headless_host.h"

#include <condition_variable>
#include <mutex>
#include <optional>

namespace tarn::host {
namespace {

// Output lines from several threads, each written whole. Events are left to
// stdio's buffering (a download emits thousands); the answer is flushed.
class LineWriter {
 public:
  explicit LineWriter(std::FILE* out) : out_(out) {}
  // The lock covers the text, the newline and the optional flush together, so each line reaches
  // the stream whole and in the order the threads took the lock.
  void write(const std::string& line, bool flush) {
    const std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fputc('\n', out_);
    if (flush) std::fflush(out_);
  }

 private:
  std::mutex mutex_;
  std::FILE* out_;
};

class PrintingApp final : public AppHandle {
 public:
  explicit PrintingApp(std::shared_ptr<LineWriter> writer) : writer_(std::move(writer)) {}
  bool emit(std::string_view event, std::string payload) override {
    writer_->write("event " + std::string(event) + " " + payload, /*flush=*/false);
    return true;
  }

 private:
  std::shared_ptr<LineWriter> writer_;
};

// The answer of the one call; the main thread waits for it.
struct Answer {
  std::mutex mutex;
  std::condition_variable ready;
  // Stays empty until the responder finishes. The predicate wait below uses it, so an answer that
  // comes before the main thread starts waiting is still seen.
  std::optional<int> exit_code;
};

class PrintingResponder final : public Responder {
 public:
  PrintingResponder(std::shared_ptr<LineWriter> writer, std::shared_ptr<Answer> answer)
      : writer_(std::move(writer)), answer_(std::move(answer)) {}
  void resolve(std::string json) override { finish("ok " + json, 0); }
  void reject(std::string message) override {
    // The message is sent as a JSON string. The replace handler turns invalid UTF-8 into U+FFFD
    // instead of throwing, so the answer line is always written.
    finish("error " + nlohmann::json(message).dump(-1, ' ', false,
                                                   nlohmann::json::error_handler_t::replace),
           1);
  }

 private:
  void finish(const std::string& line, int code) {
    writer_->write(line, /*flush=*/true);
    const std::lock_guard lock(answer_->mutex);
    answer_->exit_code = code;
    answer_->ready.notify_all();
  }

  std::shared_ptr<LineWriter> writer_;
  std::shared_ptr<Answer> answer_;
};

}  // namespace

int run_headless_call(std::string name, std::variant<nlohmann::json, RawBody> payload,
                      const CommandHandler& handler, std::FILE* out) {
  auto writer = std::make_shared<LineWriter>(out);
  auto answer = std::make_shared<Answer>();
  Call call{std::move(name), std::move(payload), std::make_shared<PrintingApp>(writer),
            std::make_unique<PrintingResponder>(writer, answer)};
  // A handler that returns false leaves call.responder in place, so it can still be used here for
  // the "not found" answer.
  if (!handler(call, thread_per_task_runner())) {
    call.responder->reject(not_found_text(call.name));
  }
  std::unique_lock lock(answer->mutex);
  // Answers from any thread end up here. The exit code is read under the same mutex that finish()
  // sets it with.
  answer->ready.wait(lock, [&] { return answer->exit_code.has_value(); });
  return *answer->exit_code;
}

}  // namespace tarn::host
