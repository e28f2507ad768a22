#include "bridge/caller.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace zentik::bridge {
namespace {

// Windows reaches the shell's own pages as http(s) hosts under "localhost"; on Linux the program
// serves no page, so there those hosts are anybody's loopback names.
#ifdef _WIN32
constexpr bool kWindowsRule = true;
#else
constexpr bool kWindowsRule = false;
#endif

struct OriginCase {
  std::string page;
  bool local_on_windows;
  bool local_on_linux;
};

class OriginClass : public ::testing::TestWithParam<OriginCase> {};

TEST_P(OriginClass, FollowsTheLocalRules) {
  OriginRules rules;
  rules.frontend_location = *url::Url::parse("https://app.zentik.test/");
  auto page = url::Url::parse(GetParam().page);
  ASSERT_TRUE(page) << GetParam().page;
  const bool local = kWindowsRule ? GetParam().local_on_windows : GetParam().local_on_linux;
  EXPECT_EQ(is_local_page(*page, rules), local) << GetParam().page;

  const Caller caller = classify_caller(*page, "main", "main", rules);
  EXPECT_EQ(!caller.remote_url.has_value(), local);
  if (caller.remote_url) {
    EXPECT_EQ(caller.remote_url->href(), page->href());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pages, OriginClass,
    ::testing::Values(
        // The hosted page: the frontend location's origin, whatever the path.
        OriginCase{"https://app.zentik.test", true, true},
        OriginCase{"https://app.zentik.test/settings?tab=1#top", true, true},
        OriginCase{"https://APP.zentik.test:443/", true, true},
        OriginCase{"https://app.zentik.test:8443/", false, false},
        OriginCase{"http://app.zentik.test/", false, false},
        OriginCase{"https://www.app.zentik.test/", false, false},
        OriginCase{"https://evil.test/", false, false},
        // The built-in page address, in the caller's http or https form; on Windows its port
        // does not count. Linux serves nothing there: any loopback server could answer.
        OriginCase{"http://velto.localhost/", true, false},
        OriginCase{"https://velto.localhost/", true, false},
        OriginCase{"http://velto.localhost:8080/", true, false},
        OriginCase{"http://velto.localhost:47391/page", true, false},
        OriginCase{"ftp://velto.localhost/", false, false},
        OriginCase{"https://evil.velto.localhost/", false, false},
        // Our private schemes' http hosts; a scheme we did not register is not ours.
        OriginCase{"http://ipc.localhost/", true, false},
        OriginCase{"https://ipc.localhost/x", true, false},
        OriginCase{"http://ipc.localhost:9000/", true, false},
        OriginCase{"http://asset.localhost/", false, false},
        OriginCase{"ipc://localhost/", false, false}, OriginCase{"about:blank", false, false},
        OriginCase{"data:text/html,hi", false, false}),
    // The page in the name, so that a failure says which; gtest names take letters and digits.
    [](const auto& test) {
      std::string name = std::to_string(test.index) + "_";
      for (char c : test.param.page) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

TEST(OriginClass, CountsEveryRegisteredPrivateSchemeOnWindowsOnly) {
  OriginRules rules;
  rules.frontend_location = *url::Url::parse("https://app.zentik.test/");
  rules.private_schemes = {"ipc", "asset"};
  EXPECT_EQ(is_local_page(*url::Url::parse("http://asset.localhost/file"), rules), kWindowsRule);
}

// A deployment whose APP_URL is itself a loopback name is local through the frontend rule alone,
// on both platforms, and only at its own port.
TEST(OriginClass, ALoopbackAppUrlIsLocalAtItsOwnPortOnly) {
  OriginRules rules;
  rules.frontend_location = *url::Url::parse("http://ipc.localhost:47391/");
  EXPECT_TRUE(is_local_page(*url::Url::parse("http://ipc.localhost:47391/x"), rules));
  EXPECT_EQ(is_local_page(*url::Url::parse("http://ipc.localhost:47392/x"), rules), kWindowsRule);
}

}  // namespace
}  // namespace zentik::bridge
