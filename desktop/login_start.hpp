// Start at login: an entry that has the session start the program with "--autostart". The
// entry goes machine-wide when that is allowed and to the current user otherwise; the user can
// switch an entry off in the desktop's own settings, which the program honours and, when asked
// to enable, undoes.
//
// The rules live here; where an entry is kept is the platform's `AutostartStore`: the Run keys
// and their approval values on Windows, the autostart folders on Linux
// (login_start_linux.hpp). Nothing is cached: every question reads the entries anew.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "shell/extension.hpp"

namespace zentik::desktop {

enum class AutostartRoot { machine, user };

struct StoreError {
  Error error;
  // The root is there but not ours to change. Only this sends an entry to the user's root.
  bool access_denied = false;
};

template <class T>
using StoreResult = std::expected<T, StoreError>;

// The entry as one root holds it.
struct AutostartCopy {
  bool switched_off = false;  // by the user, in the desktop's settings
};

class AutostartStore {
 public:
  virtual ~AutostartStore() = default;
  // Writes the entry at `root`, switched on, in place of what is there.
  [[nodiscard]] virtual StoreResult<void> write(AutostartRoot root) = 0;
  // Success also when there is no entry.
  [[nodiscard]] virtual StoreResult<void> remove(AutostartRoot root) = 0;
  [[nodiscard]] virtual StoreResult<std::optional<AutostartCopy>> read(AutostartRoot root) = 0;
  // Switches the copy at `root` on or off and keeps the rest of it; where there is none, the
  // entry is written first.
  [[nodiscard]] virtual StoreResult<void> set_switched_off(AutostartRoot root, bool off) = 0;
  // Whether the user's copy switched off stops a machine-wide entry for this user, as a user's
  // autostart file of the same name does on Linux. On Windows it does not: the session reads
  // each root's Run values with that root's own approval values.
  [[nodiscard]] virtual bool user_copy_stops_machine_entry() const = 0;
};

// This platform's store for the entry `entry_name` that starts the running program with
// `arguments`.
[[nodiscard]] std::unique_ptr<AutostartStore> make_autostart_store(
    std::string entry_name, std::vector<std::string> arguments);

class LoginStartEntry final : public shell::Extension {
 public:
  explicit LoginStartEntry(std::unique_ptr<AutostartStore> store);

  std::string_view name() const override { return "autostart"; }

  // Machine-wide, or for the user when the machine's root refuses for lack of permission; the
  // entry ends switched on even where the user had switched it off.
  [[nodiscard]] Result<void> enable();
  // Removes the machine-wide entry where allowed and the user's. A machine-wide entry that
  // cannot be removed is switched off for this user instead, where the platform lets a user's
  // copy stop it (Linux); on Windows it stays, and `is_enabled` goes on to say so.
  [[nodiscard]] Result<void> disable();
  // An entry exists and is not switched off; the user's copy overrides the machine-wide one.
  [[nodiscard]] Result<bool> is_enabled();

 private:
  [[nodiscard]] StoreResult<void> enable_at(AutostartRoot root);

  std::unique_ptr<AutostartStore> store_;
};

}  // namespace zentik::desktop
