/*
 * Runs a function to completion on a new POSIX thread whose stack size is set through thread
 * attributes, and blocks the caller until it ends.
 */
#include "app/stack_thread.h"

#include <pthread.h>

#include <cstring>

namespace tarn {
namespace {

// The argument is the caller's std::function, which stays alive because the caller waits in
// pthread_join.
void* run_work(void* work) {
  (*static_cast<const std::function<void()>*>(work))();
  return nullptr;
}

}  // namespace

Status run_on_new_thread(const char* name, std::size_t stack_size,
                         const std::function<void()>& work) {
  pthread_attr_t attributes;
  if (const int error = pthread_attr_init(&attributes); error != 0) {
    return ChainedError(std::strerror(error));
  }
  // If the system refuses this stack size, no thread is created, and the attributes are destroyed
  // on both paths.
  int error = pthread_attr_setstacksize(&attributes, stack_size);
  pthread_t thread{};
  if (error == 0) {
    error =
        pthread_create(&thread, &attributes, run_work, const_cast<std::function<void()>*>(&work));
  }
  pthread_attr_destroy(&attributes);
  if (error != 0) return ChainedError(std::strerror(error));
  pthread_setname_np(thread, name);  // a name longer than the system allows is simply not set
  pthread_join(thread, nullptr);
  return success();
}

}  // namespace tarn
