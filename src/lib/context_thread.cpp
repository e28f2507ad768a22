/*
 * Runs the caller's build function on a separate thread and hands back the finished context, or
 * ends the process. The result and any failure text come back through locals that the thread fills
 * while the caller waits.
 */
#include "src/lib/context_thread.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include "base/log.hpp"

namespace zentik::app {

namespace {

[[noreturn]] void end_with(std::string line, int status) {
  log::write_line(line);
  std::exit(status);
}

}  // namespace

bridge::AppContext build_context_on_thread(
    const std::function<Result<bridge::AppContext>()>& build) {
  std::optional<Result<bridge::AppContext>> built;
  std::string panic;
  auto ran = run_on_thread_with_stack(kContextThreadStackBytes, [&] {
    try {
      built.emplace(build());
    } catch (const std::exception& e) {
      panic = e.what();
    } catch (...) {
      panic = "unknown exception";
    }
  });
  if (!ran) end_with(std::string(kCannotCreateContextThread) + ": " + ran.error().message, 1);
  // After a throw `built` is empty and `panic` is already set; an error that `build` returned has
  // its text taken here.
  if (built && !*built) panic = built->error().message;
  if (!built || !*built) end_with(std::string(kContextPanicked) + ": " + panic, 101);
  return *std::move(*built);
}

}  // namespace zentik::app
