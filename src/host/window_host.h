// A host with a window: builds the application's window from an AppContext,
// serves the embedded page to it, carries page calls to the command handler
// and runs the window system's event loop. Each window backend (host/gtk/…)
// implements this header; the build picks one.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/error.h"
#include "host/app_context.h"
#include "host/host.h"

namespace tarn::host {

// The host's settings before the application is built. The default handles
// no command: every page call is answered with not_found_text().
struct HostBuilder {
  CommandHandler handler = [](Call&, TaskRunner&) { return false; };
};

// The built application: its window exists and shows its start page.
class Application {
 public:
  virtual ~Application() = default;

  // Takes over the calling thread, which must be the main thread, with the
  // window system's event loop. When the window closes the process ends with
  // exit code 0 at once, whatever tasks still run; never returns.
  [[noreturn]] virtual void run() = 0;

  // Test support: runs `body` as the body of an async JavaScript function in
  // the page and passes its awaited result as JSON text (ok) or the error's
  // text (not ok) to `done` on the UI thread. Callable from any thread. The
  // installer itself never calls it, so no page or user can reach it.
  using ScriptDone = std::function<void(bool ok, std::string text)>;
  virtual void run_page_script(std::string body, ScriptDone done) = 0;
};

// Builds the application: the windows of the context, each showing its start
// page. The error explains what could not be set up; nothing of the
// application is left on screen then.
Result<std::unique_ptr<Application>> build_application(HostBuilder builder, AppContext context);

}  // namespace tarn::host
