// On Windows the preference is the user's display-language list, most preferred first, as
// language names such as "th-TH".
#include <windows.h>

#include <vector>

#include "src/lib/tray_language.hpp"

namespace zentik::app::detail {

std::string_view start_at_login_text(TrayLanguage language) {
  switch (language) {
    case TrayLanguage::thai:
      return "เปิดพร้อม Windows";
    case TrayLanguage::japanese:
      return "Windowsの起動時に開く";
    case TrayLanguage::english:
      break;
  }
  return "Start with Windows";
}

std::optional<std::string> preferred_language_tag() {
  ULONG count = 0;
  ULONG size = 0;
  if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size) || size == 0) {
    return std::nullopt;
  }
  std::vector<wchar_t> names(size);
  if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, names.data(), &size) || count == 0) {
    return std::nullopt;
  }
  // The list is a run of null-terminated names; the first ends at the first null. Language
  // names are ASCII, and anything else can only make the tag match no language of ours.
  std::string tag;
  for (wchar_t c : names) {
    if (c == L'\0') break;
    tag.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
  if (tag.empty()) return std::nullopt;
  return tag;
}

}  // namespace zentik::app::detail
