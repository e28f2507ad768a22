#include <process.h>
#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "src/lib/context_thread.hpp"

namespace zentik::app {

namespace {

unsigned __stdcall run_work(void* data) {
  auto* work = static_cast<std::move_only_function<void()>*>(data);
  try {
    (*work)();
  } catch (...) {
    // Nothing on this thread could take it; an exception may not unwind out of a thread start.
    std::abort();
  }
  return 0;
}

}  // namespace

Result<void> run_on_thread_with_stack(std::size_t stack_bytes,
                                      std::move_only_function<void()> work) {
  // The size is the thread's reserved address space; pages are committed as the stack grows, as
  // for the main thread, instead of all 8 MiB at once.
  if (stack_bytes > UINT_MAX) return fail(std::strerror(EINVAL));
  // _beginthreadex rather than CreateThread: the C runtime sets up its per-thread state for it.
  const std::uintptr_t started =
      ::_beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), run_work, &work,
                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (started == 0) return fail(std::strerror(errno));
  const HANDLE thread = reinterpret_cast<HANDLE>(started);
  const DWORD waited = ::WaitForSingleObject(thread, INFINITE);
  ::CloseHandle(thread);
  // The thread holds `work` by address; it cannot be left running once this frame is gone.
  if (waited != WAIT_OBJECT_0) std::abort();
  return {};
}

}  // namespace zentik::app
