// What the program gives up before an installer takes over, and takes back when the installer
// does not start: the instance lock and the tray icon.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <utility>

#include "desktop/single_instance.hpp"
#include "desktop/single_instance_extension.hpp"
#include "shell/tray.hpp"
#include "src/lib/setup.hpp"
#include "src/lib/tray.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/unit/tray/fake_app.hpp"

namespace zentik::app {
namespace {

using testing::FakeApp;

// An icon that only records that it was taken off the screen.
class RecordingIcon final : public shell::TrayIcon {
 public:
  explicit RecordingIcon(shell::App& app) : TrayIcon(app, options()) {}
  bool removed = false;

 protected:
  Result<void> set_icon_impl(const std::optional<shell::Image>&) override { return {}; }
  Result<void> set_tooltip_impl(const std::string&) override { return {}; }
  void remove_impl() override { removed = true; }

 private:
  static shell::TrayIconOptions options() {
    shell::TrayIconOptions made;
    made.id = "main";
    return made;
  }
};

class HandoffCleanUp : public ::testing::Test {
 protected:
  // Whether a copy started now would be the first one.
  bool next_launch_is_first() {
    auto claim = desktop::claim_instance(paths);
    return claim.has_value() && claim->has_value();
  }

  test_support::TempDir dir;
  const desktop::InstancePaths paths{dir.path() / "x-sim", dir.path() / "x-sic"};
  FakeApp app;
};

TEST_F(HandoffCleanUp, GivesUpTheLockAndTheIconThenTakesTheLockBackWhenTheStartFails) {
  auto claim = desktop::claim_instance(paths);
  ASSERT_TRUE(claim.has_value() && claim->has_value());
  desktop::SingleInstance single_instance({}, {}, std::move(**claim));
  auto icon = std::make_shared<RecordingIcon>(app);
  app.manage(MainTrayIcon{icon});
  ASSERT_FALSE(next_launch_is_first());

  before_handoff_exit(app, &single_instance)();
  EXPECT_TRUE(icon->removed) << "the icon would stay in the notification area";
  EXPECT_TRUE(next_launch_is_first()) << "the new release must become the first copy";

  after_failed_handoff (&single_instance)();
  EXPECT_FALSE(next_launch_is_first()) << "a later launch would become a second full copy";
}

// At start the kept update is installed before the tray exists.
TEST_F(HandoffCleanUp, BeforeTheTrayExistsOnlyTheLockGoes) {
  auto claim = desktop::claim_instance(paths);
  ASSERT_TRUE(claim.has_value() && claim->has_value());
  desktop::SingleInstance single_instance({}, {}, std::move(**claim));
  before_handoff_exit(app, &single_instance)();
  EXPECT_TRUE(next_launch_is_first());
  after_failed_handoff (&single_instance)();
  EXPECT_FALSE(next_launch_is_first());
}

}  // namespace
}  // namespace zentik::app
