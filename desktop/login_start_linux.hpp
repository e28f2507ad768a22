// Start at login on freedesktop.org desktops, the counterpart of the Run keys: an XDG autostart
// entry "<name>.desktop" in the machine's autostart folder or in the user's. A user's entry of
// the same name overrides the machine's; Hidden=true or X-GNOME-Autostart-enabled=false in it
// is how desktops record that the user switched the entry off.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "desktop/freedesktop/key_file.hpp"
#include "desktop/login_start.hpp"

namespace zentik::desktop {

struct AutostartFolders {
  std::filesystem::path machine;  // the first of $XDG_CONFIG_DIRS (/etc/xdg) + "/autostart"
  std::filesystem::path user;     // $XDG_CONFIG_HOME (~/.config) + "/autostart"
};

[[nodiscard]] Result<AutostartFolders> autostart_folders();

struct XdgAutostartOptions {
  std::string entry_name;              // "Zentik": the file's name without ".desktop", and Name
  std::vector<std::string> arguments;  // {"--autostart"}
  // The program the entry starts; by default $APPIMAGE or the running executable.
  std::function<Result<std::string>()> program_path;
};

class XdgAutostartStore final : public AutostartStore {
 public:
  XdgAutostartStore(Result<AutostartFolders> folders, XdgAutostartOptions options);

  [[nodiscard]] StoreResult<void> write(AutostartRoot root) override;
  [[nodiscard]] StoreResult<void> remove(AutostartRoot root) override;
  [[nodiscard]] StoreResult<std::optional<AutostartCopy>> read(AutostartRoot root) override;
  [[nodiscard]] StoreResult<void> set_switched_off(AutostartRoot root, bool off) override;
  // A user's file of the same name hides the machine's from this user.
  [[nodiscard]] bool user_copy_stops_machine_entry() const override { return true; }

 private:
  [[nodiscard]] StoreResult<std::filesystem::path> file(AutostartRoot root) const;
  [[nodiscard]] StoreResult<std::string> entry_text() const;

  Result<AutostartFolders> folders_;
  XdgAutostartOptions options_;
};

namespace detail {
// The autostart entry that starts `program` with `arguments`, the path quoted as the Desktop
// Entry Specification requires.
[[nodiscard]] std::string autostart_entry(std::string_view name, std::string_view program,
                                          const std::vector<std::string>& arguments);
// Hidden=true or X-GNOME-Autostart-enabled=false. A value that is no boolean counts as unset,
// as desktops read it.
[[nodiscard]] bool is_switched_off(const freedesktop::KeyFile& entry);
}  // namespace detail

}  // namespace zentik::desktop
