// Win32 windows: built with the main window's attributes, every operation checked against the
// window's real state as Windows reports it, the close request, and the runtime-missing path.
#include <windows.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>
#include <variant>

#include "shell/win32/runtime_missing_dialog.hpp"
#include "shell/win32/win32_window.hpp"
#include "shell_win32_support.hpp"

namespace zentik::shell::win32 {
namespace {

using testing::make_app;

// Shared by the fixture and the runtime-missing test. The sizes are logical: at 144 DPI 1200 x 800
// asks for a client area of 1800 x 1200 physical pixels.
WindowOptions main_like_options() {
  WindowOptions options;
  options.label = "main";
  options.url = "https://app.example/start";
  options.title = "Zentik";
  options.inner_size = {1200, 800};
  options.min_inner_size = LogicalSize{380, 560};
  options.decorations = false;
  options.visible = false;
  options.init_scripts = {"window.marker = 1"};
  return options;
}

RECT window_rect(HWND window) {
  RECT rect{};
  ::GetWindowRect(window, &rect);
  return rect;
}

// A client rectangle starts at 0, 0, so its right and bottom edges are already the width and
// height.
SIZE client_size(HWND window) {
  RECT rect{};
  ::GetClientRect(window, &rect);
  return SIZE{rect.right, rect.bottom};
}

// Gives the physical pixels a test expects, rounded to the nearest: at scale 1.5 the minimum of
// 380 x 560 becomes 570 x 840.
LONG scaled(double logical, double scale) {
  return static_cast<LONG>(std::lround(logical * scale));
}

// Gives each test its own app with one hidden, frameless window whose web view only records. Tests
// act through `window_` and check through `hwnd_`, so a wrong answer from the wrapper cannot
// confirm itself.
class Win32WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = make_app();
    ASSERT_TRUE(app_);
    // Must come before `create_window`, which asks for the view while it builds the window; the
    // runtime-missing test leaves this out and its window fails to build.
    testing::use_recording_views(*app_, record_);
    auto window = app_->create_window(main_like_options());
    ASSERT_TRUE(window) << window.error().message;
    window_ = *window;
    hwnd_ = static_cast<Win32Window&>(*window_).hwnd();
    // A scale that cannot be read becomes 0 and stops the test at the next line, before an
    // expected size is computed from it.
    scale_ = window_->scale_factor().value_or(0);
    ASSERT_GT(scale_, 0);
  }

  // Shared with the factory and the views it makes, so what reached a view can be read here
  // without access to the view itself.
  std::shared_ptr<testing::RecordingWebView::Record> record_ =
      std::make_shared<testing::RecordingWebView::Record>();
  std::unique_ptr<App> app_;
  std::shared_ptr<Window> window_;
  HWND hwnd_ = nullptr;
  double scale_ = 0;
};

TEST_F(Win32WindowTest, IsBuiltFramelessHiddenAndAtItsSizes) {
  const LONG_PTR style = ::GetWindowLongPtrW(hwnd_, GWL_STYLE);
  // WS_CAPTION is made of two style bits; a result of zero means that neither is set.
  EXPECT_EQ(style & WS_CAPTION, 0) << "no caption";
  EXPECT_NE(style & WS_THICKFRAME, 0) << "still resizable";
  EXPECT_NE(style & WS_MINIMIZEBOX, 0);
  EXPECT_NE(style & WS_MAXIMIZEBOX, 0);
  EXPECT_FALSE(::IsWindowVisible(hwnd_));
  EXPECT_EQ(window_->is_decorated(), false);
  EXPECT_EQ(window_->is_resizable(), true);

  wchar_t title[32] = {};
  ::GetWindowTextW(hwnd_, title, 32);
  EXPECT_STREQ(title, L"Zentik");

  // No frame: the client area is the whole window.
  const SIZE client = client_size(hwnd_);
  // A resizable style normally brings a border outside the client area. Equal window and client
  // sizes show that the border takes no room here.
  const RECT frame = window_rect(hwnd_);
  EXPECT_EQ(client.cx, scaled(1200, scale_));
  EXPECT_EQ(client.cy, scaled(800, scale_));
  EXPECT_EQ(frame.right - frame.left, client.cx);
  EXPECT_EQ(frame.bottom - frame.top, client.cy);
  EXPECT_EQ(window_->inner_size(), (PhysicalSize{static_cast<std::uint32_t>(client.cx),
                                                 static_cast<std::uint32_t>(client.cy)}));

  // The limits start at zero, so a minimum found in them was written while the message was
  // handled. With no frame to add, the window's minimum equals the client area's.
  MINMAXINFO limits{};
  ::SendMessageW(hwnd_, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
  EXPECT_EQ(limits.ptMinTrackSize.x, scaled(380, scale_));
  EXPECT_EQ(limits.ptMinTrackSize.y, scaled(560, scale_));

  // The view got the window's address and scripts, and fills the client area.
  EXPECT_EQ(record_->url, "https://app.example/start");
  // `back()` on an empty vector is undefined, hence the assertion first. Only the last script is
  // compared, which leaves room for others ahead of it.
  ASSERT_FALSE(record_->scripts.empty());
  EXPECT_EQ(record_->scripts.back(), "window.marker = 1");
  EXPECT_EQ(record_->fitted.right, client.cx);
  EXPECT_EQ(record_->fitted.bottom, client.cy);
}

// Each operation, then what Windows itself says about the window. Sizes are physical pixels,
// taken unchanged; those set here lie above the minimum at every scale the test runs at (570 x 840
// at 144 DPI) and below the display of the 96 DPI run (1280 x 1024).
TEST_F(Win32WindowTest, OperationsChangeTheRealWindow) {
  // `act` goes through the window's interface, `holds` asks Windows about the handle. One window
  // runs through the whole list, so a step starts in the state the previous one left and the order
  // matters.
  struct Step {
    const char* name;
    std::function<Result<void>(Window&)> act;
    std::function<bool(HWND)> holds;
  };
  // Written by the fullscreen step and read by the step that leaves it. The closures are copied
  // into the list, so a plain RECT captured by value would be a separate one in each.
  auto before_fullscreen = std::make_shared<RECT>();
  const std::vector<Step> steps = {
      {"show", [](Window& w) { return w.show(); }, [](HWND h) { return ::IsWindowVisible(h); }},
      {"maximize", [](Window& w) { return w.maximize(); }, [](HWND h) { return ::IsZoomed(h); }},
      {"unmaximize", [](Window& w) { return w.unmaximize(); },
       [](HWND h) { return !::IsZoomed(h); }},
      {"minimize", [](Window& w) { return w.minimize(); }, [](HWND h) { return ::IsIconic(h); }},
      {"unminimize", [](Window& w) { return w.unminimize(); },
       [](HWND h) { return !::IsIconic(h); }},
      {"shrink below the minimum",
       [](Window& w) {
         // The request succeeds but is raised to the minimum: at scale 1.5 the client area ends at
         // 570 x 840, not 100 x 100.
         return w.set_inner_size({100, 100});
       },
       [scale = scale_](HWND h) {
         const SIZE s = client_size(h);
         return s.cx == scaled(380, scale) && s.cy == scaled(560, scale);
       }},
      {"move",
       [](Window& w) {
         return w.set_outer_position({40, 30});
       },
       [](HWND h) {
         const RECT r = window_rect(h);
         return r.left == 40 && r.top == 30;
       }},
      {"resize",
       [](Window& w) {
         // Physical pixels must not be scaled again: at 144 DPI a width of 901 mistaken for a
         // logical one would come out near 1352.
         return w.set_inner_size({901, 943});
       },
       [](HWND h) {
         const SIZE s = client_size(h);
         return s.cx == 901 && s.cy == 943;
       }},
      {"decorate", [](Window& w) { return w.set_decorations(true); },
       [](HWND h) {
         const RECT r = window_rect(h);
         const SIZE s = client_size(h);
         // Compared with the whole mask, because one of its two bits alone would already be
         // nonzero. The window must also be taller than its client area, which shows that the
         // frame really takes room.
         return (::GetWindowLongPtrW(h, GWL_STYLE) & WS_CAPTION) == WS_CAPTION &&
                r.bottom - r.top > s.cy;
       }},
      {"resize with a frame",
       [](Window& w) {
         // The size still means the client area, so the window around it has to grow by the frame
         // for these numbers to hold.
         return w.set_inner_size({1001, 899});
       },
       [](HWND h) {
         const SIZE s = client_size(h);
         return s.cx == 1001 && s.cy == 899;
       }},
      {"undecorate", [](Window& w) { return w.set_decorations(false); },
       [](HWND h) { return (::GetWindowLongPtrW(h, GWL_STYLE) & WS_CAPTION) == 0; }},
      {"fullscreen",
       [before_fullscreen](Window& w) {
         *before_fullscreen = window_rect(static_cast<Win32Window&>(w).hwnd());
         return w.set_fullscreen(true);
       },
       [](HWND h) {
         // `cbSize` must be set or the call fails and leaves an empty rectangle. `rcMonitor` is
         // the full display, including the part a taskbar covers, unlike `rcWork`.
         MONITORINFO info{};
         info.cbSize = sizeof info;
         ::GetMonitorInfoW(::MonitorFromWindow(h, MONITOR_DEFAULTTONEAREST), &info);
         const RECT r = window_rect(h);
         return ::EqualRect(&info.rcMonitor, &r) != FALSE;
       }},
      {"leave fullscreen", [](Window& w) { return w.set_fullscreen(false); },
       [before_fullscreen](HWND h) {
         const RECT r = window_rect(h);
         return ::EqualRect(&r, before_fullscreen.get()) != FALSE;
       }},
      {"hide", [](Window& w) { return w.hide(); }, [](HWND h) { return !::IsWindowVisible(h); }},
  };
  for (const auto& step : steps) {
    auto done = step.act(*window_);
    // The error may be read only when the step failed, hence the condition. A failed expectation
    // does not end the loop, so later failures can follow from an earlier one.
    EXPECT_TRUE(done) << step.name << ": " << (done ? "" : done.error().message);
    EXPECT_TRUE(step.holds(hwnd_)) << step.name;
  }
}

TEST_F(Win32WindowTest, QueriesReportTheRealState) {
  ASSERT_TRUE(window_->show());
  ASSERT_TRUE(window_->set_outer_position({25, 35}));
  EXPECT_EQ(window_->outer_position(), (PhysicalPosition{25, 35}));
  EXPECT_EQ(window_->is_visible(), true);
  ASSERT_TRUE(window_->focus());
  EXPECT_EQ(window_->is_focused(), true);
  // Full screen is entered from the maximized state on purpose: leaving it has to bring back that
  // state, not just a normal window.
  ASSERT_TRUE(window_->maximize());
  EXPECT_EQ(window_->is_maximized(), true);
  ASSERT_TRUE(window_->set_fullscreen(true));
  EXPECT_EQ(window_->is_fullscreen(), true);
  ASSERT_TRUE(window_->set_fullscreen(false));
  EXPECT_EQ(window_->is_fullscreen(), false);
  EXPECT_EQ(window_->is_maximized(), true) << "full screen ends where it began";
  ASSERT_TRUE(window_->minimize());
  EXPECT_EQ(window_->is_minimized(), true);

  auto monitors = window_->monitors();
  ASSERT_TRUE(monitors);
  ASSERT_FALSE(monitors->empty());
  EXPECT_GT(monitors->front().size.width, 0u);
  EXPECT_EQ(monitors->front().scale_factor, scale_);
}

// The window-state file restores a hidden window; it must stay hidden until it is shown, and
// then appear as restored.
TEST_F(Win32WindowTest, AHiddenWindowKeepsStateChangesUntilShown) {
  // Plain `ShowWindow` calls that maximize or minimize also make a window visible, so a hidden one
  // must take on these states without being shown.
  ASSERT_TRUE(window_->maximize());
  EXPECT_FALSE(::IsWindowVisible(hwnd_));
  EXPECT_EQ(window_->is_maximized(), true);
  ASSERT_TRUE(window_->show());
  EXPECT_TRUE(::IsWindowVisible(hwnd_));
  EXPECT_TRUE(::IsZoomed(hwnd_));

  ASSERT_TRUE(window_->hide());
  ASSERT_TRUE(window_->minimize());
  EXPECT_FALSE(::IsWindowVisible(hwnd_));
  EXPECT_EQ(window_->is_minimized(), true);
  ASSERT_TRUE(window_->unminimize());
  EXPECT_EQ(window_->is_minimized(), false);
  EXPECT_FALSE(::IsWindowVisible(hwnd_));

  EXPECT_FALSE(window_->focus()) << "a hidden window cannot take the focus";
}

TEST_F(Win32WindowTest, ReportsItsEvents) {
  std::vector<WindowEvent> events;
  window_->on_event([&](Window&, WindowEvent& event) { events.push_back(event); });
  ASSERT_TRUE(window_->show());
  ASSERT_TRUE(window_->focus());
  ASSERT_TRUE(window_->set_outer_position({60, 70}));
  ASSERT_TRUE(window_->set_inner_size({700, 900}));

  // Looks for at least one matching event and ignores order and number, since showing and focusing
  // may report moves and sizes of their own.
  auto has = [&](auto predicate) {
    return std::any_of(events.begin(), events.end(),
                       [&](const WindowEvent& event) { return std::visit(predicate, event); });
  };
  EXPECT_TRUE(has([](const auto& e) {
    // The predicate is compiled for each event type in the variant, and `focused` need not exist
    // in the others; `if constexpr` drops the access there.
    if constexpr (std::is_same_v<std::decay_t<decltype(e)>, Focused>) return e.focused;
    return false;
  }));
  EXPECT_TRUE(has([](const auto& e) {
    if constexpr (std::is_same_v<std::decay_t<decltype(e)>, Moved>) {
      return e.position == PhysicalPosition{60, 70};
    }
    return false;
  }));
  EXPECT_TRUE(has([](const auto& e) {
    if constexpr (std::is_same_v<std::decay_t<decltype(e)>, Resized>) {
      return e.size == PhysicalSize{700, 900};
    }
    return false;
  }));
}

TEST_F(Win32WindowTest, ACloseRequestCanBeRefused) {
  int asked = 0;
  bool refuse = true;
  bool destroyed = false;
  window_->on_event([&](Window&, WindowEvent& event) {
    if (auto* close = std::get_if<CloseRequested>(&event)) {
      ++asked;
      // The handler gets the event by non-const reference, and the refusal is recorded in that
      // event for the window to read once the handler returns.
      if (refuse) close->prevent_close();
    }
    if (std::holds_alternative<Destroyed>(event)) destroyed = true;
  });
  // The user's close: Alt+F4, the taskbar's close, the system menu.
  ::SendMessageW(hwnd_, WM_CLOSE, 0, 0);
  // `SendMessageW` returns only after the window has handled the message, so the count can be
  // checked at once without running a message loop.
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(::IsWindow(hwnd_));
  EXPECT_FALSE(window_->is_destroyed());
  // Closing from the program asks the handler too and can be refused; the call still succeeds
  // although the window stays.
  ASSERT_TRUE(window_->close());
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(::IsWindow(hwnd_));

  refuse = false;
  ::SendMessageW(hwnd_, WM_CLOSE, 0, 0);
  EXPECT_EQ(asked, 3);
  EXPECT_FALSE(::IsWindow(hwnd_));
  EXPECT_TRUE(destroyed);
  // The test's shared pointer keeps the object alive after the native window is gone, so it can
  // still be asked; the app no longer finds it by its label.
  EXPECT_TRUE(window_->is_destroyed());
  EXPECT_EQ(app_->get_window("main"), nullptr);
}

TEST_F(Win32WindowTest, AMoveDragNeedsAHeldButton) {
  ASSERT_TRUE(window_->show());
  // The test presses no button, so the call has to fail with a message.
  auto dragged = window_->begin_move_drag();
  ASSERT_FALSE(dragged);
  EXPECT_EQ(dragged.error().message, "no mouse button is held down on the window");
}

TEST_F(Win32WindowTest, PageOperationsReachTheWebView) {
  ASSERT_TRUE(window_->navigate("https://app.example/next"));
  // The address is read back from the same record that `navigate` wrote, so this covers both
  // directions.
  EXPECT_EQ(window_->url(), "https://app.example/next");
  ASSERT_TRUE(window_->eval("1 + 1"));
  EXPECT_EQ(record_->evaluated, std::vector<std::string>{"1 + 1"});
}

// Without the system web view the user is told so in a task dialog; once it is closed the
// window is gone and the error reaches the caller of `run`.
TEST(Win32RuntimeMissing, ShowsTheDialogThenFailsTheBuild) {
  // Taken here because the helper thread looks for windows by their owning thread, and its own id
  // would find none.
  const DWORD main_thread = ::GetCurrentThreadId();
  HWND window_during_dialog = nullptr;
  std::vector<std::wstring> dialog_texts;
  bool has_link_control = false;
  // The dialog holds the main thread until it is closed, so another thread has to find, read and
  // dismiss it. The variables it fills are declared before it and read only after the join.
  std::jthread dismisser([&] {
    HWND dialog = testing::wait_for_window(main_thread, L"#32770");
    if (dialog == nullptr) return;
    // Hidden windows are accepted here because the options keep this one invisible.
    window_during_dialog = testing::find_window(main_thread, L"ZentikWindow", false);
    dialog_texts = testing::texts_of(dialog);
    // A task dialog with hyperlinks shows its text in a link control; a message box has none.
    has_link_control = ::FindWindowExW(dialog, nullptr, L"SysLink", nullptr) != nullptr;
    ::PostMessageW(dialog, TDM_CLICK_BUTTON, IDOK, 0);
  });
  // No recording view is installed, so building the window takes the real path. The setup runs
  // inside `run`, which is why `make_app` succeeds and the error arrives in `status`.
  auto app = make_app(AppBuilder().setup([](App& running) -> Result<void> {
    auto window = running.create_window(main_like_options());
    if (!window) return std::unexpected(window.error());
    return {};
  }));
  ASSERT_TRUE(app);
  auto status = app->run();
  dismisser.join();

  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "Failed to setup app: the WebView2 Runtime could not be found");
  EXPECT_NE(window_during_dialog, nullptr) << "the native window is built before the view";
  // The same search that found the window during the dialog must now find nothing, so the
  // half-built window was destroyed and not merely hidden.
  EXPECT_EQ(testing::find_window(main_thread, L"ZentikWindow", false), nullptr);
  EXPECT_TRUE(app->windows().empty());

  // Matches a part of a text, as one control may hold several of the expected sentences together.
  auto shows = [&](std::wstring_view text) {
    return std::any_of(dialog_texts.begin(), dialog_texts.end(), [&](const std::wstring& each) {
      return each.find(text) != std::wstring::npos;
    });
  };
  EXPECT_TRUE(has_link_control);
  EXPECT_TRUE(shows(L"Zentik")) << "the dialog's title";
  EXPECT_TRUE(shows(L"The WebView2 Runtime could not be found."));
  EXPECT_TRUE(shows(kWebViewRuntimeDownloadUrl));
  EXPECT_TRUE(shows(L"another user account"));
}

}  // namespace
}  // namespace zentik::shell::win32
