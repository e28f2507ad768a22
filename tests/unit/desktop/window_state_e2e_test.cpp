// The window-state extension in the real shell, under Xvfb + openbox (tests/e2e/xrun): what one
// run remembers, the next puts back.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <variant>

#include "desktop/window_state_extension.hpp"
#include "desktop/window_state_file.hpp"
#include "desktop/window_state_store.hpp"
#include "shell/app.hpp"
#include "shell/app_builder.hpp"
#include "tests/e2e/support/e2e.hpp"

namespace zentik::shell {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace of
// the type it prints. With it, a failed comparison shows a position as "200,150".
void PrintTo(const PhysicalPosition& p, std::ostream* out) {
  *out << p.x << "," << p.y;
}
void PrintTo(const PhysicalSize& s, std::ostream* out) {
  *out << s.width << "x" << s.height;
}
}  // namespace zentik::shell

namespace zentik::desktop {
namespace {

namespace fs = std::filesystem;
using e2e::pump_until;
using shell::PhysicalPosition;
using shell::PhysicalSize;

// A failed build is recorded with ADD_FAILURE and answered with nullptr, because the ASSERT macros
// cannot be used in a function that returns a value. Callers must check the pointer before they
// use it.
std::unique_ptr<shell::App> build_app(shell::SetupHook setup = {}) {
  shell::AppBuilder builder;
  builder.extension(std::make_unique<WindowState>());
  if (setup) builder.setup(std::move(setup));
  // The identifier is also the name of the folder that file() looks in, so the two must change
  // together.
  auto app = std::move(builder).build({"com.zentik.desktop"});
  if (!app) ADD_FAILURE() << app.error().message;
  return app ? std::move(*app) : nullptr;
}

shell::WindowOptions main_window() {
  shell::WindowOptions options;
  options.label = "main";
  options.url = "about:blank";
  options.title = "Zentik";
  // This is not the 700x600 that the tests set later, so a new window that takes on 700x600 can
  // only have it from the saved file.
  options.inner_size = {640, 480};
  return options;
}

class WindowStateInTheShell : public ::testing::Test {
 protected:
  // Has to happen before an application is built, because the place of the state file follows from
  // this variable. The runs inside one test share the folder, which is how a later run finds the
  // file of an earlier one.
  void SetUp() override { ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1); }

  fs::path file() const { return config_.path() / "com.zentik.desktop" / ".window-state.json"; }
  // Reads what is on disk, not the live table. A missing file reads as empty text, which the
  // parser refuses, so the caller gets an error and not an empty table.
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
    // This block is the first run: its window and application are destroyed at the closing brace,
    // before the second application is built on the same folder.
    auto app = build_app();
    ASSERT_TRUE(app);
    auto window = app->create_window(main_window());
    ASSERT_TRUE(window) << window.error().message;
    shell::Window& w = **window;
    // Gives a copy of the record as it is at that moment, so a poll has to call it afresh each
    // time. at() throws if the label has no record.
    const auto record = [&] { return app->state<WindowStateStore>().table().at("main"); };

    // A failed query counts as width 0, so the poll goes on until the window answers with a real
    // size.
    ASSERT_TRUE(pump_until([&] { return w.inner_size().value_or(PhysicalSize{}).width > 0; }));
    ASSERT_TRUE(w.set_outer_position({200, 150}));
    ASSERT_TRUE(w.set_inner_size({700, 600}));
    // The normal place has to be in the record before the window is maximized, because the next
    // recorded move pushes x/y into prev_x/prev_y.
    ASSERT_TRUE(pump_until([&] {
      const auto r = record();
      return r.x == 200 && r.y == 150 && r.width == 700 && r.height == 600;
    })) << "the moves and resizes were not tracked";

    ASSERT_TRUE(w.maximize());
    ASSERT_TRUE(pump_until([&] { return w.is_maximized().value_or(false); }));
    // The window can call itself maximized before its move is recorded. Only that move carries
    // 200,150 over to prev_x/prev_y, where the next run looks for it, so saving earlier could lose
    // the place.
    ASSERT_TRUE(pump_until([&] { return record().prev_x == 200 && record().prev_y == 150; }))
        << "the move to the maximized position was not tracked";
    ASSERT_TRUE(save_window_state(*app, kRememberedState));
  }
  auto table = saved();
  ASSERT_TRUE(table) << table.error().message;
  const SavedWindowState first = table->at("main");
  // The size stays that of the normal window: resizes of a maximized window are not recorded.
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
    // The fallbacks make a failed query count as "not there yet", so the poll goes on instead of
    // passing or crashing.
    return !w.is_maximized().value_or(true) &&
           w.outer_position().value_or(PhysicalPosition{}) == PhysicalPosition{200, 150} &&
           w.inner_size().value_or(PhysicalSize{}) == PhysicalSize{700, 600};
  })) << w.outer_position()->x
      << "," << w.outer_position()->y << " " << w.inner_size()->width << "x"
      << w.inner_size()->height;
}

// Three runs, each a new application on the last one's file: the user places the window and
// quits maximized; the next run starts maximized and quits so; in the third, "restore down" finds
// the place and size of the first.
TEST_F(WindowStateInTheShell, MaximizedRunsKeepTheNormalPlaceOfTheRunBefore) {
  const PhysicalPosition place{200, 150};
  const PhysicalSize size{700, 600};
  const struct {
    const char* name;
    bool starts_maximized;
    // What the user does between the window settling and the save. An ASSERT in here leaves only
    // this callable, so the loop below has to check for fatal failures itself.
    std::function<void(shell::App&, shell::Window&)> user;
  } runs[] = {
      {"placed, then maximized", false,
       [&](shell::App& app, shell::Window& w) {
         const auto record = [&] { return app.state<WindowStateStore>().table().at("main"); };
         ASSERT_TRUE(w.set_outer_position(place));
         ASSERT_TRUE(w.set_inner_size(size));
         ASSERT_TRUE(pump_until([&] {
           const auto r = record();
           return PhysicalPosition{r.x, r.y} == place && PhysicalSize{r.width, r.height} == size;
         })) << "the moves and resizes were not tracked";
         ASSERT_TRUE(w.maximize());
         // Both halves are needed: the normal place has gone to prev_x/prev_y, and x/y already
         // hold the maximized corner.
         ASSERT_TRUE(pump_until([&] {
           const auto r = record();
           return PhysicalPosition{r.prev_x, r.prev_y} == place &&
                  PhysicalPosition{r.x, r.y} != place;
         })) << "the move to the maximized position was not tracked";
       }},
      {"started and left maximized", true, [](shell::App&, shell::Window&) {}},
      {"started maximized, then restored down", true,
       [&](shell::App&, shell::Window& w) {
         ASSERT_TRUE(w.unmaximize());
         EXPECT_TRUE(pump_until([&] {
           return !w.is_maximized().value_or(true) &&
                  w.outer_position().value_or(PhysicalPosition{}) == place &&
                  w.inner_size().value_or(PhysicalSize{}) == size;
         })) << "restored down to "
             << w.outer_position()->x << "," << w.outer_position()->y << " "
             << w.inner_size()->width << "x" << w.inner_size()->height;
       }},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    auto app = build_app();
    ASSERT_TRUE(app);
    auto window = app->create_window(main_window());
    ASSERT_TRUE(window) << window.error().message;
    shell::Window& w = **window;
    // Shared with the event handler. Locals are destroyed in reverse order, so this one goes
    // before the window and the application, and a handler holding a plain reference could outlive
    // it.
    auto reported = std::make_shared<std::optional<PhysicalPosition>>();
    w.on_event([reported](shell::Window&, shell::WindowEvent& event) {
      if (const auto* moved = std::get_if<shell::Moved>(&event)) *reported = moved->position;
    });
    ASSERT_TRUE(pump_until([&] { return w.inner_size().value_or(PhysicalSize{}).width > 0; }));
    if (run.starts_maximized) {
      // The window system reports the maximize of the restore later: the move into the corner.
      ASSERT_TRUE(pump_until([&] {
        // An empty optional equals no position, so this waits for at least one reported move and
        // for the latest one to agree with where the window says it is. Without it the user's step
        // could run ahead of the restore's own reports.
        return w.is_maximized().value_or(false) && *reported == w.outer_position().value_or(place);
      }));
    }
    ASSERT_NO_FATAL_FAILURE(run.user(*app, w));
    ASSERT_TRUE(save_window_state(*app, kRememberedState));
    auto table = saved();
    ASSERT_TRUE(table) << table.error().message;
    const SavedWindowState record = table->at("main");
    // Holds after each run, the maximized ones included: the size of the maximized window must not
    // replace the normal one.
    EXPECT_EQ((PhysicalSize{record.width, record.height}), size);
    // A maximized window comes back to its normal place from prev_x/prev_y; a normal one from x/y.
    const PhysicalPosition normal = record.maximized
                                        ? PhysicalPosition{record.prev_x, record.prev_y}
                                        : PhysicalPosition{record.x, record.y};
    EXPECT_EQ(normal, place);
  }
}

TEST_F(WindowStateInTheShell, TheEndOfTheEventLoopSaves) {
  auto app = build_app([](shell::App& running) -> Result<void> {
    auto window = running.create_window(main_window());
    if (!window) return std::unexpected(window.error());
    // Asked for during setup, so run() comes back by itself, with this 0 as its status.
    running.exit(0);
    return {};
  });
  ASSERT_TRUE(app);
  // No file exists after the build, and nothing in this test calls save_window_state, so the file
  // read below must come from run().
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
