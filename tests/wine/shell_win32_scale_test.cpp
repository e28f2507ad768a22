// Win32 windows at the system's display scale: logical sizes in, physical pixels out, and a move
// to a monitor of another scale. Run at 96 and at 144 DPI (display_scale_support.hpp).
#include <windows.h>

#include <shellscalingapi.h>

#include <gtest/gtest.h>

#include <variant>
#include <vector>

#include "display_scale_support.hpp"
#include "shell/win32/win32_window.hpp"
#include "shell_win32_support.hpp"

namespace zentik::shell::win32 {
namespace {

using zentik::testing::expected_dpi;
using zentik::testing::this_display_scale;

WindowOptions main_like_options(bool decorations) {
  WindowOptions options;
  options.label = "main";
  options.url = "https://app.example/start";
  options.title = "Zentik";
  options.inner_size = {1200, 800};
  options.min_inner_size = LogicalSize{380, 560};
  options.decorations = decorations;
  options.visible = false;
  return options;
}

RECT window_rect(HWND window) {
  RECT rect{};
  ::GetWindowRect(window, &rect);
  return rect;
}

SIZE client_size(HWND window) {
  RECT rect{};
  ::GetClientRect(window, &rect);
  return SIZE{rect.right, rect.bottom};
}

::testing::AssertionResult sizes_equal(SIZE actual, SIZE expected) {
  if (actual.cx == expected.cx && actual.cy == expected.cy) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << actual.cx << " x " << actual.cy << ", expected " << expected.cx << " x " << expected.cy;
}

TEST(Win32DisplayScale, TheSystemIsAtTheScaleOfTheRun) {
  // This executable carries the program's manifest. (Wine makes every process per-monitor aware,
  // so only Windows tells here whether the manifest is honoured.)
  EXPECT_EQ(::GetAwarenessFromDpiAwarenessContext(::GetThreadDpiAwarenessContext()),
            DPI_AWARENESS_PER_MONITOR_AWARE);
  EXPECT_EQ(::GetDpiForSystem(), expected_dpi());
  HMONITOR primary = ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  UINT dpi_x = 0;
  UINT dpi_y = 0;
  ASSERT_EQ(::GetDpiForMonitor(primary, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y), S_OK);
  EXPECT_EQ(dpi_x, expected_dpi());
}

class Win32ScaledWindowTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    app_ = testing::make_app();
    ASSERT_TRUE(app_);
    testing::use_recording_views(*app_, record_);
    auto window = app_->create_window(main_like_options(GetParam()));
    ASSERT_TRUE(window) << window.error().message;
    window_ = *window;
    window_->on_event([this](Window&, WindowEvent& event) { events_.push_back(event); });
    hwnd_ = static_cast<Win32Window&>(*window_).hwnd();
  }

  std::shared_ptr<testing::RecordingWebView::Record> record_ =
      std::make_shared<testing::RecordingWebView::Record>();
  std::vector<WindowEvent> events_;  // outlives the app, whose windows report to the end
  std::unique_ptr<App> app_;
  std::shared_ptr<Window> window_;
  HWND hwnd_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Frames, Win32ScaledWindowTest, ::testing::Values(false, true),
                         [](const auto& row) { return row.param ? "Decorated" : "Frameless"; });

TEST_P(Win32ScaledWindowTest, LogicalSizesBecomePhysicalPixels) {
  const auto& scale = this_display_scale();
  EXPECT_EQ(::GetDpiForWindow(hwnd_), scale.dpi);
  EXPECT_EQ(window_->scale_factor(), scale.dpi / 96.0);

  EXPECT_TRUE(sizes_equal(client_size(hwnd_), scale.inner));
  EXPECT_EQ(window_->inner_size(), (PhysicalSize{static_cast<std::uint32_t>(scale.inner.cx),
                                                 static_cast<std::uint32_t>(scale.inner.cy)}));
  EXPECT_EQ(record_->fitted.right, scale.inner.cx);
  EXPECT_EQ(record_->fitted.bottom, scale.inner.cy);

  // The minimum holds for the client area whatever the frame around it, hidden or shown.
  for (const bool shown : {false, true}) {
    if (shown) {
      ASSERT_TRUE(window_->show());
    }
    ASSERT_TRUE(window_->set_inner_size({1, 1}));
    EXPECT_TRUE(sizes_equal(client_size(hwnd_), scale.minimum)) << "shown: " << shown;
  }
  RECT minimum{0, 0, scale.minimum.cx, scale.minimum.cy};
  if (GetParam()) {
    ::AdjustWindowRectExForDpi(&minimum, static_cast<DWORD>(::GetWindowLongPtrW(hwnd_, GWL_STYLE)),
                               FALSE, static_cast<DWORD>(::GetWindowLongPtrW(hwnd_, GWL_EXSTYLE)),
                               scale.dpi);
  }
  MINMAXINFO limits{};
  ::SendMessageW(hwnd_, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
  EXPECT_EQ(limits.ptMinTrackSize.x, minimum.right - minimum.left);
  EXPECT_EQ(limits.ptMinTrackSize.y, minimum.bottom - minimum.top);
}

// A window dragged onto a monitor of another scale gets WM_DPICHANGED with the rectangle the
// system chose for it there (Wine never sends it: all its monitors share one DPI, so the test
// sends it as Windows would). The window takes that rectangle exactly, and the view follows.
TEST_P(Win32ScaledWindowTest, ADpiChangeTakesTheSuggestedRectangle) {
  const UINT dpi = this_display_scale().dpi;
  const UINT next = dpi + 48;  // onto a monitor of 150 % from 100 %, of 200 % from 150 %
  ASSERT_TRUE(window_->show());
  const auto physical = [](LONG logical, UINT at) { return MulDiv(logical, at, 96); };
  ASSERT_TRUE(window_->set_inner_size({static_cast<std::uint32_t>(physical(800, dpi)),
                                       static_cast<std::uint32_t>(physical(600, dpi))}));
  const RECT before = window_rect(hwnd_);
  const RECT suggested{
      60, 50,
      60 + MulDiv(before.right - before.left, static_cast<int>(next), static_cast<int>(dpi)),
      50 + MulDiv(before.bottom - before.top, static_cast<int>(next), static_cast<int>(dpi))};
  events_.clear();

  ::SendMessageW(hwnd_, WM_DPICHANGED, MAKEWPARAM(next, next),
                 reinterpret_cast<LPARAM>(&suggested));

  const RECT after = window_rect(hwnd_);
  EXPECT_TRUE(::EqualRect(&after, &suggested))
      << after.left << "," << after.top << " " << after.right - after.left << " x "
      << after.bottom - after.top;
  const SIZE client = client_size(hwnd_);
  EXPECT_EQ(record_->fitted.right, client.cx);
  EXPECT_EQ(record_->fitted.bottom, client.cy);
  if (!GetParam()) {
    EXPECT_TRUE(sizes_equal(client, SIZE{physical(800, next), physical(600, next)}));
  }
  bool moved = false;
  bool resized = false;
  for (const auto& event : events_) {
    if (const auto* move = std::get_if<Moved>(&event)) {
      moved = moved || move->position == PhysicalPosition{suggested.left, suggested.top};
    }
    if (const auto* size = std::get_if<Resized>(&event)) {
      resized = resized || size->size == PhysicalSize{static_cast<std::uint32_t>(client.cx),
                                                      static_cast<std::uint32_t>(client.cy)};
    }
  }
  EXPECT_TRUE(moved) << "the window-state file follows the move";
  EXPECT_TRUE(resized) << "and the new physical size";
}

}  // namespace
}  // namespace zentik::shell::win32
