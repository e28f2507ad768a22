/*
 * Runs the work on a POSIX thread sized through an attribute object and joins it before returning.
 * The thread receives only the address of the `work` parameter, so this frame has to outlast the
 * thread, and the join sees to that.
 */
#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "src/lib/context_thread.hpp"

namespace zentik::app {

namespace {

void* run_work(void* data) {
  auto* work = static_cast<std::move_only_function<void()>*>(data);
  try {
    (*work)();
  } catch (...) {
    // Nothing on this thread could take it; an exception may not unwind out of a thread start.
    std::abort();
  }
  return nullptr;
}

}  // namespace

Result<void> run_on_thread_with_stack(std::size_t stack_bytes,
                                      std::move_only_function<void()> work) {
  pthread_attr_t attributes;
  // The pthread calls return their error number instead of setting errno, so `error` goes straight
  // to strerror.
  if (int error = pthread_attr_init(&attributes); error != 0) return fail(std::strerror(error));
  // Declared only after the init has succeeded, so the attributes are destroyed on every later
  // return.
  const std::unique_ptr<pthread_attr_t, int (*)(pthread_attr_t*)> destroy(&attributes,
                                                                          pthread_attr_destroy);
  if (int error = pthread_attr_setstacksize(&attributes, stack_bytes); error != 0) {
    return fail(std::strerror(error));
  }
  pthread_t thread{};
  if (int error = pthread_create(&thread, &attributes, run_work, &work); error != 0) {
    return fail(std::strerror(error));
  }
  if (int error = pthread_join(thread, nullptr); error != 0) return fail(std::strerror(error));
  return {};
}

}  // namespace zentik::app
