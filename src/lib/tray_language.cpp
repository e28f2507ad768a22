/*
 * Holds the tray's texts in three languages and picks among them by the first two letters of the
 * system's language tag.
 */
#include "src/lib/tray_language.hpp"

namespace zentik::app {

namespace {

// Fields are filled by position, and the function call may run at start-up, so no other file's
// static initialiser may read these tables.
const TrayTexts kEnglish{"Open Zentik", detail::start_at_login_text(TrayLanguage::english),
                         "Quit Zentik", "Quit and update Zentik"};
const TrayTexts kThai{"เปิด Zentik", detail::start_at_login_text(TrayLanguage::thai),
                      "ออกจาก Zentik", "ออกและอัปเดต Zentik"};
const TrayTexts kJapanese{"Zentikを開く", detail::start_at_login_text(TrayLanguage::japanese),
                          "Zentikを終了", "終了してZentikをアップデート"};

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

const TrayTexts& tray_texts(TrayLanguage language) {
  return in_language(language, kEnglish, kThai, kJapanese);
}

TrayLanguage language_from_tag(std::string_view tag) {
  if (tag.size() < 2) return TrayLanguage::english;
  // Only two letters count, whatever follows. For "JA-JP", 'J' is 74, and 74 - 65 + 97 = 106,
  // which is 'j'.
  const char first = ascii_lower(tag[0]);
  const char second = ascii_lower(tag[1]);
  if (first == 't' && second == 'h') return TrayLanguage::thai;
  if (first == 'j' && second == 'a') return TrayLanguage::japanese;
  return TrayLanguage::english;
}

TrayLanguage tray_language() {
  const auto tag = detail::preferred_language_tag();
  return tag ? language_from_tag(*tag) : TrayLanguage::english;
}

}  // namespace zentik::app
