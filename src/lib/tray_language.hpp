// The language of the tray's texts: Thai or Japanese when the user's first preferred language is
// one of them, English otherwise. The rule is the same everywhere; only where the preference is
// read differs (tray_language_<platform>.cpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zentik::app {

enum class TrayLanguage { english, thai, japanese };

struct TrayTexts {
  std::string_view open;
  std::string_view start_at_login;
  std::string_view quit;
  std::string_view quit_and_update;  // once an update waits to be installed
};

inline constexpr std::string_view kTrayTooltip = "Zentik";

[[nodiscard]] const TrayTexts& tray_texts(TrayLanguage language);

// Of the texts of one thing in the three languages, the one in `language`.
template <class Texts>
[[nodiscard]] const Texts& in_language(TrayLanguage language, const Texts& english,
                                       const Texts& thai, const Texts& japanese) {
  switch (language) {
    case TrayLanguage::thai:
      return thai;
    case TrayLanguage::japanese:
      return japanese;
    case TrayLanguage::english:
      break;
  }
  return english;
}

// Asks the system for the user's preferred languages now, and applies `language_from_tag` to the
// first; English when there is none.
[[nodiscard]] TrayLanguage tray_language();

// "th-TH", "TH" or "th_TH.UTF-8" give Thai, "ja-JP" Japanese; anything else, and a tag of fewer
// than two characters, English.
[[nodiscard]] TrayLanguage language_from_tag(std::string_view tag);

namespace detail {
// The user's first preferred interface language as the system names it; none when the system
// has no such list or it cannot be read. One definition per platform.
[[nodiscard]] std::optional<std::string> preferred_language_tag();
// The start-at-login item's text names what the user knows the start as: Windows starting on
// Windows, the session's login on Linux. One definition per platform.
[[nodiscard]] std::string_view start_at_login_text(TrayLanguage language);
}  // namespace detail

}  // namespace zentik::app
