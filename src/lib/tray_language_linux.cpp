// On Linux the preference is the one gettext follows: the first entry of LANGUAGE, else the
// locale of messages (LC_ALL, then LC_MESSAGES, then LANG). An empty variable counts as unset.
// The locales "C", "POSIX" and "C.UTF-8" name no language; the rule reads them as English.
#include <cstdlib>

#include "src/lib/tray_language.hpp"

namespace zentik::app::detail {

namespace {

std::string_view variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string_view(value) : std::string_view();
}

}  // namespace

// A Linux session has no "Windows" to start with; its users know the start as the login.
std::string_view start_at_login_text(TrayLanguage language) {
  switch (language) {
    case TrayLanguage::thai:
      return "เปิดเมื่อเข้าสู่ระบบ";
    case TrayLanguage::japanese:
      return "ログイン時に開く";
    case TrayLanguage::english:
      break;
  }
  return "Start at login";
}

std::optional<std::string> preferred_language_tag() {
  std::string_view languages = variable("LANGUAGE");
  while (!languages.empty()) {
    const auto colon = languages.find(':');
    const std::string_view entry = languages.substr(0, colon);
    if (!entry.empty()) return std::string(entry);
    if (colon == std::string_view::npos) break;
    languages.remove_prefix(colon + 1);
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const std::string_view locale = variable(name);
    if (!locale.empty()) return std::string(locale);
  }
  return std::nullopt;
}

}  // namespace zentik::app::detail
