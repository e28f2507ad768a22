/*
 * Resolves the user's cache folder from the environment, falling back to the password database for
 * the home directory, then appends the identifier. It only builds the path; nothing is created on
 * disk.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "src/update/cache_dir.hpp"

namespace zentik::update {
namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::filesystem::path path(value);
  // The XDG rules: a relative value is invalid and ignored.
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> home_dir() {
  if (auto home = absolute_env("HOME")) return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r also returns 0 when no entry matches, leaving found null, so both are tested.
  // pw_dir points into buffer, so it is copied into a path before returning.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return std::nullopt;
  }
  return std::filesystem::path(found->pw_dir);
}

}  // namespace

std::optional<std::filesystem::path> app_cache_dir(std::string_view identifier) {
  if (auto cache = absolute_env("XDG_CACHE_HOME")) return *cache / identifier;
  if (auto home = home_dir()) return *home / ".cache" / identifier;
  return std::nullopt;
}

}  // namespace zentik::update
