/*
 * Finds base directories and the program's own path from environment variables, with system
 * sources or fixed defaults behind them. data_home and config_home share setting_or_home, which
 * needs the home folder only when the specific variable gives no absolute path. The environment is
 * read afresh on each call and nothing is cached. The folders are only named: their existence is
 * not checked, nor are they created.
 */
#include "desktop/freedesktop/base_dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace zentik::desktop::freedesktop {

namespace {

std::optional<std::string> absolute_setting(const char* name) {
  const char* value = std::getenv(name);
  // An empty value fails this test too, since its first character is the terminating null.
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::string(value);
}

Result<std::filesystem::path> home() {
  if (auto home = absolute_setting("HOME")) return std::filesystem::path(*home);
  // Without $HOME (a service, a cleared environment) the password database still knows.
  if (const passwd* entry = ::getpwuid(::getuid());
      entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/') {
    // The entry sits in storage that the C library owns and may overwrite on a later lookup;
    // building the path copies the text.
    return std::filesystem::path(entry->pw_dir);
  }
  return fail("the home folder is unknown: $HOME is not set");
}

Result<std::filesystem::path> setting_or_home(const char* name, const char* below_home) {
  if (auto value = absolute_setting(name)) return std::filesystem::path(*value);
  auto dir = home();
  if (!dir) return dir;
  return *dir / below_home;
}

}  // namespace

Result<std::filesystem::path> data_home() {
  return setting_or_home("XDG_DATA_HOME", ".local/share");
}

Result<std::filesystem::path> config_home() {
  return setting_or_home("XDG_CONFIG_HOME", ".config");
}

std::vector<std::filesystem::path> config_dirs() {
  std::vector<std::filesystem::path> dirs;
  if (const char* value = std::getenv("XDG_CONFIG_DIRS")) {
    std::string_view rest = value;
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      // Without a further colon the count is npos, and substr then takes all that remains.
      const std::string_view dir = rest.substr(0, colon);
      // Empty and relative entries are dropped one by one: "/a:rel::/b" yields /a and /b. The
      // default below applies only if no entry is left.
      if (dir.starts_with('/')) dirs.emplace_back(dir);
      rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
  }
  if (dirs.empty()) dirs.emplace_back("/etc/xdg");
  return dirs;
}

Result<std::string> running_program_path() {
  std::error_code ec;
  // On Linux this link leads to the file of the running process, whatever name it was started by.
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("could not determine the program's path: " + ec.message());
  auto variable = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  return detail::choose_program_path(executable.string(), variable("APPIMAGE"), variable("APPDIR"));
}

namespace detail {

std::string choose_program_path(const std::string& executable,
                                const std::optional<std::string>& appimage,
                                const std::optional<std::string>& appdir) {
  if (!appimage || !appdir || !appimage->starts_with('/') || !appdir->starts_with('/')) {
    return executable;
  }
  // Trailing slashes are cut so that exactly one can be added for the comparison. With it, a mount
  // at /tmp/m matches /tmp/m/bin/app but not /tmp/mx/bin/app.
  std::string mount = *appdir;
  while (mount.size() > 1 && mount.back() == '/') mount.pop_back();
  // A mount of "/" would contain every absolute path and so prove nothing; it counts as no mount.
  if (mount.size() <= 1 || !executable.starts_with(mount + "/")) return executable;
  return *appimage;
}

}  // namespace detail

}  // namespace zentik::desktop::freedesktop
