// The application context is built on a short-lived thread of its own with a large stack, the
// same on every platform: the main thread's stack is 1 MiB on Windows, which building the
// context must not depend on.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "base/error.hpp"
#include "bridge/context.hpp"

namespace zentik::app {

inline constexpr std::size_t kContextThreadStackBytes = 8 * 1024 * 1024;

inline constexpr std::string_view kCannotCreateContextThread =
    "unable to create thread with 8MiB stack";
inline constexpr std::string_view kContextPanicked =
    "the generated context panicked during creation";

// Runs `work` on a new thread whose stack is `stack_bytes` and waits for the thread to end. Fails
// with the system's reason, without running `work`, when no such thread can be created. An
// exception that leaves `work` ends the process (it has no caller to go to on that thread).
[[nodiscard]] Result<void> run_on_thread_with_stack(std::size_t stack_bytes,
                                                    std::move_only_function<void()> work);

// Builds the context with `build` on a thread with an 8 MiB stack. When the thread cannot be
// created the process ends with "unable to create thread with 8MiB stack: <reason>"; when
// building fails or throws it ends with status 101 after one line saying that the generated
// context panicked during creation.
[[nodiscard]] bridge::AppContext build_context_on_thread(
    const std::function<Result<bridge::AppContext>()>& build);

}  // namespace zentik::app
