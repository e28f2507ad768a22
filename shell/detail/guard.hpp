// Runs code of callers (hooks, rules, listeners) where no exception may escape: the shell's own
// callers are C callbacks of the platform.
#pragma once

#include <cstdio>
#include <exception>
#include <string>

#include "base/error.hpp"
#include "base/log.hpp"

namespace zentik::shell::detail {

template <class F>
void guard(const char* what, F&& f) noexcept {
  try {
    f();
  } catch (const std::exception& e) {
    log::write_line(std::string(what) + " failed: " + e.what());
  } catch (...) {
    log::write_line(std::string(what) + " failed");
  }
}

template <class F>
[[nodiscard]] Result<void> guard_result(const char* what, F&& f) noexcept {
  try {
    return f();
  } catch (const std::exception& e) {
    return fail(std::string(what) + " failed: " + e.what());
  } catch (...) {
    return fail(std::string(what) + " failed");
  }
}

}  // namespace zentik::shell::detail
