// The command lines that start a Windows installer: a setup program (.exe) or a Windows Installer
// package (.msi, through msiexec), with the install mode's switches, the extra installer
// arguments and the arguments for starting the program again afterwards.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/updater/settings.hpp"
#include "src/updater/starter.hpp"

namespace zentik::updater {

// The installer itself with: the mode's switch, "/UPDATE", then (with relaunch) "/R" unless the
// mode is basicUi, "/ARGS" and the program's arguments, then the extra installer arguments.
[[nodiscard]] Launch setup_program_launch(const std::filesystem::path& installer,
                                          const InstallerSettings& settings);

// msiexec.exe (in `system_root`\System32, or plain "msiexec.exe" when there is no system root)
// with: "/i", the package, the mode's switch, "/promptrestart", the extra installer arguments,
// then (with relaunch) "AUTOLAUNCHAPP=True" and one LAUNCHAPPARGS="..." argument.
[[nodiscard]] Launch windows_installer_launch(const std::filesystem::path& package,
                                              const InstallerSettings& settings,
                                              const std::optional<std::string>& system_root);

// One program argument in the form LAUNCHAPPARGS carries it. msiexec reads a doubled quote in a
// quoted property value as one quote; the installer then starts the program with the value as
// its command line.
[[nodiscard]] std::string escape_launch_app_arg(std::string_view argument);

// One argument quoted by the rules the C runtime and CommandLineToArgvW read a command line
// with: unchanged when it is not empty and has no space, tab, line feed, vertical tab or double
// quote; otherwise in double quotes, with each double quote, and each run of backslashes before
// a double quote or the closing quote, escaped by backslashes.
[[nodiscard]] std::string quote_windows_argument(std::string_view argument);

}  // namespace zentik::updater
