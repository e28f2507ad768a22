#include "desktop/login_start.hpp"

#include <utility>

namespace zentik::desktop {

namespace {

Result<void> as_result(StoreResult<void> result) {
  if (!result) return std::unexpected(std::move(result.error().error));
  return {};
}

}  // namespace

LoginStartEntry::LoginStartEntry(std::unique_ptr<AutostartStore> store)
    : store_(std::move(store)) {}

StoreResult<void> LoginStartEntry::enable_at(AutostartRoot root) {
  if (auto written = store_->write(root); !written) return written;
  if (root != AutostartRoot::machine) return {};
  // The user's copy overrides the machine-wide entry, so one the user switched off would keep
  // the new entry from starting.
  auto user = store_->read(AutostartRoot::user);
  if (!user) return std::unexpected(std::move(user.error()));
  if (*user && (*user)->switched_off) return store_->set_switched_off(AutostartRoot::user, false);
  return {};
}

Result<void> LoginStartEntry::enable() {
  auto enabled = enable_at(AutostartRoot::machine);
  if (!enabled && enabled.error().access_denied) enabled = enable_at(AutostartRoot::user);
  return as_result(std::move(enabled));
}

Result<void> LoginStartEntry::disable() {
  auto removed = store_->remove(AutostartRoot::machine);
  if (!removed) {
    if (!removed.error().access_denied) return as_result(std::move(removed));
    if (!store_->user_copy_stops_machine_entry()) {
      return as_result(store_->remove(AutostartRoot::user));
    }
    // Removing only the user's entry would report success while the machine-wide one goes on
    // starting the program; the user's copy switched off is what stops it for this user.
    auto machine = store_->read(AutostartRoot::machine);
    if (!machine) return as_result(std::unexpected(std::move(machine.error())));
    if (*machine && !(*machine)->switched_off) {
      return as_result(store_->set_switched_off(AutostartRoot::user, true));
    }
  }
  return as_result(store_->remove(AutostartRoot::user));
}

Result<bool> LoginStartEntry::is_enabled() {
  auto machine = store_->read(AutostartRoot::machine);
  if (!machine) return std::unexpected(std::move(machine.error().error));
  auto user = store_->read(AutostartRoot::user);
  if (!user) return std::unexpected(std::move(user.error().error));
  if (*user) return !(*user)->switched_off;
  return *machine && !(*machine)->switched_off;
}

}  // namespace zentik::desktop
