/*
 * Checks the context that the program builds from a Deployment and then reads its identity,
 * extension settings, permissions and window icon from. AppContext::create takes the deployment, a
 * function that loads the icon and a function that receives warnings. An application address that
 * does not parse makes the creation fail, while an icon that does not load only costs the icon and
 * a warning. The later tests call the real icon loader and compare its pixels with what a context
 * holds by default.
 */
#include "bridge/context.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/bridge/fakes.hpp"

namespace zentik::bridge {
namespace {

using testing::test_deployment;

// One pixel of four bytes, the smallest icon whose data matches its size. Passing this loader
// keeps the tests that use it independent of the application's icon resource.
Result<Icon> tiny_icon() {
  return Icon{1, 1, {1, 2, 3, 4}};
}

// The warnings are collected only if the caller gives a vector for them. The check is an EXPECT
// because gtest's ASSERT macros return without a value and so do not compile in a function that
// returns one.
AppContext make_context(std::vector<std::string>* warnings = nullptr) {
  auto context = AppContext::create(test_deployment(), tiny_icon, [&](std::string_view line) {
    if (warnings != nullptr) warnings->emplace_back(line);
  });
  EXPECT_TRUE(context) << context.error().message;
  return *std::move(context);
}

// The address is kept in two forms: app_url as the deployment wrote it, and frontend_location as a
// parsed URL, whose text gains the "/" path.
TEST(AppContext, HoldsTheProgramsIdentity) {
  const AppContext context = make_context();
  EXPECT_EQ(context.product_name(), "Zentik");
  EXPECT_EQ(context.version_text(), "0.1.1");
  EXPECT_EQ(context.version(), *semver::parse("0.1.1"));
  EXPECT_EQ(context.identifier(), "com.zentik.desktop");
  EXPECT_EQ(context.app_url(), "https://app.zentik.test");
  EXPECT_EQ(context.frontend_location().href(), "https://app.zentik.test/");
  EXPECT_EQ(context.update_manifest_url(), "https://updates.zentik.test/desktop/latest.json");
}

// The public key of the deployment reappears in the updater's settings, and the other values there
// are the same for this deployment and the expected text. Lookup is by exact name: "Updater" with
// a capital gives null, just as an extension without settings does.
TEST(AppContext, HoldsTheExtensionsSettings) {
  Deployment deployment = test_deployment();
  deployment.updater_pubkey = "UldTcGlnbmF0dXJl";
  auto context = AppContext::create(deployment, tiny_icon, [](std::string_view) {});
  ASSERT_TRUE(context);
  ASSERT_NE(context->extension_settings("deep-link"), nullptr);
  EXPECT_EQ(*context->extension_settings("deep-link"),
            json::Value::parse(R"({"desktop":{"schemes":["com.zentik.desktop"]}})"));
  ASSERT_NE(context->extension_settings("updater"), nullptr);
  EXPECT_EQ(*context->extension_settings("updater"),
            json::Value::parse(R"({"endpoints":[],"pubkey":"UldTcGlnbmF0dXJl",)"
                               R"("windows":{"installMode":"passive"}})"));
  EXPECT_EQ(context->extension_settings("opener"), nullptr);
  EXPECT_EQ(context->extension_settings("Updater"), nullptr);
}

TEST(AppContext, HoldsThePackageInformation) {
  const AppContext context = make_context();
  const PackageInfo& package = context.package_info();
  EXPECT_EQ(package.name, "Zentik");
  EXPECT_EQ(package.version, *semver::parse("0.1.1"));
  EXPECT_TRUE(package.authors.empty());
  EXPECT_EQ(package.description, "Zentik for Windows and macOS: a window on app.zentik.test");
  EXPECT_EQ(package.package_name, "zentik-desktop");
}

// The table maps a command key to its grants. Each of these keys has two: one without a remote
// part, for local pages, and one for pages from the https host of the application, with no port
// set. Both are limited to the window "main" and name no webviews.
TEST(AppContext, HoldsThePermissionTableOfTheSixWindowCommands) {
  const AppContext context = make_context();
  const PermissionTable& table = context.permissions();
  std::vector<std::string> keys;
  for (const auto& [key, grants] : table.allowed) {
    keys.push_back(key);
    // This has to stop the test on failure, since the lines below index grants[0] and grants[1].
    ASSERT_EQ(grants.size(), 2u) << key;
    EXPECT_FALSE(grants[0].remote);
    ASSERT_TRUE(grants[1].remote);
    EXPECT_EQ(grants[1].remote->scheme, "https");
    EXPECT_EQ(grants[1].remote->hostname, "app.zentik.test");
    EXPECT_EQ(grants[1].remote->port, std::nullopt);
    for (const Grant& grant : grants) {
      EXPECT_EQ(grant.windows, std::vector<std::string>{"main"});
      EXPECT_TRUE(grant.webviews.empty());
    }
  }
  // The keys are compared in the order the table yields them, so this also relies on the table
  // iterating in sorted order.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "plugin:window|close", "plugin:window|internal_toggle_maximize",
                      "plugin:window|is_maximized", "plugin:window|minimize",
                      "plugin:window|start_dragging", "plugin:window|toggle_maximize"}));
  EXPECT_TRUE(table.denied.empty());
}

// The icon is optional: a failing loader leaves the context usable with an empty icon. The
// loader's own error text is appended to the one warning, so the cause is not lost.
TEST(AppContext, GoesOnWithoutAnIconThatDoesNotLoad) {
  std::vector<std::string> warnings;
  auto context = AppContext::create(
      test_deployment(), [] { return Result<Icon>(fail("no such resource")); },
      [&](std::string_view line) { warnings.emplace_back(line); });
  ASSERT_TRUE(context);
  EXPECT_FALSE(context->default_window_icon());
  EXPECT_EQ(warnings, std::vector<std::string>{
                          "failed to load the default window icon from the application icon "
                          "resource: no such resource"});
}

// Without a scheme the text is no absolute URL, and the creation fails instead of continuing with
// an address that cannot be compared with a page's origin.
TEST(AppContext, RefusesAnApplicationAddressThatIsNotAUrl) {
  Deployment deployment = test_deployment();
  deployment.app_url = "app.zentik.test";
  EXPECT_FALSE(AppContext::create(deployment, tiny_icon, [](std::string_view) {}));
}

TEST(AppContext, TheCompiledDeploymentIsAnOrigin) {
  const Deployment& compiled = compiled_deployment();
  auto url = url::Url::parse(compiled.app_url);
  ASSERT_TRUE(url) << compiled.app_url;
  // Parsing adds only the "/" path to a bare origin. An address that already ended in "/" would
  // fail here, because href() would have one slash and the expected text two; one with a path
  // would fail as well.
  EXPECT_EQ(url->href(), compiled.app_url + "/");
}

// The replacement covers zero and negative sizes alike, while a positive size such as 48 passes
// unchanged.
TEST(DefaultWindowIcon, ReportedSizesOfZeroOrLessBecome32) {
  EXPECT_EQ(detail::usable_icon_size(0), 32);
  EXPECT_EQ(detail::usable_icon_size(-16), 32);
  EXPECT_EQ(detail::usable_icon_size(48), 48);
}

TEST(DefaultWindowIcon, IsTheApplicationIconAsRgba) {
  auto icon = load_default_window_icon();
  ASSERT_TRUE(icon) << icon.error().message;
  EXPECT_EQ(icon->width, 32u);
  EXPECT_EQ(icon->height, 32u);
  // Four bytes for each of the 32 by 32 pixels make 4096. The check stops the test because the
  // pixel reads below rely on that length.
  ASSERT_EQ(icon->rgba.size(), 32u * 32u * 4u);
  // Rows follow each other from the top, four bytes a pixel in the order red, green, blue, alpha.
  // Pixel (1, 16) therefore starts at byte (16 * 32 + 1) * 4 = 2052.
  const auto pixel = [&](int x, int y) { return &icon->rgba[(y * 32 + x) * 4]; };
  // Rounded corners: the corner is transparent; the middle of the left edge is the violet.
  EXPECT_EQ(pixel(0, 0)[3], 0);
  const std::uint8_t* edge = pixel(1, 16);
  EXPECT_EQ(edge[3], 255);
  EXPECT_GT(edge[2], edge[1]);  // more blue than green

  // With only a deployment given, create falls back to its default loader, which must yield the
  // same bytes as the direct call above.
  auto context = AppContext::create(test_deployment());
  ASSERT_TRUE(context);
  ASSERT_TRUE(context->default_window_icon());
  EXPECT_EQ(context->default_window_icon()->rgba, icon->rgba);
}

}  // namespace
}  // namespace zentik::bridge
