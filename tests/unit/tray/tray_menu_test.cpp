// The tray's handlers over stand-ins for the units they set off: start at login, the main
// window, the window-state save and the update install.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "src/lib/tray.hpp"
#include "src/lib/tray_language.hpp"
#include "tests/unit/tray/fake_app.hpp"

namespace zentik::app {
namespace {

using testing::FakeApp;

// Start at login kept in memory, with switches that make each operation fail.
struct FakeAutostart {
  bool on = false;
  bool refuse_changes = false;
  // Counts down by one for each failed query. With 1, the first query fails and the second answers
  // from `on`.
  int failing_queries = 0;  // this many next queries fail

  // The three functions are, in order, query, enable and disable. They hold a pointer to this
  // object, so it must outlive the control; assigning a new value to the same object is fine, and
  // the tests do so between rounds.
  AutostartControl control() {
    return {
        [this]() -> Result<bool> {
          if (failing_queries > 0) {
            --failing_queries;
            return fail("the autostart folder cannot be read");
          }
          return on;
        },
        [this]() -> Result<void> {
          if (refuse_changes) return fail("permission denied");
          on = true;
          return {};
        },
        [this]() -> Result<void> {
          if (refuse_changes) return fail("permission denied");
          on = false;
          return {};
        },
    };
  }
};

class TrayHandlers : public ::testing::Test {
 protected:
  // Builds a fresh set of services whose functions write into the fixture. `log` takes the actions
  // in the order they happen and `lines` takes the reported messages, so a test can check either
  // alone. save_fails is read when the save runs, not when the services are built.
  TrayServices services() {
    TrayServices made;
    made.show_main_window = [this](shell::App&) { log.push_back("show"); };
    made.autostart = autostart.control();
    made.save_window_state = [this](shell::App&) -> Result<void> {
      // Logged before the failure is returned, so a failed save still counts as attempted.
      log.push_back("save");
      if (save_fails) return fail("disk full");
      return {};
    };
    made.install_pending_update = [this](shell::App&) { log.push_back("install"); };
    made.report = [this](std::string_view line) { lines.emplace_back(line); };
    return made;
  }

  // The mark is whatever the caller passes, not what `autostart` holds, which lets a test start
  // with the two disagreeing.
  std::shared_ptr<shell::MenuItem> check_item(bool checked) {
    auto item = shell::MenuItem::check(app, "autostart", "Start with Windows", true, checked);
    EXPECT_TRUE(item) << item.error().message;
    return *item;
  }

  // What the shell does on a click of the check item: turn the mark over, then tell the handler.
  void click_autostart(shell::MenuItem& item) {
    ASSERT_TRUE(item.set_checked(!item.is_checked()));
    handle_menu_event(app, "autostart", services(), item);
  }

  FakeApp app;
  FakeAutostart autostart;
  bool save_fails = false;
  std::vector<std::string> log;
  std::vector<std::string> lines;
};

TEST_F(TrayHandlers, AutostartChosenTwiceReturnsToTheFirstState) {
  // Both starting states are tried, so a handler that could only enable or only disable would
  // fail. From off: the click sets the mark, the query answers off, enable runs, and mark and
  // state are both on; the second click takes the same path back through disable.
  for (const bool first : {false, true}) {
    autostart = FakeAutostart{.on = first};
    auto item = check_item(first);

    click_autostart(*item);
    EXPECT_EQ(autostart.on, !first);
    EXPECT_EQ(item->is_checked(), !first);

    click_autostart(*item);
    EXPECT_EQ(autostart.on, first);
    EXPECT_EQ(item->is_checked(), first);
  }
  EXPECT_TRUE(lines.empty());
}

TEST_F(TrayHandlers, AutostartThatCannotChangeReportsAndShowsTheStateTheQueryReports) {
  for (const bool first : {false, true}) {
    lines.clear();
    // The state is `first` and every change is refused. From off, the click sets the mark, enable
    // fails, and the handler must clear the mark again to match the query.
    autostart = FakeAutostart{.on = first, .refuse_changes = true};
    auto item = check_item(first);

    click_autostart(*item);  // the click turned the mark over; the state did not change
    EXPECT_EQ(autostart.on, first);
    EXPECT_EQ(item->is_checked(), first);
    EXPECT_EQ(lines, std::vector<std::string>{
                         "could not change start with the computer: permission denied"});
  }
}

TEST_F(TrayHandlers, AutostartWhoseStateCannotBeReadIsTurnedOn) {
  // The item shows off while the state is on. The click sets the mark, the first query fails and
  // is treated as off, so enable runs; the second query works and answers on, which keeps the
  // mark. Had the failed query been taken as on, the handler would have disabled the entry. The
  // failed query is not reported.
  autostart = FakeAutostart{.on = true, .failing_queries = 1};
  auto item = check_item(false);
  click_autostart(*item);
  EXPECT_TRUE(autostart.on);
  EXPECT_TRUE(item->is_checked());
  EXPECT_TRUE(lines.empty());
}

TEST_F(TrayHandlers, AutostartMarkIsClearedWhenTheStateCannotBeReadAfterwards) {
  autostart = FakeAutostart{.on = false};
  auto item = check_item(false);
  ASSERT_TRUE(item->set_checked(true));  // the click
  // The first query answers "off" (so enable runs), the second fails.
  auto services_with_late_failure = services();
  int queries = 0;
  services_with_late_failure.autostart.is_enabled = [&]() -> Result<bool> {
    if (++queries == 2) return fail("gone");
    return autostart.on;
  };
  handle_menu_event(app, "autostart", services_with_late_failure, *item);
  EXPECT_TRUE(autostart.on);
  // The entry really is on, but with no readable answer the handler clears the mark instead of
  // trusting the click.
  EXPECT_FALSE(item->is_checked());
}

TEST_F(TrayHandlers, OpenShowsTheMainWindowAndOtherIdentifiersDoNothing) {
  auto item = check_item(false);
  handle_menu_event(app, "open", services(), *item);
  EXPECT_EQ(log, std::vector<std::string>{"show"});

  log.clear();
  // Near misses of real identifiers: a different case and a trailing space must not match. An
  // unknown identifier leaves the state, the mark and the log alone.
  for (const char* id : {"Open", "QUIT", "autostart ", "", "main", "separator"}) {
    handle_menu_event(app, id, services(), *item);
  }
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(autostart.on);
  EXPECT_FALSE(item->is_checked());
}

TEST_F(TrayHandlers, OnlyALeftClickOnReleaseShowsTheMainWindow) {
  using shell::MouseButton;
  using shell::MouseButtonState;
  const shell::PhysicalPosition at{10, 20};
  handle_icon_event(
      app, shell::TrayClick{"main", at, MouseButton::left, MouseButtonState::released}, services());
  EXPECT_EQ(log, std::vector<std::string>{"show"});

  log.clear();
  // One click yields a press and a release, so acting on both would show the window twice. The
  // position is the same throughout; only the button, the button state and the event type decide.
  const shell::TrayIconEvent ignored[] = {
      shell::TrayClick{"main", at, MouseButton::left, MouseButtonState::pressed},
      shell::TrayClick{"main", at, MouseButton::right, MouseButtonState::released},
      shell::TrayClick{"main", at, MouseButton::middle, MouseButtonState::released},
      shell::TrayDoubleClick{"main", at, MouseButton::left},
      shell::TrayEnter{"main", at},
      shell::TrayMove{"main", at},
      shell::TrayLeave{"main", at},
  };
  for (const auto& event : ignored) handle_icon_event(app, event, services());
  EXPECT_TRUE(log.empty());
}

// Quitting ends the event loop, so these run inside it, as the shell runs the menu handler.
TEST_F(TrayHandlers, QuitSavesThenInstallsThenExitsWithZero) {
  // The second round makes the save fail: the install and the exit with status 0 must still
  // follow, and the failure is not passed to the report function.
  for (const bool failing_save : {false, true}) {
    log.clear();
    save_fails = failing_save;
    auto item = check_item(false);
    // The setup hook runs as part of run(), so the exit asked for by the handler reaches this
    // application and not the fixture's `app`, which only made the item.
    FakeApp running([&](shell::App& target) -> Result<void> {
      handle_menu_event(target, "quit", services(), *item);
      // Its place at the end of the log shows that the handler comes back to its caller; the
      // program ends later, when the loop does.
      log.push_back("handler returned");
      return {};
    });
    auto status = running.run();
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"save", "install", "handler returned"}));
    EXPECT_TRUE(lines.empty());
  }
}

class RelabelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string because the tests overwrite the variable. An empty optional means it
    // was not set, and TearDown then removes it.
    if (const char* value = std::getenv("LANGUAGE")) saved_ = value;
  }
  void TearDown() override {
    if (saved_) {
      setenv("LANGUAGE", saved_->c_str(), 1);
    } else {
      unsetenv("LANGUAGE");
    }
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(RelabelTest, WithoutATrayDoesNothing) {
  FakeApp app;
  relabel_quit_item(app);
  // Relabelling must not create the state it fails to find.
  EXPECT_EQ(app.try_state<QuitMenuItem>(), nullptr);
}

TEST_F(RelabelTest, FromTheUpdateThreadRelabelsOnTheMainThreadInTheLanguageReadAnew) {
  struct Case {
    const char* language;
    const char* expected;
  };
  for (const auto& [language, expected] :
       {Case{"en", "Quit and update Zentik"}, Case{"th", "ออกและอัปเดต Zentik"},
        Case{"ja", "終了してZentikをアップデート"}}) {
    // German gives the English texts. The language under test is set only after the item exists,
    // so a choice remembered from before would show up as English in the Thai and Japanese rounds.
    setenv("LANGUAGE", "de", 1);
    // Declared before `app`, so both outlive it while the spawned task holds references to them.
    std::optional<std::string> seen;
    std::thread::id changed_on;
    FakeApp app([&](shell::App& target) -> Result<void> {
      auto quit = shell::MenuItem::plain(target, "quit", "Quit Zentik");
      if (!quit) return std::unexpected(quit.error());
      target.manage(QuitMenuItem{*quit});
      // The language is whatever the user prefers when the update arrives.
      setenv("LANGUAGE", language, 1);
      // The item is captured by value: `quit` is local to the hook, which may have returned before
      // the task runs. The shared pointer keeps the item alive.
      target.runtime().spawn([&target, &seen, &changed_on, item = *quit](std::stop_token) {
        relabel_quit_item(target);
        // The change is done when the call returns: read it where it was made.
        (void)target.run_on_main_thread([&] {
          seen = item->text();
          changed_on = std::this_thread::get_id();
        });
        // Asked for only after the text has been read, as run() would otherwise go on waiting for
        // work on the main thread.
        target.exit(0);
      });
      return {};
    });
    auto status = app.run();
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(seen, std::string(expected)) << language;
    // FakeApp runs its loop on the thread that calls run(), so the main thread is the one running
    // this test.
    EXPECT_EQ(changed_on, std::this_thread::get_id());
  }
}

// --- the menu model the tray shows ---

struct RecordingObserver final : shell::MenuItemObserver {
  std::vector<std::string> changes;
  void item_changed(const shell::MenuItem& item) override {
    // Puts the whole state into one string, for example "Open [ ] (off)" for a disabled item
    // without a mark, so one comparison covers text, mark and enabled state.
    changes.push_back(item.text() + (item.is_checked() ? " [x]" : " [ ]") +
                      (item.is_enabled() ? "" : " (off)"));
  }
};

TEST(MenuModel, TellsItsObserversOfEveryRealChange) {
  FakeApp app;
  auto item = shell::MenuItem::check(app, "autostart", "Start with Windows", true, false);
  ASSERT_TRUE(item);
  auto observer = std::make_shared<RecordingObserver>();
  (*item)->observe(observer);

  ASSERT_TRUE((*item)->set_checked(true));
  ASSERT_TRUE((*item)->set_checked(true));  // no change, nothing to tell
  ASSERT_TRUE((*item)->set_text("เปิดพร้อม Windows"));
  ASSERT_TRUE((*item)->set_enabled(false));
  // Four successful calls leave three entries, and each entry shows the state after its change:
  // the new text keeps the earlier mark.
  EXPECT_EQ(observer->changes,
            (std::vector<std::string>{"Start with Windows [x]", "เปิดพร้อม Windows [x]",
                                      "เปิดพร้อม Windows [x] (off)"}));

  observer.reset();  // a gone observer is simply skipped
  EXPECT_TRUE((*item)->set_checked(false));
}

TEST(MenuModel, RefusesWhatItemsCannotDo) {
  FakeApp app;
  auto plain = shell::MenuItem::plain(app, "open", "Open Zentik");
  auto separator = shell::MenuItem::separator(app);
  ASSERT_TRUE(plain && separator);
  EXPECT_FALSE((*plain)->set_checked(true));
  EXPECT_FALSE((*plain)->is_checked());
  EXPECT_FALSE((*separator)->set_text("text"));
  // An ordinary item needs an identifier, since clicks are told apart by it.
  EXPECT_FALSE(shell::MenuItem::plain(app, "", "no identifier"));

  // Another thread may neither make nor change items.
  std::thread([&] {
    // Creation fails here because of the thread, not the arguments; the same kind of call succeeds
    // above. The thread is joined at once, so `plain` is never used from two threads at the same
    // time.
    EXPECT_FALSE(shell::MenuItem::plain(app, "late", "Late"));
    auto changed = (*plain)->set_text("Changed elsewhere");
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().message, "menu item `open` can only be changed on the main thread");
  }).join();
  EXPECT_EQ((*plain)->text(), "Open Zentik");
}

TEST(MenuModel, MenusNeedUniqueIdentifiers) {
  FakeApp app;
  auto open = shell::MenuItem::plain(app, "open", "Open Zentik");
  auto again = shell::MenuItem::check(app, "open", "Open again", true, false);
  auto first = shell::MenuItem::separator(app);
  auto second = shell::MenuItem::separator(app);
  ASSERT_TRUE(open && again && first && second);

  // Two separators in one menu do not count as a clash, and looking up the empty identifier finds
  // neither of them.
  auto menu = shell::Menu::create(app, {*open, *first, *second});
  ASSERT_TRUE(menu) << menu.error().message;
  EXPECT_EQ((*menu)->find("open"), *open);
  EXPECT_EQ((*menu)->find(""), nullptr);

  // The kind of item makes no difference: a plain and a check item still clash over "open".
  auto clash = shell::Menu::create(app, {*open, *again});
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().message, "two menu items share the identifier `open`");
  EXPECT_FALSE(shell::Menu::create(app, {*open, nullptr}));
}

TEST(MenuModel, IconsMustFillTheirSize) {
  const shell::Image good{2, 3, std::vector<std::uint8_t>(2 * 3 * 4)};
  EXPECT_TRUE(shell::detail::check_image(good));
  // A 2 by 3 image needs 2 * 3 * 4 = 24 bytes and the first one has 23. The second has a zero
  // width, for which no bytes would be the matching amount, yet it is refused. The third has no
  // bytes for its 5000 pixels.
  for (const auto& bad : {shell::Image{2, 3, std::vector<std::uint8_t>(2 * 3 * 4 - 1)},
                          shell::Image{0, 3, {}}, shell::Image{5000, 1, {}}}) {
    EXPECT_FALSE(shell::detail::check_image(bad)) << bad.width << " x " << bad.height;
  }
}

}  // namespace
}  // namespace zentik::app
