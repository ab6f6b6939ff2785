// A short-lived thread with a stack of a given size, for work that needs more
// stack than the platform gives a thread by default.
#pragma once

#include <cstddef>
#include <functional>

#include "core/error.h"

namespace tarn {

// Runs `work` on a new thread named `name` with a stack of `stack_size`
// bytes and waits for it to end. Fails when the thread cannot be created.
Status run_on_new_thread(const char* name, std::size_t stack_size,
                         const std::function<void()>& work);

}  // namespace tarn
