#include "shell/win32/webview2_factory.hpp"

#include "base/utf16_win32.hpp"
#include "base/windows_error_win32.hpp"
#include "shell/win32/runtime_missing_dialog.hpp"
#include "shell/win32/webview2_view.hpp"

namespace zentik::shell::win32 {

WebViewFactory make_webview2_factory(EnvironmentStarter starter, WebView2Settings settings) {
  return [starter = std::move(starter),
          settings](const WebViewRequest& request) -> Result<std::unique_ptr<WebView>> {
    auto view = std::make_unique<WebView2View>(request, settings, starter);
    const HRESULT started = view->start();
    if (started == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
      show_runtime_missing_dialog(
          utf16::from_utf8(request.options != nullptr ? request.options->title : ""));
      return fail("the WebView2 Runtime could not be found");
    }
    if (FAILED(started)) return fail(windows_error_text(static_cast<std::uint32_t>(started)));
    return std::unique_ptr<WebView>(std::move(view));
  };
}

}  // namespace zentik::shell::win32
