/*
 * Starts the installer. The command handler is set on a host builder, and the application context
 * is built on a helper thread with a large stack. The application is then built and its event loop
 * takes over the main thread. A start-up failure ends the process with a message on standard
 * error.
 */
#include "app/run_installer.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/app_config.h"
#include "app/stack_thread.h"
#include "core/commands.h"

namespace tarn {
namespace {

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

// _Exit skips exit handlers and static destructors, so the message is flushed by hand first.
[[noreturn]] void fail_start(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(EXIT_FAILURE);
}

}  // namespace

void run_installer() {
  run_installer(nullptr);
}

void run_installer(const std::function<void(host::Application&)>& before_run) {
  host::HostBuilder builder;
  builder.handler = dispatch_command;

  std::optional<host::AppContext> context;
  // The helper thread is joined before this call returns, so `context` holds a value whenever the
  // call succeeds.
  const Status context_built = run_on_new_thread("build-context", kContextStackSize,
                                                 [&context] { context = build_app_context(); });
  if (!context_built) fail_start("unable to create thread with 8MiB stack");

  Result<std::unique_ptr<host::Application>> application =
      host::build_application(std::move(builder), std::move(*context));
  if (!application) {
    fail_start("error while running installer: " + application.error().chain_text());
  }
  if (before_run) before_run(**application);
  (*application)->run();
  std::_Exit(0);  // not reached: run() ends the process itself
}

}  // namespace tarn
