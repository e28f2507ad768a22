// The log on freedesktop.org systems: state kept between runs that is not worth a backup, which
// is what the XDG state folder holds ($XDG_STATE_HOME, else ~/.local/state).
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "base/log.hpp"

namespace zentik::log {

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
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return std::nullopt;
  }
  return std::filesystem::path(found->pw_dir);
}

}  // namespace

Result<std::filesystem::path> default_file(std::string_view identifier) {
  if (auto state = absolute_env("XDG_STATE_HOME")) return *state / identifier / "zentik.log";
  if (auto home = home_dir()) return *home / ".local" / "state" / identifier / "zentik.log";
  return fail("the user has no home folder");
}

}  // namespace zentik::log
