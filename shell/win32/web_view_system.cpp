#include <objbase.h>

#include "shell/win32/web_view.hpp"
#include "shell/win32/webview2_factory.hpp"
#include "shell/win32/webview2_loader.hpp"

namespace zentik::shell::win32 {

Result<std::unique_ptr<WebView>> create_system_web_view(const WebViewRequest& request) {
  // The engine's objects live in a single-threaded apartment: the thread of the window's loop.
  const HRESULT apartment = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(apartment) && apartment != RPC_E_CHANGED_MODE) {
    return fail("cannot prepare the web view's thread");
  }
  // Loaded once; a program without its loader cannot show any page.
  static const Result<EnvironmentStarter> loader = load_webview2_loader();
  if (!loader) return std::unexpected(loader.error());
  WebView2Settings settings;
  settings.dev_tools = ZENTIK_WEB_DEV_TOOLS != 0;
  return make_webview2_factory(*loader, settings)(request);
}

}  // namespace zentik::shell::win32
