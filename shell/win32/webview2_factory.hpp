// The web view factory on the Edge WebView2 SDK. It takes the environment starter as a seam: the
// program passes the SDK's loader, tests a stand-in runtime made of the SDK's own interfaces.
#pragma once

#include "shell/win32/network_change.hpp"
#include "shell/win32/web_view.hpp"
#include "shell/win32/webview2_loader.hpp"

namespace zentik::shell::win32 {

struct WebView2Settings {
  // The engine's developer tools (F12, "Inspect"): for debug builds only. A shipped program
  // keeps them closed, since they let anyone at the keyboard run script in the signed-in page.
  bool dev_tools = false;
  // How a window with an unreachable page hears that the network changed (unset: it does not).
  // Wine never reports a change: its tests raise their own.
  NetworkWatcher watch_network = watch_ip_interfaces;
  // The waits between the tries to reach the app are RetryBackoff's steps times this; tests
  // make them shorter, or so long that only another cause can bring a try.
  double retry_pace = 1.0;
};

// Each call starts an environment for the request's profile folder, then a controller in the
// request's window, and returns at once: the view loads its first page when both are ready,
// driven by the window's message loop. When the starter reports no installed runtime, the user
// is told so in a dialog and the call fails with "the WebView2 Runtime could not be found"; any
// other refusal fails with the system's words for it.
[[nodiscard]] WebViewFactory make_webview2_factory(EnvironmentStarter starter,
                                                   WebView2Settings settings);

}  // namespace zentik::shell::win32
