// The web view inside a Win32 window, behind a small interface: the window only asks for one, and
// whichever engine binding the build carries answers. A binding gets the window's client area to
// fill and everything the window was built with.
#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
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
};

struct WebViewRequest {
  HWND host = nullptr;  // the window the view lives in, built and still hidden
  const WindowOptions* options = nullptr;
  std::vector<std::string> scripts;   // top-level document-start scripts, in order
  std::filesystem::path profile_dir;  // where the engine keeps cookies and site storage
};

// Makes the web view for a window, or says why it cannot. The window is destroyed on failure.
using WebViewFactory = std::function<Result<std::unique_ptr<WebView>>(const WebViewRequest&)>;

// The system web view. This build carries no binding to its engine, so the runtime counts as
// missing: the user is told so in a dialog, and the window cannot be built.
[[nodiscard]] Result<std::unique_ptr<WebView>> create_system_web_view(
    const WebViewRequest& request);

}  // namespace zentik::shell::win32
