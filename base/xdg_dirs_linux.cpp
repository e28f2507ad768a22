/*
 * Each lookup yields an absolute path or nothing, so an unusable value at one step falls through
 * to the next.
 */
#include "base/xdg_dirs_linux.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace zentik::xdg {

namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::filesystem::path path(value);
  // An empty value gives an empty path, which is not absolute, so it counts as unset.
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> home_dir() {
  if (auto home = absolute_env("HOME")) return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry is no error: the call returns 0 and leaves found null.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return std::nullopt;
  }
  // pw_dir points into buffer, so the path must copy it before returning.
  return std::filesystem::path(found->pw_dir);
}

}  // namespace

std::optional<std::filesystem::path> base_dir(const char* variable,
                                              const std::filesystem::path& home_relative) {
  if (auto set = absolute_env(variable)) return set;
  if (auto home = home_dir()) return *home / home_relative;
  return std::nullopt;
}

}  // namespace zentik::xdg
