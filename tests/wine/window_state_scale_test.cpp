// The window-state file at the system's display scale: it holds the physical pixels the window
// reports, saved unchanged and restored unchanged. Run at 96 and at 144 DPI
// (display_scale_support.hpp), with the program's main window and window-state extension.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "desktop/window_state_extension.hpp"
#include "desktop/window_state_file.hpp"
#include "desktop/window_state_platform.hpp"
#include "display_scale_support.hpp"
#include "shell/app.hpp"
#include "shell/app_builder.hpp"
#include "shell/win32/win32_window.hpp"
#include "shell_win32_support.hpp"
#include "src/lib/main_window.hpp"

namespace zentik::desktop {
namespace {

namespace fs = std::filesystem;
using zentik::testing::this_display_scale;

// The program's own main window, started hidden (at login), as the setup hook builds it.
shell::WindowOptions main_window() {
  auto start = url::Url::parse("https://app.zentik.test/");
  EXPECT_TRUE(start);
  return app::main_window_options(*start, /*started_by_autostart=*/true);
}

struct Geometry {
  RECT frame;
  SIZE client;
};

Geometry geometry_of(const shell::Window& window) {
  HWND hwnd = static_cast<const shell::win32::Win32Window&>(window).hwnd();
  Geometry geometry{};
  ::GetWindowRect(hwnd, &geometry.frame);
  RECT client{};
  ::GetClientRect(hwnd, &client);
  geometry.client = SIZE{client.right, client.bottom};
  return geometry;
}

// A per-process identifier, so that its folder in %APPDATA% is this test's alone.
class WindowStateAtScale : public ::testing::Test {
 protected:
  void SetUp() override {
    identifier_ = "com.zentik.window-state-scale-" + std::to_string(::GetCurrentProcessId());
    auto dir = detail::app_config_dir(identifier_);
    ASSERT_TRUE(dir) << dir.error().message;
    dir_ = *dir;
    fs::remove_all(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::unique_ptr<shell::App> make_app() {
    shell::AppBuilder builder;
    builder.extension(std::make_unique<WindowState>());
    auto app = std::move(builder).build(shell::AppConfig{identifier_});
    if (!app) {
      ADD_FAILURE() << app.error().message;
      return nullptr;
    }
    shell::win32::testing::use_recording_views(**app, record_);
    return std::move(*app);
  }

  Result<SavedWindowState> saved_main() const {
    std::ifstream in(dir_ / kWindowStateFileName, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto table = parse_window_state_file(text);
    if (!table) return std::unexpected(table.error());
    auto found = table->find("main");
    if (found == table->end()) return fail("no record for main in: " + text);
    return found->second;
  }

  std::string identifier_;
  fs::path dir_;
  std::shared_ptr<shell::win32::testing::RecordingWebView::Record> record_ =
      std::make_shared<shell::win32::testing::RecordingWebView::Record>();
};

TEST_F(WindowStateAtScale, TheFileHoldsPhysicalPixelsBothWays) {
  const auto& scale = this_display_scale();
  // A size and place of the user's, not a multiple of any scale.
  const shell::PhysicalSize size{1003, 901};
  const shell::PhysicalPosition place{137, 71};
  {
    auto app = make_app();
    ASSERT_TRUE(app);
    auto window = app->create_window(main_window());
    ASSERT_TRUE(window) << window.error().message;

    // First the size the window was built at: the logical 1200 x 800 as the monitor's pixels.
    ASSERT_TRUE(save_window_state(*app, kRememberedState));
    auto saved = saved_main();
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(saved->width, static_cast<std::uint32_t>(scale.inner.cx));
    EXPECT_EQ(saved->height, static_cast<std::uint32_t>(scale.inner.cy));

    ASSERT_TRUE((*window)->show());
    ASSERT_TRUE((*window)->set_outer_position(place));
    ASSERT_TRUE((*window)->set_inner_size(size));
    const Geometry reported = geometry_of(**window);
    ASSERT_TRUE(save_window_state(*app, kRememberedState));
    saved = saved_main();
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(saved->width, static_cast<std::uint32_t>(reported.client.cx));
    EXPECT_EQ(saved->height, static_cast<std::uint32_t>(reported.client.cy));
    EXPECT_EQ(saved->x, reported.frame.left);
    EXPECT_EQ(saved->y, reported.frame.top);
    EXPECT_EQ(saved->width, size.width);
    EXPECT_EQ(saved->height, size.height);
    EXPECT_EQ(saved->x, place.x);
    EXPECT_EQ(saved->y, place.y);
  }

  // The next start puts the window back on exactly those pixels.
  auto app = make_app();
  ASSERT_TRUE(app);
  auto window = app->create_window(main_window());
  ASSERT_TRUE(window) << window.error().message;
  const Geometry restored = geometry_of(**window);
  EXPECT_EQ(restored.client.cx, static_cast<LONG>(size.width));
  EXPECT_EQ(restored.client.cy, static_cast<LONG>(size.height));
  EXPECT_EQ(restored.frame.left, place.x);
  EXPECT_EQ(restored.frame.top, place.y);
  EXPECT_EQ(record_->fitted.right, static_cast<LONG>(size.width));
  EXPECT_EQ(record_->fitted.bottom, static_cast<LONG>(size.height));
}

// Maximized, the file keeps the normal rectangle the window goes back to, in the same pixels.
TEST_F(WindowStateAtScale, AMaximizedWindowKeepsItsNormalPixels) {
  const shell::PhysicalSize size{1003, 901};
  const shell::PhysicalPosition place{137, 71};
  {
    auto app = make_app();
    ASSERT_TRUE(app);
    auto window = app->create_window(main_window());
    ASSERT_TRUE(window) << window.error().message;
    ASSERT_TRUE((*window)->show());
    ASSERT_TRUE((*window)->set_outer_position(place));
    ASSERT_TRUE((*window)->set_inner_size(size));
    ASSERT_TRUE((*window)->maximize());
    ASSERT_EQ((*window)->is_maximized(), true);
    ASSERT_TRUE(save_window_state(*app, kRememberedState));
    auto saved = saved_main();
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_TRUE(saved->maximized);
    EXPECT_EQ(saved->width, size.width);
    EXPECT_EQ(saved->height, size.height);
    EXPECT_EQ(saved->prev_x, place.x);
    EXPECT_EQ(saved->prev_y, place.y);
  }

  auto app = make_app();
  ASSERT_TRUE(app);
  auto window = app->create_window(main_window());
  ASSERT_TRUE(window) << window.error().message;
  EXPECT_EQ((*window)->is_maximized(), true);
  HWND hwnd = static_cast<shell::win32::Win32Window&>(**window).hwnd();
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  ASSERT_TRUE(::GetWindowPlacement(hwnd, &placement));
  // The normal place is in workspace coordinates: from the work area's corner (a taskbar at the
  // left or top moves it).
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  ASSERT_TRUE(::GetMonitorInfoW(::MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor));
  const RECT& normal = placement.rcNormalPosition;
  EXPECT_EQ(normal.left + monitor.rcWork.left - monitor.rcMonitor.left, place.x);
  EXPECT_EQ(normal.top + monitor.rcWork.top - monitor.rcMonitor.top, place.y);
  EXPECT_EQ(normal.right - normal.left, static_cast<LONG>(size.width));
  EXPECT_EQ(normal.bottom - normal.top, static_cast<LONG>(size.height));
}

}  // namespace
}  // namespace zentik::desktop
