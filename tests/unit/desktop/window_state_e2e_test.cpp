// The window-state extension in the real shell, under Xvfb + openbox (tests/e2e/xrun): what one
// run remembers, the next puts back.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "desktop/window_state_extension.hpp"
#include "desktop/window_state_file.hpp"
#include "desktop/window_state_store.hpp"
#include "shell/app.hpp"
#include "shell/app_builder.hpp"
#include "tests/e2e/support/e2e.hpp"

namespace zentik::desktop {
namespace {

namespace fs = std::filesystem;
using e2e::pump_until;
using shell::PhysicalPosition;
using shell::PhysicalSize;

// A failed build is reported as a test failure and gives null, so callers check the pointer before
// use. The identifier passed to build is also the folder name that file() expects.
std::unique_ptr<shell::App> build_app(shell::SetupHook setup = {}) {
  shell::AppBuilder builder;
  builder.extension(std::make_unique<WindowState>());
  if (setup) builder.setup(std::move(setup));
  auto app = std::move(builder).build({"com.zentik.desktop"});
  if (!app) ADD_FAILURE() << app.error().message;
  return app ? std::move(*app) : nullptr;
}

// The label is the key of the saved record, so both runs must use the same one. The 640x480 asked
// for here differs from the 700x600 set later, which tells a restored size from the initial one.
shell::WindowOptions main_window() {
  shell::WindowOptions options;
  options.label = "main";
  options.url = "about:blank";
  options.title = "Zentik";
  options.inner_size = {640, 480};
  return options;
}

class WindowStateInTheShell : public ::testing::Test {
 protected:
  // This has to happen before an app is built: it moves the configuration folder into config_,
  // where file() looks.
  void SetUp() override { ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1); }

  fs::path file() const { return config_.path() / "com.zentik.desktop" / ".window-state.json"; }
  // A file that cannot be opened reads as empty text, which the parser refuses, so a missing file
  // comes out as an error and not as an empty table.
  Result<WindowStateTable> saved() const {
    std::ifstream in(file(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return parse_window_state_file(text.str());
  }

  e2e::TempDir config_;
};

TEST_F(WindowStateInTheShell, TheNextRunPutsTheWindowBackWhereThisOneLeftIt) {
  {
    // This app is destroyed at the end of the block, so the two runs never overlap.
    auto app = build_app();
    ASSERT_TRUE(app);
    auto window = app->create_window(main_window());
    ASSERT_TRUE(window) << window.error().message;
    shell::Window& w = **window;
    // Returns a copy, so each poll looks at the table as it is at that moment.
    const auto record = [&] { return app->state<WindowStateStore>().table().at("main"); };

    ASSERT_TRUE(pump_until([&] { return w.inner_size().value_or(PhysicalSize{}).width > 0; }));
    ASSERT_TRUE(w.set_outer_position({200, 150}));
    ASSERT_TRUE(w.set_inner_size({700, 600}));
    // The record follows the window only as events are pumped. Maximizing before 200,150 is
    // recorded would leave the wrong normal position to hand on to prev_x and prev_y.
    ASSERT_TRUE(pump_until([&] {
      const auto r = record();
      return r.x == 200 && r.y == 150 && r.width == 700 && r.height == 600;
    })) << "the moves and resizes were not tracked";

    ASSERT_TRUE(w.maximize());
    ASSERT_TRUE(pump_until([&] { return w.is_maximized().value_or(false); }));
    ASSERT_TRUE(pump_until([&] { return record().prev_x == 200 && record().prev_y == 150; }))
        << "the move to the maximized position was not tracked";
    ASSERT_TRUE(save_window_state(*app, kRememberedState));
  }
  auto table = saved();
  ASSERT_TRUE(table) << table.error().message;
  // Saved while maximized, the record keeps the normal size, and the normal position sits in
  // prev_x/prev_y. x and y then hold the maximized position, which the window manager picks, so
  // they are not checked.
  const SavedWindowState first = table->at("main");
  EXPECT_EQ(first.width, 700u);
  EXPECT_EQ(first.height, 600u);
  EXPECT_EQ(first.prev_x, 200);
  EXPECT_EQ(first.prev_y, 150);
  EXPECT_TRUE(first.maximized);
  EXPECT_FALSE(first.fullscreen);

  auto app = build_app();
  ASSERT_TRUE(app);
  auto window = app->create_window(main_window());
  ASSERT_TRUE(window) << window.error().message;
  shell::Window& w = **window;
  EXPECT_TRUE(pump_until([&] { return w.is_maximized().value_or(false); }));
  // Unmaximized, it returns to the normal place and size of the last run.
  ASSERT_TRUE(w.unmaximize());
  EXPECT_TRUE(pump_until([&] {
    // A failed query counts as still maximized here, so polling goes on instead of passing early.
    return !w.is_maximized().value_or(true) &&
           w.outer_position().value_or(PhysicalPosition{}) == PhysicalPosition{200, 150} &&
           w.inner_size().value_or(PhysicalSize{}) == PhysicalSize{700, 600};
  })) << w.outer_position()->x
      << "," << w.outer_position()->y << " " << w.inner_size()->width << "x"
      << w.inner_size()->height;
}

TEST_F(WindowStateInTheShell, TheEndOfTheEventLoopSaves) {
  // The hook opens the window and asks for exit code 0 right away, so run() returns without any
  // user action.
  auto app = build_app([](shell::App& running) -> Result<void> {
    auto window = running.create_window(main_window());
    if (!window) return std::unexpected(window.error());
    running.exit(0);
    return {};
  });
  ASSERT_TRUE(app);
  // With no file beforehand, the one read below can only come from this run.
  ASSERT_FALSE(fs::exists(file()));
  auto status = app->run();
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(*status, 0);

  auto table = saved();
  ASSERT_TRUE(table) << table.error().message;
  ASSERT_EQ(table->size(), 1u);
  const SavedWindowState record = table->at("main");
  EXPECT_GT(record.width, 0u);
  EXPECT_GT(record.height, 0u);
  EXPECT_FALSE(record.maximized);
  EXPECT_TRUE(record.visible);
  EXPECT_TRUE(record.decorated);
  EXPECT_FALSE(record.fullscreen);
}

}  // namespace
}  // namespace zentik::desktop
