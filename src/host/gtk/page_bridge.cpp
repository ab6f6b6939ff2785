/*
 * Takes postMessage() calls from the page, parses their JSON and sends each one either to the
 * command handler or to the window controls, answering through a Responder. Answers may come from
 * any thread. ReplyResponder posts each one as an Answer to the main loop, where deliver completes
 * the WebKit reply and releases the references the responder took. A responder gives at most one
 * answer: destroying it unanswered posts an empty answer, and a second answer ends in fatal().
 */
#include "host/gtk/page_bridge.h"

#include <atomic>

#include <nlohmann/json.hpp>

namespace tarn::host::gtk {
namespace {

// An answer on its way to the UI thread, which alone may touch the reply.
struct Answer {
  // none is the kind posted when a responder is destroyed without resolving or rejecting.
  enum class Kind { value, error, none };
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  Kind kind;
  std::string text;
};

gboolean deliver(gpointer data) {
  // Holding the Answer in a unique_ptr frees it on every path through deliver.
  const std::unique_ptr<Answer> answer(static_cast<Answer*>(data));
  // The page's strings are UTF-8; anything else becomes U+FFFD.
  gchar* text = g_utf8_make_valid(answer->text.data(), static_cast<gssize>(answer->text.size()));
  if (answer->kind == Answer::Kind::error) {
    webkit_script_message_reply_return_error_message(answer->reply, text);
  } else if (answer->kind == Answer::Kind::value) {
    JSCValue* value = jsc_value_new_string(answer->js, text);
    webkit_script_message_reply_return_value(answer->reply, value);
    g_object_unref(value);
  }
  // Kind::none: releasing the reply unanswered makes WebKit resolve the
  // promise with undefined.
  g_free(text);
  // These release the references taken in the ReplyResponder constructor; its destructor does not
  // release them, so they pass to the one Answer it posts.
  webkit_script_message_reply_unref(answer->reply);
  g_object_unref(answer->js);
  return G_SOURCE_REMOVE;
}

// Answers one postMessage() promise, from any thread, by posting the answer
// to the UI thread.
class ReplyResponder final : public Responder {
 public:
  ReplyResponder(WebKitScriptMessageReply* reply, JSCContext* js)
      : reply_(webkit_script_message_reply_ref(reply)), js_(JSC_CONTEXT(g_object_ref(js))) {}
  ReplyResponder(const ReplyResponder&) = delete;
  ReplyResponder& operator=(const ReplyResponder&) = delete;
  ~ReplyResponder() override {
    // exchange reads and sets the flag in one step, so the empty answer goes out only when neither
    // resolve() nor reject() ran.
    if (!answered_.exchange(true)) post(Answer::Kind::none, {});
  }

  // json: the result's JSON text, which the page parses.
  void resolve(std::string json) override { answer(Answer::Kind::value, std::move(json)); }
  void reject(std::string message) override { answer(Answer::Kind::error, std::move(message)); }

 private:
  void answer(Answer::Kind kind, std::string text) {
    if (answered_.exchange(true)) fatal("a page call was answered twice");
    post(kind, std::move(text));
  }
  void post(Answer::Kind kind, std::string text) {
    // g_idle_add_full may be called from any thread; deliver then runs on the default main context
    // and frees the Answer.
    g_idle_add_full(G_PRIORITY_DEFAULT, deliver, new Answer{reply_, js_, kind, std::move(text)},
                    nullptr);
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* js_;
  std::atomic<bool> answered_{false};
};

void run_command(PageBridge& bridge, const nlohmann::json& message,
                 std::unique_ptr<Responder> responder) {
  const auto name = message.find("cmd");
  if (name == message.end() || !name->is_string()) {
    responder->reject("invalid page message: no command name");
    return;
  }
  const auto args = message.find("args");
  // A message without args gets an empty JSON object; args that are present pass on as given,
  // whatever their type.
  Call call{name->get<std::string>(), args == message.end() ? nlohmann::json::object() : *args,
            bridge.app, std::move(responder)};
  // A false return means the handler took no command of this name, so the call is rejected with
  // the not-found text.
  if (!bridge.handler(call, thread_per_task_runner())) {
    call.responder->reject(not_found_text(call.name));
  }
}

void run_window_operation(PageBridge& bridge, const nlohmann::json& message,
                          std::unique_ptr<Responder> responder) {
  const auto op = message.find("op");
  // A missing or non-string op becomes the empty name, which goes through allows() like any other.
  const std::string name = op != message.end() && op->is_string() ? op->get<std::string>() : "";
  // Answered first: closing ends the process, and nothing is left to answer.
  if (WindowControls::allows(name)) {
    responder->resolve("null");
    bridge.window->run(name);
  } else {
    responder->reject("window operation " + name + " is not allowed");
  }
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto& bridge = *static_cast<PageBridge*>(data);
  auto responder = std::make_unique<ReplyResponder>(reply, jsc_value_get_context(value));
  nlohmann::json message;
  if (jsc_value_is_string(value)) {
    gchar* text = jsc_value_to_string(value);
    // With exceptions off, bad JSON parses to a discarded value, which is not an object and so
    // ends in the "invalid page message" rejection.
    message = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    g_free(text);
  }
  const auto kind = message.is_object() ? message.find("kind") : message.end();
  if (kind != message.end() && *kind == "invoke") {
    run_command(bridge, message, std::move(responder));
  } else if (kind != message.end() && *kind == "window") {
    run_window_operation(bridge, message, std::move(responder));
  } else {
    responder->reject("invalid page message");
  }
  return TRUE;  // answered here or later through the responder
}

}  // namespace

Status connect_page_bridge(WebKitUserContentManager* manager, PageBridge& bridge) {
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          manager, kMessageHandlerName, nullptr)) {
    return ChainedError(std::string("cannot register the page message handler ") +
                        kMessageHandlerName);
  }
  const std::string signal =
      std::string("script-message-with-reply-received::") + kMessageHandlerName;
  // The signal detail limits delivery to this handler's messages; bridge is passed by address, so
  // it must outlive the manager.
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), &bridge);
  return success();
}

}  // namespace tarn::host::gtk
