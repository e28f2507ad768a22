/*
 * Keeps the autostart entry as a desktop file in the machine's or the user's autostart folder and
 * reads the user's on/off choice back from it. Each operation first resolves the root to a file
 * path, then replaces, removes or parses that file. Both writers take a new entry's text from the
 * same helper, and switching edits the parsed file so that its other keys survive. Which root to
 * use, and how the two copies combine, is left to LoginStartEntry.
 */
#include "desktop/login_start_linux.hpp"

#include <utility>

#include "desktop/freedesktop/base_dirs.hpp"
#include "desktop/freedesktop/exec_line.hpp"
#include "desktop/freedesktop/files.hpp"

namespace zentik::desktop {

namespace {

namespace fd = freedesktop;

constexpr std::string_view kEntryGroup = "Desktop Entry";
constexpr std::string_view kHidden = "Hidden";
constexpr std::string_view kGnomeEnabled = "X-GNOME-Autostart-enabled";

// The access_denied flag has to survive the conversion: LoginStartEntry turns from the machine's
// root to the user's on that flag alone.
StoreError store_error(const fd::FileError& error) {
  return StoreError{error.to_error(), error.access_denied()};
}

// A key that is absent or holds no boolean matches neither true nor false, so it never counts as a
// switch.
bool bool_is(const fd::KeyFile& entry, std::string_view key, bool expected) {
  auto value = entry.bool_value(kEntryGroup, key);
  return value && value->has_value() && **value == expected;
}

}  // namespace

// Without a user config home there is no result at all, not even the machine's folder. front()
// relies on config_dirs returning at least one folder.
Result<AutostartFolders> autostart_folders() {
  auto user = fd::config_home();
  if (!user) return std::unexpected(std::move(user.error()));
  return AutostartFolders{fd::config_dirs().front() / "autostart", *user / "autostart"};
}

// A failed folder lookup is not reported here; the store keeps it and returns it from each
// operation.
std::unique_ptr<AutostartStore> make_autostart_store(std::string entry_name,
                                                     std::vector<std::string> arguments) {
  return std::make_unique<XdgAutostartStore>(
      autostart_folders(), XdgAutostartOptions{.entry_name = std::move(entry_name),
                                               .arguments = std::move(arguments),
                                               .program_path = fd::running_program_path});
}

namespace detail {

std::string autostart_entry(std::string_view name, std::string_view program,
                            const std::vector<std::string>& arguments) {
  fd::KeyFile entry;
  entry.set_string(kEntryGroup, "Type", "Application");
  entry.set_string(kEntryGroup, "Name", name);
  // Quoted: an unquoted path with a space would start the file named by its first word, which
  // anyone able to write there could plant.
  entry.set_string(kEntryGroup, "Exec", fd::exec_line(program, arguments));
  return entry.to_string();
}

// Either key is enough. An entry fresh from autostart_entry has neither and so counts as switched
// on.
bool is_switched_off(const fd::KeyFile& entry) {
  return bool_is(entry, kHidden, true) || bool_is(entry, kGnomeEnabled, false);
}

}  // namespace detail

XdgAutostartStore::XdgAutostartStore(Result<AutostartFolders> folders, XdgAutostartOptions options)
    : folders_(std::move(folders)), options_(std::move(options)) {}

// The stored error is copied, not moved, because later calls need it again. Its access_denied
// stays false, so it does not send enable to the user's root.
StoreResult<std::filesystem::path> XdgAutostartStore::file(AutostartRoot root) const {
  if (!folders_) return std::unexpected(StoreError{folders_.error()});
  const auto& folder = root == AutostartRoot::machine ? folders_->machine : folders_->user;
  return folder / (options_.entry_name + ".desktop");
}

StoreResult<std::string> XdgAutostartStore::entry_text() const {
  auto program = options_.program_path();
  if (!program) return std::unexpected(StoreError{std::move(program.error())});
  return detail::autostart_entry(options_.entry_name, *program, options_.arguments);
}

// The whole file is replaced by text without Hidden or X-GNOME-Autostart-enabled, which is how an
// earlier switch-off is cleared. Path and text are both ready before the file is touched.
StoreResult<void> XdgAutostartStore::write(AutostartRoot root) {
  auto path = file(root);
  if (!path) return std::unexpected(std::move(path.error()));
  auto text = entry_text();
  if (!text) return std::unexpected(std::move(text.error()));
  if (auto written = fd::replace_file(*path, *text); !written) {
    return std::unexpected(store_error(written.error()));
  }
  return {};
}

StoreResult<void> XdgAutostartStore::remove(AutostartRoot root) {
  auto path = file(root);
  if (!path) return std::unexpected(std::move(path.error()));
  if (auto removed = fd::remove_file(*path); !removed) {
    return std::unexpected(store_error(removed.error()));
  }
  return {};
}

StoreResult<std::optional<AutostartCopy>> XdgAutostartStore::read(AutostartRoot root) {
  auto path = file(root);
  if (!path) return std::unexpected(std::move(path.error()));
  auto text = fd::read_file_if_present(*path);
  if (!text) return std::unexpected(store_error(text.error()));
  // No file is an answer, not an error: the empty optional tells the caller this root has no copy,
  // as distinct from one switched off.
  if (!text->has_value()) return std::optional<AutostartCopy>{};
  return AutostartCopy{.switched_off = detail::is_switched_off(fd::KeyFile::parse(**text))};
}

StoreResult<void> XdgAutostartStore::set_switched_off(AutostartRoot root, bool off) {
  auto path = file(root);
  if (!path) return std::unexpected(std::move(path.error()));
  auto text = fd::read_file_if_present(*path);
  if (!text) return std::unexpected(store_error(text.error()));
  if (!text->has_value()) {
    // The user's file hides the machine's, so it must be a complete entry and not just the switch.
    auto fresh = entry_text();
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    *text = std::move(*fresh);
  }
  auto entry = fd::KeyFile::parse(**text);
  if (off) {
    // Hidden alone is enough to switch off, so X-GNOME-Autostart-enabled keeps its value.
    entry.set_string(kEntryGroup, kHidden, "true");
  } else {
    // Only the switches go; whatever else the user's copy holds stays theirs.
    if (bool_is(entry, kHidden, true)) entry.set_string(kEntryGroup, kHidden, "false");
    // Both switches need turning: with Hidden=true and X-GNOME-Autostart-enabled=false, resetting
    // only one would leave is_switched_off true. A key that was not set is not added.
    if (bool_is(entry, kGnomeEnabled, false)) entry.set_string(kEntryGroup, kGnomeEnabled, "true");
  }
  if (auto written = fd::replace_file(*path, entry.to_string()); !written) {
    return std::unexpected(store_error(written.error()));
  }
  return {};
}

}  // namespace zentik::desktop
