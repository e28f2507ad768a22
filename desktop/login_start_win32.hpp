// Start at login on Windows: a value under the Run key of the machine or of the user, and its
// approval value under Explorer's StartupApproved\Run, where Windows' startup-apps settings
// record that the user switched the entry off.
#pragma once

#include <windows.h>

#include <array>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "desktop/login_start.hpp"
#include "desktop/win32/registry.hpp"

namespace zentik::desktop {

struct RunKeyOptions {
  std::string entry_name;              // "Zentik": the name of both values
  std::vector<std::string> arguments;  // {"--autostart"}
  // The program the entry starts; by default the running program file as the system names it.
  std::function<Result<std::wstring>()> program_path;
  const win32::RegistryAccess* registry = &win32::system_registry();
};

class RunKeyAutostartStore final : public AutostartStore {
 public:
  explicit RunKeyAutostartStore(RunKeyOptions options);

  // The Run value, and the approval value where the root has an approval key.
  [[nodiscard]] StoreResult<void> write(AutostartRoot root) override;
  // The Run value only: the approval value is Windows' record of the user's choice.
  [[nodiscard]] StoreResult<void> remove(AutostartRoot root) override;
  // A copy exists where the root has the Run value. Either root's approval value switching the
  // entry off counts for both, so an entry runs only while neither root has it switched off.
  [[nodiscard]] StoreResult<std::optional<AutostartCopy>> read(AutostartRoot root) override;
  // The approval value alone records it; no Run value is written for it.
  [[nodiscard]] StoreResult<void> set_switched_off(AutostartRoot root, bool off) override;
  // Windows' startup-apps settings record a switch-off as an approval value beside the Run
  // value, under the same root, and never delete the Run value; a user cannot write the
  // machine's. So a machine-wide entry is not this user's to stop, and `disable` leaves it.
  [[nodiscard]] bool user_copy_stops_machine_entry() const override { return false; }

 private:
  [[nodiscard]] StoreResult<bool> switched_off_at(HKEY root);

  RunKeyOptions options_;
};

namespace detail {
inline constexpr std::wstring_view kRunKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::wstring_view kApprovalKey =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
// Switched on: 02 00 00 00 and eight zero bytes.
inline constexpr std::array<BYTE, 12> kApprovedOn = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// The Run value's command line: the program quoted, then the arguments.
[[nodiscard]] std::wstring run_command(std::wstring_view program,
                                       const std::vector<std::string>& arguments);
// Switched off: at least 8 bytes, and one of the last 8 is not zero.
[[nodiscard]] bool approval_switched_off(std::span<const BYTE> value);
}  // namespace detail

}  // namespace zentik::desktop
