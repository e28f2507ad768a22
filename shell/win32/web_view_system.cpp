#include "base/utf16_win32.hpp"
#include "shell/win32/runtime_missing_dialog.hpp"
#include "shell/win32/web_view.hpp"

namespace zentik::shell::win32 {

Result<std::unique_ptr<WebView>> create_system_web_view(const WebViewRequest& request) {
  // A binding to the engine would look for the runtime here and build the view in
  // `request.host`; without one the runtime is as good as missing, and the user hears why.
  show_runtime_missing_dialog(
      utf16::from_utf8(request.options != nullptr ? request.options->title : ""));
  return fail("the WebView2 Runtime could not be found");
}

}  // namespace zentik::shell::win32
