/*
 * Makes the running program the current user's handler for a link scheme, which takes two files: a
 * desktop entry that says how to start the program, and the line in mimeapps.list that names this
 * entry as the default. Registering writes the entry first and then the list, so the list is not
 * pointed at an entry that could not be written. The query wants both to match, and unregistering
 * takes out the entry and then its name in the list. The files are read afresh on every call, so
 * changes by other programs are seen.
 */
#include "desktop/link_scheme_linux.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "desktop/freedesktop/base_dirs.hpp"
#include "desktop/freedesktop/exec_line.hpp"
#include "desktop/freedesktop/files.hpp"
#include "desktop/freedesktop/key_file.hpp"

// POSIX leaves it to the program to declare this variable; posix_spawn below hands it on as the
// child's environment.
extern char** environ;

namespace zentik::desktop {

namespace {

namespace fd = freedesktop;

constexpr std::string_view kEntryGroup = "Desktop Entry";
constexpr std::string_view kDefaultsGroup = "Default Applications";

// Both the entry's file name and its name in mimeapps.list: "zentik" gives "zentik.desktop". The
// scheme goes into a path unchecked here; LinkSchemeRegistry lets only names through that pass
// is_valid_scheme, which rules out "/".
std::string desktop_id(std::string_view scheme) {
  return std::string(scheme) + ".desktop";
}
std::string handler_type(std::string_view scheme) {
  return "x-scheme-handler/" + std::string(scheme);
}

// The Exec value the entry holds for `program`, before the file's string escaping.
std::string link_exec_line(std::string_view program) {
  // Used both to write the entry and to check it in is_registered, so the two agree on quoting and
  // on the "%u" that stands for the link.
  return fd::exec_line(program, {}, "%u");
}

std::optional<std::string> find_in_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest = path;
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    // Empty and relative entries would depend on the current folder, so they are skipped: of
    // "/usr/bin::bin" only "/usr/bin" is searched.
    if (!dir.starts_with('/')) continue;
    std::string candidate = std::string(dir) + "/" + std::string(name);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// Best effort: the registration stands without the cache, so every failure here is dropped.
void refresh_desktop_database(const std::filesystem::path& applications) {
  const auto tool = find_in_path("update-desktop-database");
  if (!tool) return;
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return;
  // All three standard streams go to /dev/null, so the tool can neither read the program's input
  // nor write into its output.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // argv wants pointers to mutable characters, so these strings own the text and must live until
  // posix_spawn has returned.
  std::string program = *tool;
  std::string quiet = "-q";
  std::string folder = applications.string();
  char* argv[] = {program.data(), quiet.data(), folder.data(), nullptr};
  pid_t pid = 0;
  // posix_spawn returns the error number itself instead of setting errno, and 0 means the child
  // exists.
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) == 0) {
    int status = 0;
    // Waits until the tool is done, which also reaps the child so that no zombie is left. A signal
    // only repeats the wait, and the exit status is not looked at.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  posix_spawn_file_actions_destroy(&actions);
}

// The text of the mimeapps.list with `desktop_id` as the only default handler of `type`.
std::string with_default_handler(std::string_view text, std::string_view type,
                                 std::string_view id) {
  auto file = fd::KeyFile::parse(text);
  // This replaces the whole handler list of the type, not just its first element. From empty text
  // and the scheme "zentik" comes "[Default Applications]", then
  // "x-scheme-handler/zentik=zentik.desktop".
  file.set_string(kDefaultsGroup, type, id);
  return file.to_string();
}

}  // namespace

Result<XdgSchemePlaces> user_scheme_places() {
  auto data = fd::data_home();
  if (!data) return std::unexpected(std::move(data.error()));
  auto config = fd::config_home();
  if (!config) return std::unexpected(std::move(config.error()));
  return XdgSchemePlaces{*data / "applications", *config / "mimeapps.list"};
}

std::unique_ptr<SchemeRegistrar> make_user_scheme_registrar(std::string_view product_name,
                                                            std::string_view /*identifier*/) {
  // A failure to find the folders does not stop construction: the registrar keeps it and returns
  // it from each operation. The program path is passed as a function, so it is looked up when
  // needed and not once at the start.
  return std::make_unique<XdgSchemeRegistrar>(
      user_scheme_places(), XdgSchemeOptions{.app_name = std::string(product_name),
                                             .program_path = fd::running_program_path,
                                             .refresh_database = true});
}

namespace detail {

std::string scheme_desktop_entry(std::string_view app_name, std::string_view program,
                                 std::string_view scheme) {
  // Built from nothing in a fixed order, so equal arguments give equal text; register_scheme
  // relies on that when it compares the entry with the file on disk.
  fd::KeyFile entry;
  entry.set_string(kEntryGroup, "Type", "Application");
  entry.set_string(kEntryGroup, "Name", app_name);
  entry.set_string(kEntryGroup, "Exec", link_exec_line(program));
  // MimeType is a list, hence the closing ";", and the value is passed in its raw form:
  // "x-scheme-handler/zentik;".
  entry.set_raw(kEntryGroup, "MimeType", handler_type(scheme) + ";");
  // A handler for links, not something to start from the menu.
  entry.set_string(kEntryGroup, "NoDisplay", "true");
  return entry.to_string();
}

}  // namespace detail

XdgSchemeRegistrar::XdgSchemeRegistrar(Result<XdgSchemePlaces> places, XdgSchemeOptions options)
    : places_(std::move(places)), options_(std::move(options)) {}

Result<void> XdgSchemeRegistrar::register_scheme(std::string_view scheme) {
  if (!places_) return std::unexpected(places_.error());
  auto program = options_.program_path();
  if (!program) return std::unexpected(std::move(program.error()));

  bool changed = false;
  const auto entry_path = places_->applications / desktop_id(scheme);
  const std::string entry = detail::scheme_desktop_entry(options_.app_name, *program, scheme);
  auto old_entry = fd::read_file_if_present(entry_path);
  // An entry that cannot be read counts as different and is replaced, since nothing in it needs
  // keeping. A missing one is nullopt, which is unequal to any text.
  if (!old_entry || *old_entry != entry) {
    if (auto written = fd::replace_file(entry_path, entry); !written) {
      return std::unexpected(written.error().to_error());
    }
    changed = true;
  }

  // A list we cannot read is not overwritten: it holds the user's other choices.
  auto list = fd::read_file_if_present(places_->mimeapps_list);
  if (!list) return std::unexpected(list.error().to_error());
  const std::string old_text = list->value_or("");
  const std::string new_text =
      with_default_handler(old_text, handler_type(scheme), desktop_id(scheme));
  // When the list already says the right thing it is not written again, so repeated registration
  // leaves the file alone. A list without a final line feed does differ, because to_string adds
  // one.
  if (!list->has_value() || new_text != old_text) {
    if (auto written = fd::replace_file(places_->mimeapps_list, new_text); !written) {
      return std::unexpected(written.error().to_error());
    }
  }

  // The tool's cache is built from the desktop entries, so a change to mimeapps.list alone does
  // not call for it.
  if (changed && options_.refresh_database) refresh_desktop_database(places_->applications);
  return {};
}

// Goes from the list to the entry to the program and stops at the first mismatch. Something
// missing or different gives false; a file that cannot be read or a value that cannot be decoded
// gives an error.
Result<bool> XdgSchemeRegistrar::is_registered(std::string_view scheme) {
  if (!places_) return std::unexpected(places_.error());

  auto list = fd::read_file_if_present(places_->mimeapps_list);
  if (!list) return std::unexpected(list.error().to_error());
  if (!list->has_value()) return false;
  auto handlers = fd::KeyFile::parse(**list).list_value(kDefaultsGroup, handler_type(scheme));
  if (!handlers) {
    return fail(places_->mimeapps_list.string() + ": " + handlers.error().message);
  }
  // Only the first handler is the default: with "other.desktop;zentik.desktop;" the scheme
  // "zentik" counts as not registered.
  if (!handlers->has_value() || (*handlers)->empty() ||
      (*handlers)->front() != desktop_id(scheme)) {
    return false;
  }

  const auto entry_path = places_->applications / desktop_id(scheme);
  auto entry = fd::read_file_if_present(entry_path);
  if (!entry) return std::unexpected(entry.error().to_error());
  if (!entry->has_value()) return false;
  auto exec = fd::KeyFile::parse(**entry).string_value(kEntryGroup, "Exec");
  if (!exec) return fail(entry_path.string() + ": " + exec.error().message);
  if (!exec->has_value()) return false;

  auto program = options_.program_path();
  if (!program) return std::unexpected(std::move(program.error()));
  // string_value has undone the file's escaping, so both sides are plain Exec lines. A program
  // that has moved since it registered no longer matches, and the answer is false.
  return **exec == link_exec_line(*program);
}

Result<void> XdgSchemeRegistrar::unregister(std::string_view scheme) {
  if (!places_) return std::unexpected(places_.error());

  const auto entry_path = places_->applications / desktop_id(scheme);
  // Read before the removal to know whether there was an entry at all, which decides on the
  // refresh at the end. If it cannot be read, nothing is removed.
  auto entry = fd::read_file_if_present(entry_path);
  if (!entry) return std::unexpected(entry.error().to_error());
  if (auto removed = fd::remove_file(entry_path); !removed) {
    return std::unexpected(removed.error().to_error());
  }

  auto list = fd::read_file_if_present(places_->mimeapps_list);
  if (!list) return std::unexpected(list.error().to_error());
  if (list->has_value()) {
    auto file = fd::KeyFile::parse(**list);
    const std::string type = handler_type(scheme);
    auto handlers = file.list_value(kDefaultsGroup, type);
    if (!handlers) {
      return fail(places_->mimeapps_list.string() + ": " + handlers.error().message);
    }
    // Only our own name goes; a handler the user chose since stays theirs.
    if (handlers->has_value() && std::erase(**handlers, desktop_id(scheme)) > 0) {
      if ((*handlers)->empty()) {
        // With no handler left the key goes too, instead of staying behind with an empty value.
        file.remove(kDefaultsGroup, type);
      } else {
        std::string raw;
        // list_value decoded the names, so each is escaped again and gets its separator:
        // "a.desktop;zentik.desktop;b.desktop" becomes "a.desktop;b.desktop;", with the order
        // kept.
        for (const std::string& id : **handlers) raw += fd::escape_value(id) + ";";
        file.set_raw(kDefaultsGroup, type, raw);
      }
      if (auto written = fd::replace_file(places_->mimeapps_list, file.to_string()); !written) {
        return std::unexpected(written.error().to_error());
      }
    }
  }

  if (entry->has_value() && options_.refresh_database) {
    refresh_desktop_database(places_->applications);
  }
  return {};
}

}  // namespace zentik::desktop
