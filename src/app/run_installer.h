// The process's start-up sequence.
#pragma once

#include <functional>

#include "host/window_host.h"

namespace tarn {

// Creates the host with the command handler, builds the application context
// on a thread with an 8 MiB stack, builds the application and hands the main
// thread to the host's event loop. Never returns: the process ends with exit
// code 0 when the window closes, or with a failure status and a message on
// standard error when start-up fails.
[[noreturn]] void run_installer();

// The same, calling `before_run` on the main thread with the built
// application just before the event loop starts. For test programs.
[[noreturn]] void run_installer(const std::function<void(host::Application&)>& before_run);

}  // namespace tarn
