// The tray's language from the user's display-language list. Wine derives that list from the
// Unix locale it starts in, so ctest starts this test once per locale (LC_ALL, with the Thai
// and Japanese locales built into the build tree) and says what it must find.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "src/lib/tray_language.hpp"

namespace zentik::app {
namespace {

std::string expected(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

TEST(TrayLanguage, FollowsTheFirstDisplayLanguage) {
  const std::string tag = expected("ZENTIK_EXPECTED_LANGUAGE_TAG");
  const std::string language = expected("ZENTIK_EXPECTED_TRAY_LANGUAGE");
  if (tag.empty() || language.empty()) GTEST_SKIP() << "started without a language to expect";

  const auto preferred = detail::preferred_language_tag();
  ASSERT_TRUE(preferred);
  EXPECT_EQ(*preferred, tag);
  const TrayLanguage chosen = tray_language();
  const std::string_view names[] = {"english", "thai", "japanese"};
  EXPECT_EQ(names[static_cast<int>(chosen)], language);
}

// The Windows edition keeps the menu's exact texts, "Windows" in all three languages.
TEST(TrayLanguage, TheWindowsTextsAreKept) {
  struct Row {
    TrayLanguage language;
    std::string_view open, start_at_login, quit, quit_and_update;
  };
  const Row rows[] = {
      {TrayLanguage::english, "Open Zentik", "Start with Windows", "Quit Zentik",
       "Quit and update Zentik"},
      {TrayLanguage::thai, "เปิด Zentik", "เปิดพร้อม Windows", "ออกจาก Zentik", "ออกและอัปเดต Zentik"},
      {TrayLanguage::japanese, "Zentikを開く", "Windowsの起動時に開く", "Zentikを終了",
       "終了してZentikをアップデート"},
  };
  for (const Row& row : rows) {
    const TrayTexts& texts = tray_texts(row.language);
    EXPECT_EQ(texts.open, row.open);
    EXPECT_EQ(texts.start_at_login, row.start_at_login);
    EXPECT_EQ(texts.quit, row.quit);
    EXPECT_EQ(texts.quit_and_update, row.quit_and_update);
  }
}

}  // namespace
}  // namespace zentik::app
