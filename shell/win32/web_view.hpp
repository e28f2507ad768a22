// The web view inside a Win32 window, behind a small interface: the window only asks for one, and
// whichever engine binding the build carries answers. A binding gets the window's client area to
// fill and everything the window was built with.
#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "shell/page_channel.hpp"
#include "shell/window_options.hpp"

namespace zentik::shell::win32 {

class WebView {
 public:
  virtual ~WebView() = default;

  virtual Result<void> navigate(std::string_view url) = 0;
  // Runs a script in the top-level document without waiting for its result.
  virtual Result<void> eval(std::string_view script) = 0;
  virtual Result<std::string> url() const = 0;
  // The host's client area changed; the view fills it.
  virtual void fit(const RECT& client) = 0;
  // The host was shown or hidden (minimised counts as hidden): the view follows. Shown, a view
  // whose engine failed and that gave up on it tries again.
  virtual void set_visible(bool /*visible*/) {}
  // The host became the active window: the keyboard goes into the page.
  virtual void take_focus() {}
  // The host moved on the screen; pop-ups the view draws (menus, pickers) follow it.
  virtual void host_moved() {}
};

// A notification the page shows (`new Notification(...)`), for the window to show its own way.
// Each report tells the page at most once; main thread, at any time, also after the view went.
struct PageNotification {
  std::string title;
  std::string body;
  std::string origin;  // the sending document's, as the engine gives it
  std::function<void()> clicked;
  std::function<void()> closed;
};

// A notification the window showed.
struct ShownNotification {
  // The page closed it (`notification.close()`): it goes, and its reports stay unsaid.
  std::function<void()> take_down;
};

// Shows `notification`; nothing when it cannot, and the engine shows it instead. The page hears
// it was shown once this has returned one.
using NotificationSink = std::function<std::optional<ShownNotification>(PageNotification)>;

struct WebViewRequest {
  HWND host = nullptr;  // the window the view lives in, built and still hidden
  const WindowOptions* options = nullptr;
  std::vector<std::string> scripts;   // top-level document-start scripts, in order
  std::filesystem::path profile_dir;  // where the engine keeps cookies and site storage
  // What the page reaches: the application's private schemes and its message handler, with the
  // window they are told the calls came from.
  std::weak_ptr<Window> window;
  std::vector<std::pair<std::string, SchemeHandler>> schemes;
  MessageHandler message_handler;
  // Runs a task on the main thread later; a responder called on another thread answers there.
  std::function<void(std::move_only_function<void()>)> post;
  // The page's notifications; none, or an engine that cannot hand them over: the engine shows
  // them itself.
  NotificationSink notify;
  // The view could not be made after the factory had returned (its engine never started): the
  // window was not built after all. Main thread.
  std::function<void(Error)> failed;
};

// Makes the web view for a window, or says why it cannot. The window is destroyed on failure.
using WebViewFactory = std::function<Result<std::unique_ptr<WebView>>(const WebViewRequest&)>;

// The system web view: the Edge WebView2 runtime, reached through the SDK's loader beside the
// program. When the runtime is missing the user is told so in a dialog, and the window cannot be
// built.
[[nodiscard]] Result<std::unique_ptr<WebView>> create_system_web_view(
    const WebViewRequest& request);

// The factory every application starts with. The program's is the system web view; a test build
// of the program links another definition in its place.
[[nodiscard]] WebViewFactory default_web_view_factory();

}  // namespace zentik::shell::win32
