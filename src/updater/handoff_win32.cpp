#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "base/utf16_win32.hpp"
#include "src/updater/handoff.hpp"

namespace zentik::updater {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> environment_variable(const wchar_t* name) {
  std::wstring value(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) return std::nullopt;
    // Too small: the length asked for counts the terminating null.
    if (length >= value.size()) {
      value.resize(length);
      continue;
    }
    value.resize(length);
    return utf16::to_utf8(value);
  }
}

}  // namespace

HandoffEnvironment system_handoff_environment(std::string product_name,
                                              std::function<void()> before_exit,
                                              std::function<void()> after_failed_start) {
  // The folder GetTempPathW names (TMP, TEMP, the user's profile, the Windows folder), which
  // must exist: when it is gone the hand-off fails with the reason. Any other folder, the
  // working directory above all, could be one where others may plant or swap the installer.
  std::error_code error;
  auto temp_dir = fs::temp_directory_path(error);
  return HandoffEnvironment{
      .product_name = std::move(product_name),
      .temp_dir = error ? fs::path() : std::move(temp_dir),
      .temp_dir_problem = error ? error.message() : std::string(),
      .system_root = environment_variable(L"SYSTEMROOT"),
      .appimage = std::nullopt,
      .before_exit = std::move(before_exit),
      .after_failed_start = std::move(after_failed_start),
      .starter = system_starter(),
      // Not ExitProcess: that would still run the detach code of every loaded library, the web
      // view's among them, after the shell has already let go of it.
      .exit_process =
          [] {
            std::fflush(nullptr);
            ::TerminateProcess(::GetCurrentProcess(), 0);
            std::_Exit(0);
          },
  };
}

Result<void> hand_off(const AvailableUpdate& update, std::span<const std::uint8_t> package,
                      const HandoffEnvironment& environment) {
  return hand_off_to_windows_installer(update, package, environment);
}

}  // namespace zentik::updater
