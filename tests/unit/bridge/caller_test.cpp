#include "bridge/caller.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zentik::bridge {
namespace {

struct OriginCase {
  std::string page;
  bool local;
};

class OriginClass : public ::testing::TestWithParam<OriginCase> {};

TEST_P(OriginClass, FollowsTheLocalRules) {
  OriginRules rules;
  rules.frontend_location = *url::Url::parse("https://app.zentik.test/");
  auto page = url::Url::parse(GetParam().page);
  ASSERT_TRUE(page) << GetParam().page;
  EXPECT_EQ(is_local_page(*page, rules), GetParam().local) << GetParam().page;

  const Caller caller = classify_caller(*page, "main", "main", rules);
  EXPECT_EQ(!caller.remote_url.has_value(), GetParam().local);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, OriginClass,
    ::testing::Values(
        // The hosted page: the frontend location's origin, whatever the path.
        OriginCase{"https://app.zentik.test", true},
        OriginCase{"https://app.zentik.test/settings?tab=1#top", true},
        OriginCase{"https://APP.zentik.test:443/", true},
        OriginCase{"https://app.zentik.test:8443/", false},
        OriginCase{"http://app.zentik.test/", false},
        OriginCase{"https://www.app.zentik.test/", false}, OriginCase{"https://evil.test/", false},
        // The built-in page address, in the caller's http or https form; its port does not count.
        OriginCase{"http://velto.localhost/", true}, OriginCase{"https://velto.localhost/", true},
        OriginCase{"http://velto.localhost:8080/", true},
        OriginCase{"ftp://velto.localhost/", false},
        OriginCase{"https://evil.velto.localhost/", false},
        // Our private schemes' http hosts; a scheme we did not register is not ours.
        OriginCase{"http://ipc.localhost/", true}, OriginCase{"https://ipc.localhost/x", true},
        OriginCase{"http://asset.localhost/", false}, OriginCase{"ipc://localhost/", false},
        OriginCase{"about:blank", false}, OriginCase{"data:text/html,hi", false}));

TEST(OriginClass, CountsEveryRegisteredPrivateScheme) {
  OriginRules rules;
  rules.frontend_location = *url::Url::parse("https://app.zentik.test/");
  rules.private_schemes = {"ipc", "asset"};
  EXPECT_TRUE(is_local_page(*url::Url::parse("http://asset.localhost/file"), rules));
}

}  // namespace
}  // namespace zentik::bridge
