// Handing a verified update package to its installer and ending the program. On Windows the
// package (or the installer inside an archive) is written to a new temporary directory and
// started as a setup program or through msiexec; on Linux an AppImage package replaces the
// running AppImage and is started in its place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "src/updater/available_update.hpp"
#include "src/updater/starter.hpp"

namespace zentik::updater {

struct HandoffEnvironment {
  std::string product_name;  // "Zentik": names the installer's files
  // The user's temporary directory; empty when there is none, and then `temp_dir_problem`
  // says why and a Windows hand-off fails with it rather than write the installer elsewhere.
  std::filesystem::path temp_dir;
  std::string temp_dir_problem{};
  std::optional<std::string> system_root;         // Windows: `SYSTEMROOT`, where msiexec lives
  std::optional<std::filesystem::path> appimage;  // Linux: the AppImage this program runs from
  std::function<void()> before_exit;              // the shell's clean-up before it exits
  // When the start fails and the program carries on: takes back what `before_exit` gave up
  // that a running program needs (the instance lock above all).
  std::function<void()> after_failed_start{};
  std::shared_ptr<Starter> starter;
  // Ends the process with status 0 at once. Only tests give one that returns.
  std::function<void()> exit_process;
};

// The platform's environment: its temporary directory, `SYSTEMROOT`, the running AppImage, the
// system starter, and an exit that runs nothing else (no atexit handlers, no destructors).
[[nodiscard]] HandoffEnvironment system_handoff_environment(
    std::string product_name, std::function<void()> before_exit,
    std::function<void()> after_failed_start = {});

// Starts the installer for the package (verified by the caller) and ends the process with status
// 0. Returns only on failure (or when a test's exit_process returns, then with success).
[[nodiscard]] Result<void> hand_off(const AvailableUpdate& update,
                                    std::span<const std::uint8_t> package,
                                    const HandoffEnvironment& environment);

// The Windows way, written portably so that it is tested everywhere; the Windows build's
// hand_off is this with the ShellExecuteW starter.
[[nodiscard]] Result<void> hand_off_to_windows_installer(const AvailableUpdate& update,
                                                         std::span<const std::uint8_t> package,
                                                         const HandoffEnvironment& environment);

namespace detail {

// A new directory "<product>-<version>-updater-" + 6 random letters and digits in `temp_dir`.
[[nodiscard]] Result<std::filesystem::path> make_updater_dir(const std::filesystem::path& temp_dir,
                                                             std::string_view product_name,
                                                             std::string_view version);

// The message for a ShellExecuteW result that is not success (32 or below). `system_message`
// gives the operating system's text for the codes that are system error codes.
[[nodiscard]] std::string start_failure_message(
    long long code, const std::function<std::string(int)>& system_message);

}  // namespace detail

}  // namespace zentik::updater
