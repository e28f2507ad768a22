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

}  // namespace
}  // namespace zentik::app
