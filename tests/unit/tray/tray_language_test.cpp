// The tray's language: the portable rule over tags, and where Linux keeps the preference.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "src/lib/tray_language.hpp"

namespace zentik::app {
namespace {

struct TagCase {
  const char* tag;
  TrayLanguage expected;
};

class LanguageFromTag : public ::testing::TestWithParam<TagCase> {};

TEST_P(LanguageFromTag, FollowsTheFirstTwoLettersInAnyCase) {
  EXPECT_EQ(language_from_tag(GetParam().tag), GetParam().expected) << GetParam().tag;
}

// Region, encoding and letter case must not matter: "th", "TH" and "th_TH.UTF-8" all give Thai.
// The single letters "t" and "j" guard the short end, where there is no second letter to compare,
// and the empty tag must be accepted too. A language without texts of its own, such as "de-DE",
// falls back to English.
INSTANTIATE_TEST_SUITE_P(
    Tags, LanguageFromTag,
    ::testing::Values(
        TagCase{"th-TH", TrayLanguage::thai}, TagCase{"TH", TrayLanguage::thai},
        TagCase{"th", TrayLanguage::thai}, TagCase{"th_TH.UTF-8", TrayLanguage::thai},
        TagCase{"ja-JP", TrayLanguage::japanese}, TagCase{"JA", TrayLanguage::japanese},
        TagCase{"ja_JP.eucJP", TrayLanguage::japanese}, TagCase{"en-US", TrayLanguage::english},
        TagCase{"de-DE", TrayLanguage::english}, TagCase{"zh-TW", TrayLanguage::english},
        TagCase{"t", TrayLanguage::english}, TagCase{"j", TrayLanguage::english},
        TagCase{"", TrayLanguage::english}, TagCase{"C", TrayLanguage::english},
        TagCase{"POSIX", TrayLanguage::english}, TagCase{"C.UTF-8", TrayLanguage::english}));

// Sets the locale variables for one test and puts the old values back afterwards.
class PreferredLanguage : public ::testing::Test {
 protected:
  static constexpr const char* kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

  void SetUp() override {
    for (const char* name : kNames) {
      // The value is copied into a string before unsetenv, since the pointer from getenv need not
      // stay valid once the environment changes.
      if (const char* value = std::getenv(name)) saved_[name] = value;
      unsetenv(name);
    }
  }
  void TearDown() override {
    for (const char* name : kNames) {
      // A name without an entry in saved_ is unset, which differs from setting it to an empty
      // string.
      auto found = saved_.find(name);
      if (found != saved_.end()) {
        setenv(name, found->second.c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
  }
  // Variables not named in the map keep their current value, so a caller that needs a blank start
  // has to clear them first.
  void set(const std::map<std::string, std::string>& values) {
    for (const auto& [name, value] : values) setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::map<std::string, std::string> saved_;
};

TEST_F(PreferredLanguage, IsEnglishWithNoLocaleAtAll) {
  // With no variable set there is no tag at all, and the choice of English is made one step later,
  // in tray_language().
  EXPECT_EQ(detail::preferred_language_tag(), std::nullopt);
  EXPECT_EQ(tray_language(), TrayLanguage::english);
}

TEST_F(PreferredLanguage, FollowsGettextsOrderOfVariables) {
  struct Case {
    std::map<std::string, std::string> environment;
    TrayLanguage expected;
  };
  // Traced: "de:ja" stays English, because a first entry without texts is not passed over for the
  // second. ":th" gives Thai, so an empty entry does not count as the first, while ":" holds no
  // entry and leaves the choice to LANG. LC_ALL set to "C" counts as a real value and hides the
  // Thai LANG.
  const Case cases[] = {
      // LANGUAGE comes first, and only its first entry counts.
      {{{"LANGUAGE", "ja:th"}, {"LC_ALL", "th_TH.UTF-8"}, {"LANG", "th_TH.UTF-8"}},
       TrayLanguage::japanese},
      {{{"LANGUAGE", "de:ja"}, {"LANG", "ja_JP.UTF-8"}}, TrayLanguage::english},
      {{{"LANGUAGE", ":th"}, {"LANG", "ja_JP.UTF-8"}}, TrayLanguage::thai},
      // An empty variable is as good as none.
      {{{"LANGUAGE", ""}, {"LC_ALL", ""}, {"LANG", "th_TH.UTF-8"}}, TrayLanguage::thai},
      {{{"LANGUAGE", ":"}, {"LANG", "ja_JP.UTF-8"}}, TrayLanguage::japanese},
      {{{"LC_ALL", "C"}, {"LANG", "th_TH.UTF-8"}}, TrayLanguage::english},
      {{{"LC_MESSAGES", "ja_JP.UTF-8"}, {"LANG", "en_US.UTF-8"}}, TrayLanguage::japanese},
      {{{"LANG", "th_TH.UTF-8"}}, TrayLanguage::thai},
      {{{"LANG", "TH"}}, TrayLanguage::thai},
      {{{"LANG", "en_US.UTF-8"}}, TrayLanguage::english},
      {{{"LANG", "C"}}, TrayLanguage::english},
      {{{"LANG", "POSIX"}}, TrayLanguage::english},
      {{{"LANG", "C.UTF-8"}}, TrayLanguage::english},
  };
  for (const auto& [environment, expected] : cases) {
    // Clears all four variables, so that a LANGUAGE from one case cannot decide the next one that
    // sets only LANG.
    SetUp();
    set(environment);
    std::string shown;
    for (const auto& [name, value] : environment) shown += name + "=" + value + " ";
    EXPECT_EQ(tray_language(), expected) << shown;
  }
}

TEST_F(PreferredLanguage, ChoosesTheMenuTexts) {
  set({{"LANG", "th_TH.UTF-8"}});
  // The environment is read again on each call of tray_language(): the same process goes from Thai
  // to Japanese to English here by changing LANG alone.
  const TrayTexts& thai = tray_texts(tray_language());
  EXPECT_EQ(thai.open, "เปิด Zentik");
  EXPECT_EQ(thai.start_at_login, "เปิดเมื่อเข้าสู่ระบบ");
  EXPECT_EQ(thai.quit, "ออกจาก Zentik");
  EXPECT_EQ(thai.quit_and_update, "ออกและอัปเดต Zentik");

  set({{"LANG", "ja_JP.UTF-8"}});
  const TrayTexts& japanese = tray_texts(tray_language());
  EXPECT_EQ(japanese.open, "Zentikを開く");
  EXPECT_EQ(japanese.start_at_login, "ログイン時に開く");
  EXPECT_EQ(japanese.quit, "Zentikを終了");
  EXPECT_EQ(japanese.quit_and_update, "終了してZentikをアップデート");

  set({{"LANG", "de_DE.UTF-8"}});
  const TrayTexts& english = tray_texts(tray_language());
  EXPECT_EQ(english.open, "Open Zentik");
  EXPECT_EQ(english.start_at_login, "Start at login");
  EXPECT_EQ(english.quit, "Quit Zentik");
  EXPECT_EQ(english.quit_and_update, "Quit and update Zentik");
}

}  // namespace
}  // namespace zentik::app
