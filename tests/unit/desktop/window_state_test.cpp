/*
 * Tests the saved window state from its text form up to whole runs of a store, without a real
 * window system. A fake window logs the changes made to it and can feed its moves and resizes back
 * into the store, at once or later. The store tests load records from a real file in a temporary
 * folder, drive the store with restores, moves, close requests and saves, then compare the change
 * log, the table or the file text. Several of them turn on one difference: moves caused by a
 * restore must not spoil the record, while the user's moves after it must be recorded. The last
 * test kills a writing process to check that the file is replaced whole.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/window_state_file.hpp"
#include "desktop/window_state_platform.hpp"
#include "desktop/window_state_store.hpp"
#include "tests/support/temp_dir.hpp"

namespace zentik::shell {
void PrintTo(const PhysicalPosition& p, std::ostream* out) {
  *out << p.x << "," << p.y;
}
}  // namespace zentik::shell

namespace zentik::desktop {

// Flags are printed only where they differ from an ordinary window, so "hidden" and "undecorated"
// stand for a false value and "maximized" and "fullscreen" for a true one.
void PrintTo(const SavedWindowState& s, std::ostream* out) {
  *out << "{" << s.width << "x" << s.height << " at " << s.x << "," << s.y << " prev " << s.prev_x
       << "," << s.prev_y << (s.maximized ? " maximized" : "") << (s.visible ? "" : " hidden")
       << (s.decorated ? "" : " undecorated") << (s.fullscreen ? " fullscreen" : "") << "}";
}

namespace {

namespace fs = std::filesystem;
using shell::Monitor;
using shell::PhysicalPosition;
using shell::PhysicalSize;

using ::zentik::test_support::TempDir;

// Binary mode keeps the bytes as they are, so the result can be compared exactly with formatted
// text. A missing file gives an empty string, not an error.
std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream is closed at the end of the statement, so the text is in the file before a
// store loads it. Earlier content is replaced.
void write_text(const fs::path& file, std::string_view text) {
  std::ofstream(file, std::ios::binary) << text;
}

// A window that logs every change made to it and can report its moves and resizes back to a
// store: at once, as a window system may do while the change is being made, or later, as one
// that applies the change when it gets round to it (`late`, delivered by `deliver_late`).
class FakeWindow final : public StateWindow {
 public:
  // When the window system reports the changes, and what the window says of itself by then.
  enum class Reports { at_once, maximize_late, all_late, all_late_once_maximized };
  std::string name = "main";
  // The answer of can_set_position(). When false, the store must neither place the window nor
  // believe the positions it reports.
  bool placeable = true;
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
  bool visible = false;
  bool decorated = true;
  PhysicalSize size{800, 600};
  PhysicalPosition position{0, 0};
  // One monitor covering x 0 to 1919 and y 0 to 1079; the corner arithmetic in the restore tests
  // rests on these numbers.
  std::vector<Monitor> screens{{"left", {0, 0}, {1920, 1080}, 1}};
  std::string failing;  // the operation that fails, by name
  // The calls in the order they were made, as "name(arguments)", or the bare name when there are
  // none. A call that fails is listed too.
  std::vector<std::string> changes;
  // Not owned. Null means that no change is reported, and a store set here must live as long as
  // the window is used.
  WindowStateStore* reports_to = nullptr;
  Reports reports = Reports::at_once;
  int maximized_moves = 1;  // how often the move to the maximized corner is reported
  // Where "restore down" puts a maximized window: the last place it was given.
  PhysicalPosition normal_position{0, 0};

  // The reports still to come, each in the state the window had when it was changed (or, with
  // all_late_once_maximized, in the state it has now).
  void deliver_late() {
    // The list is emptied before the loop, so a change queued while a report is handled waits for
    // the next call and cannot disturb the iteration.
    auto pending = std::exchange(late_, {});
    for (auto& [then_maximized, report] : pending) {
      const bool now = maximized;
      // The store asks the window for its state while it handles a report, so the flag is set to
      // what it was when the change was made. In a restore that maximizes, the position report
      // sees false and the maximize report sees true. With all_late_once_maximized the flag is
      // left alone and both see true.
      if (reports != Reports::all_late_once_maximized) maximized = then_maximized;
      report();
      maximized = now;
    }
  }

  // The user's "restore down": back to the normal place the system kept.
  void restore_down() {
    // The flag is cleared before the report, so the store sees an ordinary window moving and not a
    // maximized one.
    maximized = false;
    position = normal_position;
    if (reports_to) reports_to->moved(*this, position, kRememberedState);
  }

  std::string label() const override { return name; }
  bool can_set_position() const override { return placeable; }

  // These queries go through query(), so putting one of their names in `failing` makes that one
  // fail and leaves the others working.
  Result<bool> is_maximized() const override { return query("is_maximized", maximized); }
  Result<bool> is_minimized() const override { return query("is_minimized", minimized); }
  Result<bool> is_fullscreen() const override { return query("is_fullscreen", fullscreen); }
  Result<bool> is_visible() const override { return query("is_visible", visible); }
  Result<bool> is_decorated() const override { return query("is_decorated", decorated); }
  Result<PhysicalSize> inner_size() const override { return query("inner_size", size); }
  Result<PhysicalPosition> outer_position() const override {
    return query("outer_position", position);
  }
  Result<std::vector<Monitor>> monitors() const override { return query("monitors", screens); }

  Result<void> set_decorations(bool value) override {
    return change("set_decorations", value ? "true" : "false", [&] { decorated = value; });
  }
  Result<void> set_outer_position(PhysicalPosition p) override {
    return change("set_outer_position", std::to_string(p.x) + "," + std::to_string(p.y), [&] {
      // The state changes before the report, because the store may query the window while it is
      // being told. The normal place follows only while the window is not maximized, so a later
      // maximize cannot overwrite it.
      position = p;
      if (!maximized) normal_position = p;
      report(reports == Reports::at_once || reports == Reports::maximize_late,
             [this, p] { reports_to->moved(*this, p, kRememberedState); });
    });
  }
  Result<void> set_inner_size(PhysicalSize s) override {
    return change("set_inner_size", std::to_string(s.width) + "x" + std::to_string(s.height), [&] {
      size = s;
      report(reports == Reports::at_once || reports == Reports::maximize_late,
             [this, s] { reports_to->resized(*this, s, kRememberedState); });
    });
  }
  Result<void> maximize() override {
    return change("maximize", "", [&] {
      // Flag and corner are both set before the reports go out. normal_position is left as it was,
      // and that is where restore_down() returns to.
      maximized = true;
      position = {-8, -8};
      for (int i = 0; i < maximized_moves; ++i) {
        // Only at_once reports this move inside the call. With maximize_late the position and size
        // are still reported at once and this one alone waits for deliver_late().
        report(reports == Reports::at_once, [this] {
          reports_to->moved(*this, {-8, -8}, kRememberedState);
        });
      }
    });
  }
  Result<void> set_fullscreen(bool value) override {
    return change("set_fullscreen", value ? "true" : "false", [&] { fullscreen = value; });
  }
  Result<void> show() override {
    return change("show", "", [&] { visible = true; });
  }
  Result<void> focus() override {
    return change("focus", "", [] {});
  }

 private:
  // Runs the report now or queues it for deliver_late(); without a store it does neither. Callers
  // apply their change first.
  template <class F>
  void report(bool at_once, F told) {
    if (reports_to == nullptr) return;
    if (at_once) {
      told();
    } else {
      // The flag is read after the change was applied, so a maximize is queued with true and a
      // placement made before it with false.
      late_.emplace_back(maximized, std::move(told));
    }
  }

  std::vector<std::pair<bool, std::function<void()>>> late_;

  // Returns the value, or the error "<op> failed" when `failing` names this operation.
  template <class T>
  Result<T> query(std::string_view op, const T& value) const {
    if (failing == op) return fail(std::string(op) + " failed");
    return value;
  }
  // Shared path of the setters: log, then fail or apply. A failed operation leaves the window's
  // state as it was and reports nothing, since the reports are made inside `apply`.
  template <class F>
  Result<void> change(std::string_view op, const std::string& args, F apply) {
    // Logged before the failure check, so a test can see that the failing call was attempted and
    // that none came after it.
    changes.push_back(std::string(op) + (args.empty() ? "" : "(" + args + ")"));
    if (failing == op) return fail(std::string(op) + " failed");
    apply();
    return {};
  }
};

std::string record_json(std::string_view label, const SavedWindowState& s) {
  return format_window_state_file({{std::string(label), s}});
}

// A store whose table holds `records`, read from a real file.
class StoreTest : public ::testing::Test {
 protected:
  fs::path file() const { return dir_.path() / "com.zentik.desktop" / ".window-state.json"; }

  // The records go through the formatter, the disk and load(), so the table arrives the way it
  // does in a real run. Each call replaces the store, and a reference from an earlier call is then
  // dangling.
  WindowStateStore& store_with(const WindowStateTable& records) {
    fs::create_directories(file().parent_path());
    write_text(file(), format_window_state_file(records));
    store_ = std::make_unique<WindowStateStore>(file());
    store_->load();
    return *store_;
  }

  // The fake windows live on the test's stack, so the shared_ptr gets a deleter that does nothing.
  // They must outlive the lookup. A label that is not open gives nullptr.
  StateWindowLookup lookup(std::vector<FakeWindow*> open) {
    return [open](std::string_view label) -> std::shared_ptr<StateWindow> {
      for (FakeWindow* window : open) {
        if (window->name == label) return std::shared_ptr<StateWindow>(window, [](auto*) {});
      }
      return nullptr;
    };
  }

  // Declared before the store, so it is destroyed after it and the folder object outlasts its
  // user.
  TempDir dir_;
  std::unique_ptr<WindowStateStore> store_;
};

// --- The file ----------------------------------------------------------------------------------

constexpr SavedWindowState kSample{1280, 800, -8, 1440, 100, INT32_MIN, true, false, true, false};

// Fixes the text to the byte: key order, two-space indent and no newline at the end. INT32_MIN in
// prev_y checks that the lowest value is written in full.
TEST(WindowStateFile, WritesTheFixedLayout) {
  EXPECT_EQ(format_window_state_file({{"main", kSample}}), R"({
  "main": {
    "width": 1280,
    "height": 800,
    "x": -8,
    "y": 1440,
    "prev_x": 100,
    "prev_y": -2147483648,
    "maximized": true,
    "visible": false,
    "decorated": true,
    "fullscreen": false
  }
})");
  EXPECT_EQ(format_window_state_file({}), "{}");
}

TEST(WindowStateFile, AcceptsOrRefusesTheWholeFile) {
  const std::string main = record_json("main", kSample);
  // The search starts at 1 to skip the outer brace at index 0. `fields` then runs from the
  // record's own opening brace up to the last closing brace of the file, which is left out, so it
  // can be put under another key.
  const std::size_t inner = main.find('{', 1);
  const std::string fields = main.substr(inner, main.rfind('}') - inner);  // the record alone
  // Replaces the first occurrence only: "1280" is the width, "-8" the x and "true" the value of
  // maximized. The text to replace must be present, or replace() throws.
  const auto with = [&](std::string_view from, std::string_view to) {
    std::string text = main;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // The limits are tried one step outside: 4294967296 is one more than an unsigned 32-bit width
  // can hold, 2147483648 one more than a signed 32-bit x. A number with a fraction part is refused
  // even when it is whole, and so is 1 in place of true.
  const struct {
    std::string text;
    bool accepted;
  } cases[] = {
      {main, true},
      {"{}", true},
      {with("\"width\"", R"("title": "t", "Width": 1, "width")"), true},  // unknown keys
      {with("\"prev_y\": -2147483648,", ""), false},                      // a missing key
      {with("1280", "-1"), false},                                        // out of range
      {with("1280", "4294967296"), false},
      {with("-8", "2147483648"), false},
      {with("1280", "1280.0"), false},
      {with("true", "1"), false},
      {with("\"height\"", R"("width": 1, "height")"), false},  // a key given twice
      {R"({"main": )" + fields + R"(, "main": )" + fields + "}", false},
      {R"({"other": )" + fields + R"(, "main": {"width": 1}})", false},  // one bad record
      {"[]", false},
      {"", false},
      {main + "x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_window_state_file(c.text).has_value(), c.accepted) << c.text;
  }
  // Reading back what was written gives the same table, INT32_MIN included.
  EXPECT_EQ(parse_window_state_file(main), (WindowStateTable{{"main", kSample}}));
}

TEST(WindowStateFile, MasksRefuseUnknownBits) {
  // 63 is the six known bits together and 64 the first one beyond them. The remembered parts are
  // 39, which is 63 less the 24 of the visible and decorations bits.
  EXPECT_EQ(StateFlagMask::from_bits(63)->bits(), 63u);
  EXPECT_EQ(StateFlagMask::from_bits(0)->bits(), 0u);
  EXPECT_EQ(StateFlagMask::from_bits(64).error().message, "Invalid state flags bits: 64");
  EXPECT_EQ(StateFlagMask::from_bits(4294967295u).error().message,
            "Invalid state flags bits: 4294967295");
  EXPECT_EQ(kRememberedState.bits(), 39u);
  EXPECT_FALSE(kRememberedState.has(StateFlag::visible));
  EXPECT_FALSE(kRememberedState.has(StateFlag::decorations));
}

TEST_F(StoreTest, LoadDiscardsABrokenFileSilentlyAndLeavesIt) {
  fs::create_directories(file().parent_path());
  // A negative width is enough to refuse the file. The store starts empty and the text stays on
  // disk unchanged, as load() never writes.
  const std::string broken = R"({"main": {"width": -1}})";
  write_text(file(), broken);
  WindowStateStore store(file());
  store.load();
  EXPECT_TRUE(store.table().empty());
  EXPECT_EQ(read_text(file()), broken);

  WindowStateStore missing(dir_.path() / "nothing" / ".window-state.json");
  missing.load();
  EXPECT_TRUE(missing.table().empty());
  EXPECT_FALSE(fs::exists(dir_.path() / "nothing"));  // reading never makes the folder
}

TEST(WindowStateFolder, FollowsTheXdgRules) {
  const char* saved_config = std::getenv("XDG_CONFIG_HOME");
  const char* saved_home = std::getenv("HOME");
  ::setenv("HOME", "/home/someone", 1);
  ::setenv("XDG_CONFIG_HOME", "/elsewhere/config", 1);
  // An absolute XDG_CONFIG_HOME wins over HOME, and the identifier is added as the last folder. A
  // relative value and an unset one both fall back to .config under HOME.
  EXPECT_EQ(detail::app_config_dir("com.zentik.desktop"),
            fs::path("/elsewhere/config/com.zentik.desktop"));
  ::setenv("XDG_CONFIG_HOME", "relative/config", 1);  // ignored, as the rules say
  EXPECT_EQ(detail::app_config_dir("com.zentik.desktop"),
            fs::path("/home/someone/.config/com.zentik.desktop"));
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(detail::app_config_dir("com.zentik.desktop"),
            fs::path("/home/someone/.config/com.zentik.desktop"));
  if (saved_config) ::setenv("XDG_CONFIG_HOME", saved_config, 1);
  if (saved_home) ::setenv("HOME", saved_home, 1);
}

// --- Restore -----------------------------------------------------------------------------------

constexpr SavedWindowState kNormal{800, 600, 100, 50, 7, 9, false, true, true, false};

// The expected lists fix the order of a restore: decorations, position, size, maximize,
// fullscreen, then show and focus. Fullscreen is set even when it is false, while maximize is
// called only when the record says so.
TEST_F(StoreTest, RestoreAppliesTheRecordInItsOrder) {
  SavedWindowState maximized = kNormal;
  maximized.maximized = true;
  SavedWindowState off_screen = kNormal;
  off_screen.x = 5000;  // no corner on any monitor: the position stays, the rest applies
  SavedWindowState corner_in = kNormal;
  // The right edge is -700 + 800 = 100 and the bottom -500 + 600 = 100, so the corner at 100,100
  // lies on the monitor and the position is used.
  corner_in.x = -700;  // only the right-hand corners are on the monitor
  corner_in.y = -500;
  SavedWindowState touching = kNormal;
  // The monitor covers x up to 1919, so a left edge at 1920 is already outside, even though the
  // bottom edge, -600 + 600 = 0, is level with the monitor's first row.
  touching.x = 1920;  // the monitor's right edge is outside it
  touching.y = -600;
  SavedWindowState hidden = kNormal;
  hidden.visible = false;
  hidden.decorated = false;
  hidden.fullscreen = true;

  const StateFlagMask everything = *StateFlagMask::from_bits(63);
  // Each case pairs a record and a mask with the exact calls they must cause. A maximized record
  // is placed at prev_x/prev_y (7,9) because its x/y may be the maximized corner. A hidden one
  // gets neither show nor focus, even with every bit set.
  const struct {
    const char* name;
    SavedWindowState record;
    StateFlagMask mask;
    std::vector<std::string> changes;
  } cases[] = {
      {"remembered parts",
       kNormal,
       kRememberedState,
       {"set_outer_position(100,50)", "set_inner_size(800x600)", "set_fullscreen(false)"}},
      {"every part",
       kNormal,
       everything,
       {"set_decorations(true)", "set_outer_position(100,50)", "set_inner_size(800x600)",
        "set_fullscreen(false)", "show", "focus"}},
      {"maximized goes to the position before maximizing",
       maximized,
       kRememberedState,
       {"set_outer_position(7,9)", "set_inner_size(800x600)", "maximize", "set_fullscreen(false)"}},
      {"monitor gone",
       off_screen,
       kRememberedState,
       {"set_inner_size(800x600)", "set_fullscreen(false)"}},
      {"one corner inside is enough",
       corner_in,
       kRememberedState,
       {"set_outer_position(-700,-500)", "set_inner_size(800x600)", "set_fullscreen(false)"}},
      {"an edge is no overlap",
       touching,
       kRememberedState,
       {"set_inner_size(800x600)", "set_fullscreen(false)"}},
      // Visibility and decorations are not among the remembered parts.
      {"hidden and undecorated",
       hidden,
       kRememberedState,
       {"set_outer_position(100,50)", "set_inner_size(800x600)", "set_fullscreen(true)"}},
      {"hidden, every part",
       hidden,
       everything,
       {"set_decorations(false)", "set_outer_position(100,50)", "set_inner_size(800x600)",
        "set_fullscreen(true)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new store and a new window for each case, so no tracking state or logged call carries
    // over.
    auto& store = store_with({{"main", c.record}});
    FakeWindow window;
    EXPECT_TRUE(store.restore(window, c.mask).has_value());
    EXPECT_EQ(window.changes, c.changes);
    EXPECT_EQ(store.table().at("main"), c.record);  // applying changes nothing in the table
  }
}

TEST_F(StoreTest, RestoreMovesOncePerMonitorTheRectangleTouches) {
  // The rectangle spans x 1800 to 2600. Its left corners are on the first monitor, its right ones
  // on "right", which starts at 1920, and none on "far" at 5000: two matches, two identical calls.
  auto& store = store_with({{"main", {800, 600, 1800, 100, 0, 0, false, true, true, false}}});
  FakeWindow window;
  window.screens.push_back({"right", {1920, 0}, {1920, 1080}, 1});
  window.screens.push_back({"far", {5000, 0}, {1920, 1080}, 1});
  // With only the position bit in the mask, neither size nor fullscreen is touched.
  ASSERT_TRUE(store.restore(window, StateFlagMask{StateFlag::position}).has_value());
  EXPECT_EQ(window.changes, (std::vector<std::string>{"set_outer_position(1800,100)",
                                                      "set_outer_position(1800,100)"}));
}

TEST_F(StoreTest, RestoreStopsAtTheFirstFailure) {
  SavedWindowState maximized = kNormal;
  maximized.maximized = true;
  auto& store = store_with({{"main", maximized}});
  FakeWindow window;
  window.failing = "set_inner_size";
  // The error of the failing call is passed on as it is. Maximize and fullscreen would come next,
  // and the log shows that they were not tried.
  EXPECT_EQ(store.restore(window, kRememberedState).error().message, "set_inner_size failed");
  EXPECT_EQ(window.changes,
            (std::vector<std::string>{"set_outer_position(7,9)", "set_inner_size(800x600)"}));

  // The creation hook ignores the failure and still tracks the window.
  FakeWindow reopened;
  // The monitors are asked for before the first change, so this failure leaves the window
  // untouched.
  reopened.failing = "monitors";
  store.window_created(reopened);
  EXPECT_TRUE(reopened.changes.empty());
  // A restore that failed must not leave the store ignoring moves: this one has to reach the
  // record.
  store.moved(reopened, {3, 4}, kRememberedState);
  EXPECT_EQ(store.table().at("main").x, 3);
}

TEST_F(StoreTest, ADefaultOrMissingRecordTakesTheWindowsState) {
  // A missing record and one equal to the default are treated alike: there is nothing to restore,
  // so the record is filled from the window.
  for (const WindowStateTable& table :
       {WindowStateTable{}, WindowStateTable{{"main", kDefaultWindowState}}}) {
    auto& store = store_with(table);
    FakeWindow window;
    window.size = {1024, 768};
    window.position = {30, 40};
    window.visible = false;
    store.window_created(window);
    EXPECT_TRUE(window.changes.empty());
    // Visible stays true although the window is hidden, because the creation hook works with the
    // remembered parts, and visibility is not one of them.
    EXPECT_EQ(store.table().at("main"),
              (SavedWindowState{1024, 768, 30, 40, 0, 0, false, true, true, false}));
  }

  // With the visible bit the window's visibility is recorded, and the window shown.
  auto& store = store_with({});
  FakeWindow window;
  ASSERT_TRUE(store.restore(window, *StateFlagMask::from_bits(63)).has_value());
  // The record takes the hidden state before show() changes it. The window is shown because it had
  // no record; a saved hidden record would have kept it hidden.
  EXPECT_FALSE(store.table().at("main").visible);
  EXPECT_EQ(window.changes, (std::vector<std::string>{"show", "focus"}));
}

TEST_F(StoreTest, AWindowThatCannotPlaceItselfKeepsTheSavedPosition) {
  auto& store = store_with({{"main", kNormal}});
  FakeWindow window;
  // Position is left out everywhere for such a window: the restore does not set it, the reported
  // move to 0,0 is ignored and the save does not query it into the record. Only the size changes,
  // so 100,50 survives for a system where the window can be placed.
  window.placeable = false;
  store.window_created(window);
  EXPECT_EQ(window.changes,
            (std::vector<std::string>{"set_inner_size(800x600)", "set_fullscreen(false)"}));
  store.moved(window, {0, 0}, kRememberedState);
  window.size = {640, 480};
  store.resized(window, window.size, kRememberedState);
  ASSERT_TRUE(store.save(kRememberedState, lookup({&window})).has_value());
  SavedWindowState expected = kNormal;
  expected.width = 640;
  expected.height = 480;
  EXPECT_EQ(store.table().at("main"), expected);
}

TEST(WindowStateOverlap, SumsCannotWrapAroundTheCoordinateRange) {
  // In 32-bit arithmetic x + width would wrap to -2147483596, a corner on this monitor.
  const SavedWindowState far_right{100, 100, INT32_MAX - 47, 0, 0, 0, false, true, true, false};
  const Monitor far_left{"m", {INT32_MIN, 0}, {1000, 1000}, 1};
  EXPECT_FALSE(overlaps_monitor(far_right, far_left));

  // Its right and bottom edges are INT32_MIN + UINT32_MAX = 2147483647, and the edge itself is
  // outside. far_right starts at 2147483600 and is in; `widest` starts exactly on the edge and is
  // out.
  const Monitor huge{"m", {INT32_MIN, INT32_MIN}, {UINT32_MAX, UINT32_MAX}, 1};
  EXPECT_TRUE(overlaps_monitor(far_right, huge));
  const SavedWindowState widest{UINT32_MAX, UINT32_MAX, INT32_MAX, INT32_MAX, 0,
                                0,          false,      true,      true,      false};
  EXPECT_FALSE(overlaps_monitor(widest, huge));
}

// --- Tracking ----------------------------------------------------------------------------------

TEST_F(StoreTest, MovesAndResizesOfARestoreAreNotRecorded) {
  SavedWindowState maximized = kNormal;
  maximized.maximized = true;
  auto& store = store_with({{"main", maximized}});
  FakeWindow window;
  // The fake now calls moved() and resized() from inside the restore, before the store's own call
  // has returned.
  window.reports_to = &store;
  store.window_created(window);
  // Position, size, maximize and fullscreen were all applied, so the unchanged table below shows
  // that the reports were ignored, not that there were none.
  ASSERT_EQ(window.changes.size(), 4u);
  EXPECT_EQ(store.table().at("main"), maximized);

  // Once the restore is over, they are.
  window.maximized = false;
  store.moved(window, {300, 200}, kRememberedState);
  store.resized(window, {1000, 700}, kRememberedState);
  // The recorded move shifts the old x/y, 100,50, into prev_x/prev_y. Maximized stays true in the
  // record because moves and resizes do not update the flags.
  EXPECT_EQ(store.table().at("main"),
            (SavedWindowState{1000, 700, 300, 200, 100, 50, true, true, true, false}));
}

TEST_F(StoreTest, TrackingFollowsTheWindowsState) {
  auto& store = store_with({{"main", kNormal}});
  FakeWindow window;
  store.window_created(window);
  // Returns a copy, so each check reads the table as it is after the latest event.
  const auto current = [&] { return store.table().at("main"); };

  // Maximizing moves the window to the corner: the normal position goes to prev_x/prev_y.
  window.maximized = true;
  store.moved(window, {-8, -8}, kRememberedState);
  // The size of a maximized window is ignored, so 800x600 stays as the size to come back to.
  store.resized(window, {1920, 1050}, kRememberedState);
  EXPECT_EQ(current(), (SavedWindowState{800, 600, -8, -8, 100, 50, false, true, true, false}));

  // A minimized window's moves and sizes are none to come back to.
  window.maximized = false;
  window.minimized = true;
  store.moved(window, {-32000, -32000}, kRememberedState);
  store.resized(window, {160, 28}, kRememberedState);
  EXPECT_EQ(current().x, -8);
  EXPECT_EQ(current().width, 800u);

  // A failing query counts as "no".
  window.failing = "is_minimized";
  // The window is still minimized, but the store cannot find out. It records the move, and the old
  // x/y, -8,-8, goes to prev_x/prev_y.
  store.moved(window, {10, 20}, kRememberedState);
  store.resized(window, {640, 480}, kRememberedState);
  EXPECT_EQ(current(), (SavedWindowState{640, 480, 10, 20, -8, -8, false, true, true, false}));

  // Without their bits in the mask, nothing is recorded.
  window.failing.clear();
  window.minimized = false;
  // Each event is given the other one's bit, so neither may change the record.
  store.moved(window, {1, 1}, StateFlagMask{StateFlag::size});
  store.resized(window, {2, 2}, StateFlagMask{StateFlag::position});
  EXPECT_EQ(current(), (SavedWindowState{640, 480, 10, 20, -8, -8, false, true, true, false}));
}

// Three runs: the user places the window and quits maximized; the next run starts maximized and
// quits so; in the third, "restore down" must find the place of the first. Whenever the window
// system reports what the restore did, the maximized corner never becomes the normal place.
TEST_F(StoreTest, MaximizedRunsKeepTheNormalPlaceOfTheRunBefore) {
  using Reports = FakeWindow::Reports;
  // Each case is one way the reports of a restore can arrive, and the three runs are repeated for
  // each. The outcome must not depend on the timing.
  const struct {
    const char* name;
    Reports reports;
    int maximized_moves;
  } cases[] = {
      {"reported during the restore", Reports::at_once, 1},
      // Windows: a window created hidden is maximized when it is first shown.
      {"the maximize reported after the restore", Reports::maximize_late, 1},
      // X11: the window manager answers each request later, in order.
      {"everything reported after the restore", Reports::all_late, 1},
      {"everything reported once maximized", Reports::all_late_once_maximized, 1},
      {"the maximized corner reported twice", Reports::maximize_late, 2},
  };
  const PhysicalPosition normal{300, 200};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first run of each case must find no file, or it would restore what the case before it
    // left.
    fs::remove_all(file().parent_path());
    // One application run: a new store and a new window, restore, late reports, user, save. Only
    // the file carries anything from one run to the next. The returned log shows what the restore
    // did to the window.
    const auto run = [&](const auto& user) {
      WindowStateStore store(file());
      store.load();
      FakeWindow window;
      window.reports_to = &store;
      window.reports = c.reports;
      window.maximized_moves = c.maximized_moves;
      store.window_created(window);
      // Comes before the user's step, so the reports of the restore are all in before the user
      // acts.
      window.deliver_late();
      user(store, window);
      EXPECT_TRUE(store.save(kRememberedState, lookup({&window})).has_value());
      return window.changes;
    };

    // 1: no file; the user moves and resizes the window, then maximizes it.
    run([&](WindowStateStore& store, FakeWindow& window) {
      // The fields are set directly and the events sent by hand, so the user's actions do not
      // appear in the log of changes.
      window.position = window.normal_position = normal;
      store.moved(window, normal, kRememberedState);
      window.size = {1000, 700};
      store.resized(window, window.size, kRememberedState);
      window.maximized = true;
      window.position = {-8, -8};
      // Pushes 300,200 into prev_x/prev_y and leaves the corner in x/y. The save keeps both, as
      // the window is maximized, and the next run starts from prev_x/prev_y.
      store.moved(window, {-8, -8}, kRememberedState);
      store.resized(window, {1936, 1056}, kRememberedState);
    });
    // 2 and 3: start maximized where the run before left the window.
    const std::vector<std::string> restored = {"set_outer_position(300,200)",
                                               "set_inner_size(1000x700)", "maximize",
                                               "set_fullscreen(false)"};
    // The user does nothing here. The save must still leave 300,200 in prev_x/prev_y; had the
    // restore's own move to the corner been counted as a new one, the third run would be placed at
    // -8,-8.
    EXPECT_EQ(run([](WindowStateStore&, FakeWindow&) {}), restored) << "second run";
    PhysicalPosition restored_down{};
    EXPECT_EQ(run([&](WindowStateStore&, FakeWindow& window) {
                window.restore_down();
                // Copied out because the window is local to `run` and gone when it returns.
                restored_down = window.position;
              }),
              restored)
        << "third run";
    EXPECT_EQ(restored_down, normal);
    // Restoring down is an ordinary move, so 300,200 is back in x/y and the corner goes to
    // prev_x/prev_y. The save then clears the maximized flag.
    EXPECT_EQ(parse_window_state_file(read_text(file()))->at("main"),
              (SavedWindowState{1000, 700, 300, 200, -8, -8, false, true, true, false}));
  }
}

TEST_F(StoreTest, ACloseRequestUpdatesTheTableOnly) {
  auto& store = store_with({{"main", kNormal}});
  FakeWindow window;
  store.window_created(window);
  // The fields change without any move or resize event, so the new values can only come from
  // queries made by close_requested().
  window.position = {400, 300};
  window.size = {1000, 700};
  window.fullscreen = true;
  store.close_requested(window, kRememberedState);
  EXPECT_EQ(store.table().at("main"),
            (SavedWindowState{1000, 700, 400, 300, 7, 9, false, true, true, true}));
  // The file still holds the old record; writing it is left to save().
  EXPECT_EQ(parse_window_state_file(read_text(file()))->at("main"), kNormal);
}

// --- Save ----------------------------------------------------------------------------------------

TEST_F(StoreTest, SaveUpdatesOpenWindowsAndKeepsTheOthers) {
  const SavedWindowState elsewhere{300, 200, 1, 2, 3, 4, false, false, false, false};
  // Each case saves one open window beside a "settings" record whose window is not open. That
  // record must come through unchanged. The window sits at 400,300, while the saved place is
  // 100,50.
  const struct {
    const char* name;
    bool maximized;
    bool minimized;
    PhysicalSize size;
    SavedWindowState expected;
  } cases[] = {
      {"normal", false, false, {1000, 700}, {1000, 700, 400, 300, 7, 9, false, false, true, false}},
      // Maximized or minimized, size and position stay those of the normal window.
      {"maximized", true, false, {1000, 700}, {800, 600, 100, 50, 7, 9, true, false, true, false}},
      {"minimized", false, true, {1000, 700}, {800, 600, 100, 50, 7, 9, false, false, true, false}},
      // A size of nothing is no size to come back to.
      {"zero size", false, false, {0, 700}, {800, 600, 400, 300, 7, 9, false, false, true, false}},
  };
  // The store never sees these windows being created, so the save has to work from the table and
  // the lookup alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SavedWindowState start = kNormal;
    start.visible = false;  // written back as it was: visibility is not remembered
    auto& store = store_with({{"main", start}, {"settings", elsewhere}});
    FakeWindow window;
    window.maximized = c.maximized;
    window.minimized = c.minimized;
    window.size = c.size;
    window.position = {400, 300};
    window.visible = true;
    ASSERT_TRUE(store.save(kRememberedState, lookup({&window})).has_value());
    // Comparing the whole text also checks the record of the closed window. In the zero-size case
    // the position is updated, but 800x600 is kept as a pair: the usable height of 700 is not
    // taken on its own.
    EXPECT_EQ(read_text(file()),
              format_window_state_file({{"main", c.expected}, {"settings", elsewhere}}));
  }
}

TEST_F(StoreTest, SaveMakesTheFolderAndStopsAtAFailingWindow) {
  WindowStateStore store(dir_.path() / "a" / "b" / ".window-state.json");
  FakeWindow window;
  // Puts a record for "main" in the table, which the save then brings up to date and writes.
  // Neither folder exists until then.
  store.window_created(window);
  ASSERT_TRUE(store.save(kRememberedState, lookup({&window})).has_value());
  EXPECT_EQ(read_text(dir_.path() / "a" / "b" / ".window-state.json"),
            record_json("main", {800, 600, 0, 0, 0, 0, false, true, true, false}));
  EXPECT_EQ(
      std::distance(fs::directory_iterator(dir_.path() / "a" / "b"), fs::directory_iterator()),
      1);  // no temporary file left behind

  // A query that fails during the save ends it, and the caller gets that query's error.
  window.failing = "inner_size";
  EXPECT_EQ(store.save(kRememberedState, lookup({&window})).error().message, "inner_size failed");

  // A store can be built from an error instead of a path. The error is kept and comes back when a
  // save needs the path.
  WindowStateStore nowhere(fail("no configuration folder"));
  EXPECT_EQ(nowhere.save(kRememberedState, lookup({})).error().message, "no configuration folder");
}

TEST_F(StoreTest, PageCommandsRefuseBadFlagsAndUnknownLabels) {
  auto& store = store_with({{"main", kNormal}});
  FakeWindow window;
  const auto open = lookup({&window});
  // The page passes a plain number, so it is checked before it is used. 100 is 64 + 32 + 4 and is
  // refused as a whole for its 64; the known bits in it are not applied.
  EXPECT_EQ(store.save_window_state(64, open).error().message, "Invalid state flags bits: 64");
  EXPECT_EQ(store.restore_state("main", 100, open).error().message,
            "Invalid state flags bits: 100");
  EXPECT_EQ(store.restore_state("settings", 39, open).error().message,
            "Couldn't find window with label: settings");
  // 2 is the position bit alone, so the log holds a single call.
  EXPECT_TRUE(store.restore_state("main", 2, open).has_value());
  EXPECT_EQ(window.changes, (std::vector<std::string>{"set_outer_position(100,50)"}));
  EXPECT_TRUE(store.save_window_state(63, open).has_value());
}

// A writer killed at any moment leaves the old text or the new, never a torn one: the rename is
// the only step that changes what the file name shows.
TEST_F(StoreTest, AKilledSaveLeavesTheOldFileOrTheNew) {
  WindowStateTable big_a;
  WindowStateTable big_b;
  // Thousands of records make the text long enough for a kill to land in the middle of a write.
  // The two texts differ in each record, so a mixture of them would match neither.
  for (int i = 0; i < 4000; ++i) {
    big_a.emplace("window-" + std::to_string(i), kNormal);
    big_b.emplace("window-" + std::to_string(i), kSample);
  }
  const std::string texts[] = {format_window_state_file(big_a), format_window_state_file(big_b)};
  fs::create_directories(file().parent_path());
  // A complete file is there before the first round, so even a writer killed before its first
  // rename leaves valid text.
  write_text(file(), texts[0]);

  for (int round = 0; round < 20; ++round) {
    const pid_t writer = ::fork();
    ASSERT_NE(writer, -1);
    if (writer == 0) {
      // The child alternates between the texts, starting with the second, and does not come out of
      // this loop by itself unless a write fails. _exit then ends it without running the parent's
      // test cleanup in the child.
      for (unsigned i = 1;; ++i) {
        if (!detail::replace_file(file(), texts[i % 2])) ::_exit(1);
      }
    }
    // The wait grows from 2 ms in the first round to 40 ms in the last, so the kill falls at
    // different points of the write.
    std::this_thread::sleep_for(std::chrono::milliseconds(2 + round * 2));
    ::kill(writer, SIGKILL);
    int status = 0;
    ::waitpid(writer, &status, 0);
    // waitpid has returned, so the writer is gone and cannot change the file during the read. A
    // normal exit would mean that replace_file failed, and the round would then prove nothing.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own";

    const std::string now = read_text(file());
    // The message gives the size only, as the text itself runs to thousands of records.
    ASSERT_TRUE(now == texts[0] || now == texts[1]) << "torn file of " << now.size() << " bytes";
  }
}

}  // namespace
}  // namespace zentik::desktop
