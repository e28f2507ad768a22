#include "src/lib/download_notice.hpp"

namespace zentik::app {

const DownloadNoticeTexts& download_notice_texts(TrayLanguage) {
  static const DownloadNoticeTexts kNone{};
  return kNone;
}

// The Edge web view's own download list stays on and tells the user; the binding leaves it so.
shell::DownloadHandler download_notice(desktop::SystemOpener&) {
  return {};
}

}  // namespace zentik::app
