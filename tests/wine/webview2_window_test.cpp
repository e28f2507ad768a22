// The window around the Edge WebView2 binding as a user meets it, with the stand-in engine's own
// window over the client area: the edges resize the frameless window, a title-bar drag starts
// with either hand's buttons, and the keyboard is in the page whenever the window is active.
// The pointer is the X server's (xdotool against the display Wine draws on), so every press
// takes the road a user's does: X, Wine's hit-testing, the window under the pointer.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "shell/win32/webview2_factory.hpp"
#include "shell/win32/win32_window.hpp"
#include "shell_win32_support.hpp"
#include "stand_in.hpp"

namespace zentik::shell::win32 {
namespace {

namespace stand_in = webview2_stand_in;
using Clock = std::chrono::steady_clock;

constexpr auto kPatience = std::chrono::seconds(10);

// Polls `done` from a thread that is not the window's, for at most `kPatience`.
bool wait_for(const std::function<bool()>& done) {
  const auto deadline = Clock::now() + kPatience;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Turns the window thread's loop until `done` holds; false when the patience ran out.
bool pump_until(const std::function<bool()>& done, Clock::duration patience = kPatience) {
  const auto deadline = Clock::now() + patience;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    MSG message{};
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        ::PostQuitMessage(static_cast<int>(message.wParam));
        return done();
      }
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    ::MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
  return true;
}

// The X server's pointer, driven through xdotool. Wine starts the Unix program without a handle
// to wait on, so every step is followed by a wait for what it does.
class XPointer {
 public:
  static bool available() { return ::GetFileAttributesW(kProgram) != INVALID_FILE_ATTRIBUTES; }

  bool move_to(POINT to) {
    if (!run(L"mousemove " + std::to_wstring(to.x) + L" " + std::to_wstring(to.y))) return false;
    return wait_for([&] {
      POINT at{};
      return ::GetCursorPos(&at) && at.x == to.x && at.y == to.y;
    });
  }
  bool press(int button) { return run(L"mousedown " + std::to_wstring(button)); }
  bool release(int button) { return run(L"mouseup " + std::to_wstring(button)); }

 private:
  static constexpr wchar_t kProgram[] = L"Z:\\usr\\bin\\xdotool";

  static bool run(const std::wstring& arguments) {
    std::wstring line = std::wstring(L"\"") + kProgram + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(kProgram, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process)) {
      ADD_FAILURE() << "cannot start xdotool: error " << ::GetLastError();
      return false;
    }
    if (process.hThread != nullptr) ::CloseHandle(process.hThread);
    if (process.hProcess != nullptr) ::CloseHandle(process.hProcess);
    return true;
  }
};

bool in_size_loop(DWORD thread) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  return ::GetGUIThreadInfo(thread, &info) && (info.flags & GUI_INMOVESIZE) != 0;
}

HCURSOR shown_cursor() {
  CURSORINFO info{};
  info.cbSize = sizeof info;
  return ::GetCursorInfo(&info) ? info.hCursor : nullptr;
}

RECT frame_of(HWND window) {
  RECT frame{};
  ::GetWindowRect(window, &frame);
  return frame;
}

HWND focus_of(DWORD thread) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  return ::GetGUIThreadInfo(thread, &info) ? info.hwndFocus : nullptr;
}

std::string text(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right) +
         "," + std::to_string(r.bottom);
}

class WebView2Window : public ::testing::Test {
 public:
  struct Opened {
    std::shared_ptr<Window> window;
    stand_in::Controller* controller = nullptr;
    HWND host = nullptr;
    HWND engine = nullptr;
    explicit operator bool() const { return controller != nullptr && engine != nullptr; }
  };

 protected:
  static WindowOptions main_like() {
    WindowOptions options;
    options.label = "main";
    options.url = "https://app.zentik.test/";
    options.title = "Zentik";
    options.inner_size = {700, 640};
    options.min_inner_size = LogicalSize{380, 560};
    options.decorations = false;
    return options;
  }

  // Builds the application, runs `body` inside its loop and returns once the loop has ended.
  void run(const std::function<void(App&)>& body) {
    AppBuilder builder;
    builder.setup([&body](App& app) -> Result<void> {
      body(app);
      app.exit(0);
      return {};
    });
    auto app = testing::make_app(builder);
    ASSERT_TRUE(app);
    static_cast<Win32App&>(*app).set_web_view_factory(
        make_webview2_factory(runtime.starter(), WebView2Settings{}));
    auto status = app->run();
    ASSERT_TRUE(status) << status.error().message;
  }

  // Opens a window and waits until the stand-in's engine window covers its client area.
  Opened open(App& app, WindowOptions options) {
    const std::size_t before = runtime.controllers.size();
    auto window = app.create_window(std::move(options));
    if (!window) {
      ADD_FAILURE() << window.error().message;
      return {};
    }
    if (!pump_until([&] {
          return runtime.controllers.size() > before &&
                 !runtime.controllers.back()->view->navigations.empty();
        })) {
      ADD_FAILURE() << "the view never came";
      return {};
    }
    Opened opened;
    opened.window = *window;
    opened.controller = runtime.controllers.back().get();
    opened.host = std::static_pointer_cast<Win32Window>(*window)->hwnd();
    opened.engine = opened.controller->engine.hwnd();
    return opened;
  }

  // Runs `steps` on a thread of their own while this one turns the window's loop (the system's
  // size loop, when it runs, turns it from inside). The steps say what went wrong, or nothing.
  static void drive(const std::function<std::string()>& steps) {
    std::atomic<bool> finished = false;
    std::string fault;
    std::thread driver([&] {
      fault = steps();
      finished = true;
    });
    pump_until([&] { return finished.load(); }, 6 * kPatience);
    driver.join();
    if (!fault.empty()) ADD_FAILURE() << fault;
  }

  stand_in::Runtime runtime;
};

// Places a shown window where the pointer can reach all around it, above every other window of
// the desktop (other test programs share it), and makes it the active one: the pointer's shape
// the system reports is the active window's.
void place(const WebView2Window::Opened& opened, RECT frame) {
  ::SetWindowPos(opened.host, HWND_TOPMOST, frame.left, frame.top, frame.right - frame.left,
                 frame.bottom - frame.top, 0);
  ::SetForegroundWindow(opened.host);
}

// Rests the pointer at `at` over `window` until the system shows `shape` there, with the window
// the active one (the shape the system reports is the active window's). X places a window a
// moment after Wine does, and a pointer that arrived before it never entered it: so the pointer
// moves again, as a user's hand would, until the shape shows.
bool hover(XPointer& pointer, HWND window, POINT at, LPCSTR shape) {
  const HCURSOR expected = ::LoadCursorA(nullptr, shape);
  const auto deadline = Clock::now() + kPatience;
  for (int nudge = 0; Clock::now() < deadline; ++nudge) {
    if (nudge > 0 && !pointer.move_to(POINT{at.x + 1, at.y + 1})) return false;
    if (!pointer.move_to(at)) return false;
    const auto settle = Clock::now() + std::chrono::milliseconds(500);
    while (Clock::now() < settle) {
      if (::GetForegroundWindow() != window) ::SetForegroundWindow(window);
      if (shown_cursor() == expected) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return false;
}

// Presses X's `button` at `at` until the engine's window has the press and the button is held
// (`held`, as GetAsyncKeyState names it), for the same reason as above.
bool press_on_page(XPointer& pointer, const stand_in::EngineWindow& engine, POINT at, int button,
                   int held) {
  const auto deadline = Clock::now() + kPatience;
  for (int nudge = 0; Clock::now() < deadline; ++nudge) {
    const std::size_t before = engine.count(WM_LBUTTONDOWN) + engine.count(WM_RBUTTONDOWN);
    if (nudge > 0 && !pointer.move_to(POINT{at.x + 1, at.y + 1})) return false;
    if (!pointer.move_to(at) || !pointer.press(button)) return false;
    const auto settle = Clock::now() + std::chrono::milliseconds(500);
    while (Clock::now() < settle) {
      if (engine.count(WM_LBUTTONDOWN) + engine.count(WM_RBUTTONDOWN) > before &&
          (::GetAsyncKeyState(held) & 0x8000) != 0) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pointer.release(button);
  }
  return false;
}

// A click at `at` that the page gets.
bool click_page(XPointer& pointer, const stand_in::EngineWindow& engine, POINT at) {
  if (!press_on_page(pointer, engine, at, 1, VK_LBUTTON)) return false;
  const std::size_t before = engine.count(WM_LBUTTONUP);
  return pointer.release(1) && wait_for([&] { return engine.count(WM_LBUTTONUP) > before; });
}

// Logical pixels at the window's scale.
int scaled(int logical, HWND window) {
  return ::MulDiv(logical, static_cast<int>(::GetDpiForWindow(window)), USER_DEFAULT_SCREEN_DPI);
}

// Where a test puts its window: above its minimum size, with room all around on a 1280 x 1024
// screen at up to 150 % scale.
RECT start_frame(HWND window) {
  return RECT{100, 60, 100 + scaled(420, window), 60 + scaled(600, window)};
}

TEST_F(WebView2Window, TheEnginesWindowFollowsTheController) {
  run([&](App& app) {
    auto opened = open(app, main_like());
    ASSERT_TRUE(opened);
    EXPECT_EQ(::GetParent(opened.engine), opened.host);
    EXPECT_NE(::GetWindowThreadProcessId(opened.engine, nullptr), ::GetCurrentThreadId());

    RECT client{};
    ::GetClientRect(opened.host, &client);
    RECT placed{};
    ::GetWindowRect(opened.engine, &placed);
    ::MapWindowPoints(HWND_DESKTOP, opened.host, reinterpret_cast<POINT*>(&placed), 2);
    EXPECT_EQ(text(placed), text(client));

    ASSERT_TRUE(opened.window->minimize());
    EXPECT_TRUE(pump_until([&] { return !::IsWindowVisible(opened.engine); }));
    ASSERT_TRUE(opened.window->unminimize());
    EXPECT_TRUE(pump_until([&] { return ::IsWindowVisible(opened.engine) != FALSE; }));

    ASSERT_TRUE(opened.window->destroy());
    EXPECT_FALSE(::IsWindow(opened.engine));
  });
}

// Where a press lands, from the window's outer edge: each side's outer 5 px and each corner's
// 12 px (logical) resize, with the matching pointer; the page gets every other press.
struct Edge {
  const char* name;
  // The press point, as fractions of the frame plus logical pixels from its left and top.
  double along_x, along_y;
  int offset_x, offset_y;
  LPCSTR cursor;  // the system's shape (IDC_*)
  // The pointer's travel, and which sides of the frame follow it.
  int move_x, move_y;
  bool left, top, right, bottom;
};

const Edge kEdges[] = {
    {"left", 0, 0.5, 2, 0, IDC_SIZEWE, -40, 30, true, false, false, false},
    {"right", 1, 0.5, -3, 0, IDC_SIZEWE, 40, 30, false, false, true, false},
    {"top", 0.5, 0, 0, 2, IDC_SIZENS, 30, -40, false, true, false, false},
    {"bottom", 0.5, 1, 0, -3, IDC_SIZENS, 30, 40, false, false, false, true},
    {"top left", 0, 0, 9, 9, IDC_SIZENWSE, -40, -30, true, true, false, false},
    {"top right", 1, 0, -10, 9, IDC_SIZENESW, 40, -30, false, true, true, false},
    {"bottom left", 0, 1, 9, -10, IDC_SIZENESW, -40, 30, true, false, false, true},
    {"bottom right", 1, 1, -10, -10, IDC_SIZENWSE, 40, 30, false, false, true, true},
};

POINT press_point(const RECT& frame, const Edge& edge, HWND window) {
  const auto at = [&](LONG from, LONG to, double along, int offset) {
    return static_cast<LONG>(from + (to - from) * along) + scaled(offset, window);
  };
  return POINT{at(frame.left, frame.right, edge.along_x, edge.offset_x),
               at(frame.top, frame.bottom, edge.along_y, edge.offset_y)};
}

// Presses at `from`, moves by `by` and lets go, with the size loop begun in between.
std::string resize_drag(XPointer& pointer, DWORD window_thread, POINT from, POINT by) {
  if (!pointer.press(1)) return "cannot press";
  const bool began = wait_for([&] { return in_size_loop(window_thread); });
  if (began && !pointer.move_to(POINT{from.x + by.x, from.y + by.y})) return "cannot move";
  pointer.release(1);
  if (!began) return "the press started no size loop";
  if (!wait_for([&] { return !in_size_loop(window_thread); })) {
    // Ended anyway, so that the window's thread comes back to the test.
    pointer.press(1);
    pointer.release(1);
    return "the size loop went on";
  }
  return {};
}

TEST_F(WebView2Window, EachEdgeAndCornerResizesOverTheEnginesWindow) {
  if (!XPointer::available()) GTEST_SKIP() << "xdotool is not installed";
  run([&](App& app) {
    auto opened = open(app, main_like());
    ASSERT_TRUE(opened);
    const DWORD window_thread = ::GetCurrentThreadId();
    XPointer pointer;
    for (const Edge& edge : kEdges) {
      SCOPED_TRACE(edge.name);
      const RECT start = start_frame(opened.host);
      place(opened, start);
      ASSERT_TRUE(pump_until([&] { return text(frame_of(opened.host)) == text(start); }));
      const POINT from = press_point(start, edge, opened.host);
      drive([&]() -> std::string {
        if (!hover(pointer, opened.host, from, edge.cursor)) {
          return "the pointer's shape is not the edge's";
        }
        return resize_drag(pointer, window_thread, from, POINT{edge.move_x, edge.move_y});
      });
      const RECT expected_frame{start.left + (edge.left ? edge.move_x : 0),
                                start.top + (edge.top ? edge.move_y : 0),
                                start.right + (edge.right ? edge.move_x : 0),
                                start.bottom + (edge.bottom ? edge.move_y : 0)};
      EXPECT_TRUE(pump_until([&] { return text(frame_of(opened.host)) == text(expected_frame); }))
          << "frame " << text(frame_of(opened.host)) << ", expected " << text(expected_frame);
    }
    EXPECT_EQ(opened.controller->engine.count(WM_LBUTTONDOWN), 0u)
        << "an edge press reached the page";
  });
}

TEST_F(WebView2Window, ResizingStopsAtTheMinimumInnerSize) {
  if (!XPointer::available()) GTEST_SKIP() << "xdotool is not installed";
  run([&](App& app) {
    auto opened = open(app, main_like());
    ASSERT_TRUE(opened);
    const DWORD window_thread = ::GetCurrentThreadId();
    XPointer pointer;
    const SIZE minimum{scaled(380, opened.host), scaled(560, opened.host)};
    // The corner that keeps the window's place, and the one that moves it.
    for (const Edge& edge : {kEdges[7], kEdges[4]}) {
      SCOPED_TRACE(edge.name);
      const RECT start = start_frame(opened.host);
      place(opened, start);
      ASSERT_TRUE(pump_until([&] { return text(frame_of(opened.host)) == text(start); }));
      const POINT from = press_point(start, edge, opened.host);
      const POINT inwards{edge.left ? 500 : -500, edge.top ? 400 : -400};
      drive([&]() -> std::string {
        if (!hover(pointer, opened.host, from, edge.cursor)) return "the corner shows no shape";
        return resize_drag(pointer, window_thread, from, inwards);
      });
      const RECT frame = frame_of(opened.host);
      RECT client{};
      ::GetClientRect(opened.host, &client);
      // Wine's loop stops one pixel short where the pointer moves the window's place.
      const LONG slack = edge.left ? 1 : 0;
      EXPECT_GE(client.right, minimum.cx);
      EXPECT_LE(client.right, minimum.cx + slack);
      EXPECT_GE(client.bottom, minimum.cy);
      EXPECT_LE(client.bottom, minimum.cy + slack);
      // The side that did not move stays where it was.
      EXPECT_EQ(edge.left ? frame.right : frame.left, edge.left ? start.right : start.left);
      EXPECT_EQ(edge.top ? frame.bottom : frame.top, edge.top ? start.bottom : start.top);
    }
  });
}

TEST_F(WebView2Window, PressesInsideTheEdgesReachThePage) {
  if (!XPointer::available()) GTEST_SKIP() << "xdotool is not installed";
  run([&](App& app) {
    auto opened = open(app, main_like());
    ASSERT_TRUE(opened);
    const RECT start = start_frame(opened.host);
    place(opened, start);
    ASSERT_TRUE(pump_until([&] { return text(frame_of(opened.host)) == text(start); }));
    XPointer pointer;
    // Just inside a side's band, just inside a corner's square, and the middle.
    const POINT points[] = {
        {start.left + scaled(6, opened.host), (start.top + start.bottom) / 2},
        {start.right - scaled(13, opened.host), start.bottom - scaled(13, opened.host)},
        {(start.left + start.right) / 2, (start.top + start.bottom) / 2},
    };
    auto& engine = opened.controller->engine;
    for (const POINT& at : points) {
      SCOPED_TRACE(std::to_string(at.x) + "," + std::to_string(at.y));
      drive([&]() -> std::string {
        if (!hover(pointer, opened.host, at, IDC_ARROW)) {
          return "the pointer's shape is not the page's";
        }
        if (!click_page(pointer, engine, at)) return "the page did not get the click";
        return {};
      });
    }
    EXPECT_EQ(text(frame_of(opened.host)), text(start));
  });
}

TEST_F(WebView2Window, EdgesDoNotResizeAFilledOrFixedWindow) {
  if (!XPointer::available()) GTEST_SKIP() << "xdotool is not installed";
  struct Case {
    const char* name;
    bool resizable;
    std::function<Result<void>(Window&)> act;
  };
  const Case cases[] = {
      {"maximised", true, [](Window& w) { return w.maximize(); }},
      {"full screen", true, [](Window& w) { return w.set_fullscreen(true); }},
      {"not resizable", false, [](Window&) { return Result<void>{}; }},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    run([&](App& app) {
      WindowOptions options = main_like();
      options.resizable = each.resizable;
      auto opened = open(app, options);
      ASSERT_TRUE(opened);
      if (!each.resizable) {
        const RECT start = start_frame(opened.host);
        place(opened, start);
      }
      ASSERT_TRUE(each.act(*opened.window));
      ASSERT_TRUE(pump_until([&] {
        RECT engine{};
        ::GetWindowRect(opened.engine, &engine);
        return text(engine) == text(frame_of(opened.host));
      }));
      const RECT before = frame_of(opened.host);
      XPointer pointer;
      auto& engine = opened.controller->engine;
      // The left side's band and the bottom right corner: the page's pixels now.
      const POINT points[] = {
          {before.left + 2, (before.top + before.bottom) / 2},
          {before.right - 3, before.bottom - 3},
      };
      for (const POINT& at : points) {
        drive([&]() -> std::string {
          // The page's own pointer: no edge there.
          if (!hover(pointer, opened.host, at, IDC_ARROW)) return "an edge's shape showed";
          if (!click_page(pointer, engine, at)) return "the press did not reach the page";
          return {};
        });
      }
      EXPECT_EQ(text(frame_of(opened.host)), text(before));
    });
  }
}

// Restores the buttons as they were, also when the test fails.
class SwappedButtons {
 public:
  SwappedButtons() : was_(::SwapMouseButton(TRUE) != FALSE) {}
  ~SwappedButtons() { ::SwapMouseButton(was_ ? TRUE : FALSE); }
  SwappedButtons(const SwappedButtons&) = delete;
  SwappedButtons& operator=(const SwappedButtons&) = delete;

 private:
  bool was_;
};

TEST_F(WebView2Window, ATitleBarDragStartsWithEitherHandsButtons) {
  if (!XPointer::available()) GTEST_SKIP() << "xdotool is not installed";
  struct Case {
    const char* name;
    bool swapped;
    int x_button;     // X's: 1 the left, 3 the right
    int physical_vk;  // the same button as GetAsyncKeyState names it
  };
  const Case cases[] = {{"right-handed", false, 1, VK_LBUTTON},
                        {"left-handed", true, 3, VK_RBUTTON}};
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    std::optional<SwappedButtons> swapped;
    if (each.swapped) swapped.emplace();
    run([&](App& app) {
      auto opened = open(app, main_like());
      ASSERT_TRUE(opened);
      const RECT start = start_frame(opened.host);
      place(opened, start);
      ASSERT_TRUE(pump_until([&] { return text(frame_of(opened.host)) == text(start); }));
      XPointer pointer;
      auto& engine = opened.controller->engine;
      // The page's title bar: the press reaches the page, which asks for the drag while the
      // button is held.
      const POINT from{start.left + 300, start.top + 20};
      std::atomic<bool> pressed = false;
      std::atomic<bool> finished = false;
      std::thread driver([&] {
        pressed = hover(pointer, opened.host, from, IDC_ARROW) &&
                  press_on_page(pointer, engine, from, each.x_button, each.physical_vk);
        finished = true;
      });
      pump_until([&] { return finished.load(); }, 2 * kPatience);
      driver.join();
      const auto dragged = opened.window->begin_move_drag();
      const DWORD window_thread = ::GetCurrentThreadId();
      if (!pressed || !dragged || each.swapped) {
        // Wine 8 keeps X's buttons as they are whatever the setting says, so its move loop,
        // which follows the primary button, ends at the first move: with swapped buttons the
        // move itself is real Windows's to show.
        drive([&]() -> std::string {
          wait_for([&] { return in_size_loop(window_thread); });
          pointer.release(each.x_button);
          // Wine's loop waits for the release of X's left button.
          if (in_size_loop(window_thread)) {
            pointer.press(1);
            pointer.release(1);
          }
          if (!wait_for([&] { return !in_size_loop(window_thread); })) return "the loop went on";
          return {};
        });
        ASSERT_TRUE(pressed) << "the page did not get the press";
        ASSERT_TRUE(dragged) << dragged.error().message;
        return;
      }
      drive([&]() -> std::string {
        const bool began = wait_for([&] { return in_size_loop(window_thread); });
        if (began) pointer.move_to(POINT{from.x + 50, from.y + 40});
        pointer.release(each.x_button);
        if (!began) return "no move loop began";
        if (!wait_for([&] { return !in_size_loop(window_thread); })) return "the move loop went on";
        return {};
      });
      const RECT moved{start.left + 50, start.top + 40, start.right + 50, start.bottom + 40};
      EXPECT_TRUE(pump_until([&] { return text(frame_of(opened.host)) == text(moved); }))
          << text(frame_of(opened.host));
    });
  }
}

// Lets every message queued to this thread so far be handled.
void settle() {
  static const UINT kSettled = ::RegisterWindowMessageW(L"ZentikTestSettled");
  bool reached = false;
  ::PostThreadMessageW(::GetCurrentThreadId(), kSettled, 0, 0);
  pump_until([&] {
    MSG message{};
    if (::PeekMessageW(&message, nullptr, kSettled, kSettled, PM_REMOVE)) reached = true;
    return reached;
  });
}

TEST_F(WebView2Window, ThePageHasTheKeyboardWheneverTheWindowIsActive) {
  run([&](App& app) {
    // Shown before its view is there: the view arrives in an active window.
    auto opened = open(app, main_like());
    ASSERT_TRUE(opened);
    const DWORD window_thread = ::GetCurrentThreadId();
    auto& engine = opened.controller->engine;
    // Another program's window, to take the activation away.
    HWND other = ::CreateWindowExW(0, L"STATIC", L"other", WS_OVERLAPPEDWINDOW, 0, 0, 200, 200,
                                   nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(other, nullptr);
    const auto activate_other = [&] {
      ::ShowWindow(other, SW_SHOW);
      ::SetForegroundWindow(other);
      ASSERT_TRUE(pump_until([&] { return ::GetForegroundWindow() == other; }));
    };
    // How the window loses the keyboard, and how it comes back.
    struct Step {
      const char* name;
      std::function<void()> away;
      std::function<void()> back;
    };
    const Step steps[] = {
        {"the view arrived", [] {}, [] {}},
        {"activated", activate_other, [&] { ::SetForegroundWindow(opened.host); }},
        {"restored from minimised",
         [&] {
           ASSERT_TRUE(opened.window->minimize());
           ASSERT_TRUE(pump_until([&] { return ::IsIconic(opened.host) != FALSE; }));
         },
         [&] { ASSERT_TRUE(opened.window->unminimize()); }},
        {"brought forward by a second launch",
         [&] {
           ASSERT_TRUE(opened.window->hide());
           activate_other();
         },
         [&] {
           // show_main_window's three requests.
           (void)opened.window->show();
           (void)opened.window->unminimize();
           (void)opened.window->focus();
         }},
    };
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      step.away();
      settle();
      const auto before = engine.received().size();
      step.back();
      EXPECT_TRUE(pump_until([&] {
        return ::GetForegroundWindow() == opened.host && focus_of(window_thread) == opened.engine;
      })) << "the keyboard is in "
          << focus_of(window_thread);
      settle();
      EXPECT_EQ(focus_of(window_thread), opened.engine);
      // Once in the page, the keyboard stays there: nothing takes it back to the host.
      const auto received = engine.received();
      bool in_page = false;
      for (std::size_t at = before; at < received.size(); ++at) {
        if (received[at].message == WM_SETFOCUS) in_page = true;
        if (in_page) {
          EXPECT_NE(received[at].message, WM_KILLFOCUS) << "the focus bounced";
        }
      }
      // A key the user types reaches the page.
      const std::size_t keys = engine.count(WM_KEYDOWN);
      INPUT press[2]{};
      press[0].type = press[1].type = INPUT_KEYBOARD;
      press[0].ki.wVk = press[1].ki.wVk = 'K';
      press[1].ki.dwFlags = KEYEVENTF_KEYUP;
      ASSERT_EQ(::SendInput(2, press, sizeof(INPUT)), 2u);
      EXPECT_TRUE(pump_until([&] { return engine.count(WM_KEYDOWN) > keys; }))
          << "the key did not reach the page";
    }
    ::DestroyWindow(other);
  });
}

}  // namespace
}  // namespace zentik::shell::win32
