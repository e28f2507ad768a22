// On Linux the unreachable page's language is the tray's, read from the environment at each
// failure (tray_language_linux.cpp): a session whose language changes gets the new one.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "src/lib/unreachable_page.hpp"

namespace zentik::app {
namespace {

TEST(UnreachablePageLinux, SpeaksTheLanguageOfTheMomentOfTheFailure) {
  const auto page = make_unreachable_page(*url::Url::parse("https://app.zentik.com"));
  const char* before = std::getenv("LANGUAGE");
  const std::optional<std::string> kept =
      before ? std::optional<std::string>(before) : std::nullopt;
  ::setenv("LANGUAGE", "th_TH", 1);
  const auto thai = page("https://app.zentik.com/");
  ::setenv("LANGUAGE", "ja", 1);
  const auto japanese = page("https://app.zentik.com/");
  if (kept) {
    ::setenv("LANGUAGE", kept->c_str(), 1);
  } else {
    ::unsetenv("LANGUAGE");
  }
  ASSERT_TRUE(thai);
  EXPECT_NE(thai->find("<html lang=\"th\">"), std::string::npos);
  ASSERT_TRUE(japanese);
  EXPECT_NE(japanese->find("<html lang=\"ja\">"), std::string::npos);
}

}  // namespace
}  // namespace zentik::app
