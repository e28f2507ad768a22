// The single-instance extension in the real shell, under Xvfb + openbox (tests/e2e/xrun), with
// tests/unit/desktop/single_instance_probe.cpp as the other copy.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "desktop/single_instance_extension.hpp"
#include "shell/app.hpp"
#include "shell/app_builder.hpp"
#include "tests/e2e/support/e2e.hpp"
#include "tests/unit/desktop/single_instance_child.hpp"

namespace zentik::desktop {
namespace {

namespace fs = std::filesystem;
using e2e::pump_until;
using test_support::Child;

// The separator depends on whether the text is still empty, so empty arguments at the front leave
// no trace: {"", "a"} gives "a", while {"a", ""} gives "a ".
std::string joined(std::span<const std::string> arguments) {
  std::string text;
  for (const auto& argument : arguments) text += (text.empty() ? "" : " ") + argument;
  return text;
}

// Both sides must meet in one runtime folder: SetUp puts it in this process's environment, where
// the app built in the test finds it, and Child copies that environment to the probe.
class SingleInstanceInTheShell : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::chmod(runtime_.path().c_str(), 0700), 0);
    ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
  }

  // Child executes argv[0] as a path, without a search, so the probe's path goes in front. The
  // empty environment map leaves the probe with the XDG_RUNTIME_DIR set above.
  std::unique_ptr<Child> launch_probe(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), ZENTIK_SINGLE_INSTANCE_PROBE);
    return std::make_unique<Child>(Child::Options{arguments, {}, work_.path(), std::nullopt});
  }

  e2e::TempDir runtime_;
  e2e::TempDir work_;
};

// The app in this process is the first copy and the probe is the later launch. One log shared by
// both handlers shows their order as well as their arguments.
TEST_F(SingleInstanceInTheShell, ALaterLaunchGoesToTheLinkHandlingThenTheHandler) {
  std::vector<std::string> log;
  bool on_main_thread = true;
  shell::AppBuilder builder;
  builder.extension(std::make_unique<SingleInstance>(
      [&](shell::App& app, std::span<const std::string> arguments) {
        on_main_thread = on_main_thread && app.is_main_thread();
        log.push_back("link: " + joined(arguments));
      },
      [&](shell::App& app, std::vector<std::string> arguments, std::string working_directory) {
        on_main_thread = on_main_thread && app.is_main_thread();
        log.push_back("second launch: " + joined(arguments) + " in " + working_directory);
      }));
  // The app has to exist before the probe starts, or the probe could become the first copy itself.
  auto app = std::move(builder).build({"com.zentik.desktop"});
  ASSERT_TRUE(app) << app.error().message;

  const std::string link = "com.zentik.desktop://auth/callback#token=1";
  auto second = launch_probe({link});
  // Pumping comes before wait(), which blocks this thread, the one both handlers are expected to
  // run on.
  ASSERT_TRUE(pump_until([&] { return log.size() == 2; }));
  EXPECT_EQ(second->wait(), 0);
  EXPECT_EQ(second->err(), "");
  const std::string arguments = std::string(ZENTIK_SINGLE_INSTANCE_PROBE) + " " + link;
  EXPECT_EQ(log,
            (std::vector<std::string>{"link: " + arguments, "second launch: " + arguments + " in " +
                                                                work_.path().string()}));
  EXPECT_TRUE(on_main_thread);
}

// The roles are swapped here: the probe is the first copy, and the app in this process is the
// later launch.
TEST_F(SingleInstanceInTheShell, ASecondCopyEndsBeforeItsEventLoop) {
  auto first = std::make_unique<Child>(
      Child::Options{{ZENTIK_SINGLE_INSTANCE_PROBE}, {}, work_.path(), std::nullopt});
  // Blocks until the probe reports itself, so the app cannot get to the lock first.
  ASSERT_EQ(first->read_line(), "ready");

  bool setup_ran = false;
  shell::AppBuilder builder;
  builder.extension(std::make_unique<SingleInstance>(nullptr, nullptr))
      .setup([&](shell::App&) -> Result<void> {
        setup_ran = true;
        return {};
      });
  // Building succeeds for a second copy too; that it is one shows only in run() returning 0 at
  // once and in setup never running.
  auto app = std::move(builder).build({"com.zentik.desktop"});
  ASSERT_TRUE(app) << app.error().message;
  auto status = (*app)->run();
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(*status, 0);
  EXPECT_FALSE(setup_ran);

  // The first copy got this process's launch.
  auto received = json::parse(first->read_line());
  ASSERT_TRUE(received && received->is_object());
  EXPECT_EQ(received->at("cwd"), fs::current_path().string());
  // Element 0 is the path of this test program, so the command line was forwarded whole.
  EXPECT_TRUE(received->at("args").at(0).get<std::string>().ends_with("e2e_desktop"));
  EXPECT_EQ(first->wait(), 0);
}

}  // namespace
}  // namespace zentik::desktop
