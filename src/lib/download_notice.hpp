// Telling the user a download is saved. On Linux a desktop notification, which shows the file
// selected in its folder when clicked (download_notice_linux.cpp); the Edge web view shows its
// own download list, so on Windows there is nothing to add (download_notice_win32.cpp).
#pragma once

#include <filesystem>
#include <string_view>

#include "desktop/opener.hpp"
#include "shell/app.hpp"
#include "src/lib/tray_language.hpp"

namespace zentik::app {

struct DownloadNoticeTexts {
  std::string_view saved;  // the notification's summary; its body is the file's name
  std::string_view show;   // the action that shows the file in its folder
};

// In the tray's language.
[[nodiscard]] const DownloadNoticeTexts& download_notice_texts(TrayLanguage language);

// What the application does when a download is saved; empty where the engine tells the user
// itself. The opener must outlive the application's event loop (it is one of its extensions).
[[nodiscard]] shell::DownloadHandler download_notice(desktop::SystemOpener& opener);

}  // namespace zentik::app
