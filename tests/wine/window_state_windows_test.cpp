// The window-state extension over real Win32 windows: each run a new application, its main
// window made as the program makes it (frameless, shown after the extensions have seen it), and
// what one run leaves in the file the next one starts from.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>

#include "desktop/window_state_extension.hpp"
#include "desktop/window_state_file.hpp"
#include "desktop/window_state_platform.hpp"
#include "desktop/window_state_store.hpp"
#include "shell/win32/win32_window.hpp"
#include "shell_win32_support.hpp"

namespace zentik::shell {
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
using shell::PhysicalPosition;
using shell::PhysicalSize;

shell::WindowOptions main_window() {
  shell::WindowOptions options;
  options.label = "main";
  options.url = "https://app.example/";
  options.title = "Zentik";
  options.inner_size = {640, 480};
  options.decorations = false;
  return options;
}

class WindowStateWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = detail::app_config_dir(identifier_);
    ASSERT_TRUE(dir) << dir.error().message;
    dir_ = *dir;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::unique_ptr<shell::App> build_app() {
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

  Result<WindowStateTable> saved() const {
    std::ifstream in(dir_ / kWindowStateFileName, std::ios::binary);
    return parse_window_state_file(
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  }

  // The roaming folder is the real one: a name of this process's own keeps runs apart.
  const std::string identifier_ =
      "com.zentik.window-state-test-" + std::to_string(::GetCurrentProcessId());
  fs::path dir_;
  std::shared_ptr<shell::win32::testing::RecordingWebView::Record> record_ =
      std::make_shared<shell::win32::testing::RecordingWebView::Record>();
};

PhysicalPosition frame_position(HWND window) {
  RECT frame{};
  ::GetWindowRect(window, &frame);
  return {frame.left, frame.top};
}

// The user places the window and quits maximized; the next run starts maximized (the hidden
// window is maximized only when it is first shown, after the restore) and quits so; in the
// third, "restore down" finds the place and size of the first.
TEST_F(WindowStateWindows, MaximizedRunsKeepTheNormalPlaceOfTheRunBefore) {
  const PhysicalPosition place{200, 150};
  const PhysicalSize size{700, 600};
  const struct {
    const char* name;
    bool starts_maximized;
    std::function<void(shell::Window&, HWND)> user;
  } runs[] = {
      {"placed, then maximized", false,
       [&](shell::Window& w, HWND hwnd) {
         ASSERT_TRUE(w.set_outer_position(place));
         ASSERT_TRUE(w.set_inner_size(size));
         ASSERT_TRUE(w.maximize());
         ASSERT_TRUE(::IsZoomed(hwnd));
         ASSERT_NE(frame_position(hwnd), place);
       }},
      {"started and left maximized", true, [](shell::Window&, HWND) {}},
      {"started maximized, then restored down", true,
       [&](shell::Window& w, HWND hwnd) {
         ASSERT_TRUE(w.unmaximize());
         EXPECT_FALSE(::IsZoomed(hwnd));
         EXPECT_EQ(frame_position(hwnd), place);
         EXPECT_EQ(w.inner_size(), size);
       }},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    auto app = build_app();
    ASSERT_TRUE(app);
    auto window = app->create_window(main_window());
    ASSERT_TRUE(window) << window.error().message;
    HWND hwnd = static_cast<shell::win32::Win32Window&>(**window).hwnd();
    ASSERT_TRUE(::IsWindowVisible(hwnd));
    EXPECT_EQ(::IsZoomed(hwnd) != FALSE, run.starts_maximized);
    ASSERT_NO_FATAL_FAILURE(run.user(**window, hwnd));
    ASSERT_TRUE(save_window_state(*app, kRememberedState));

    auto table = saved();
    ASSERT_TRUE(table) << table.error().message;
    const SavedWindowState record = table->at("main");
    EXPECT_EQ((PhysicalSize{record.width, record.height}), size);
    // A maximized window comes back to its normal place from prev_x/prev_y; a normal one from x/y.
    const PhysicalPosition normal = record.maximized
                                        ? PhysicalPosition{record.prev_x, record.prev_y}
                                        : PhysicalPosition{record.x, record.y};
    EXPECT_EQ(normal, place);
  }
}

}  // namespace
}  // namespace zentik::desktop
