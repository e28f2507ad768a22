// One window's Edge web view: its controller, the rules and scripts it was built with, the page
// channel's two paths (private scheme and messages) and the requests nobody answers. When the
// engine fails it comes back: a new environment and controller with all of that when the browser
// process is gone, a reload when the page's renderer is, a few times a minute.
#pragma once

#include <windows.h>

#include <WebView2.h>

#include <memory>

#include "shell/win32/com_ptr.hpp"
#include "shell/win32/web_view.hpp"
#include "shell/win32/webview2_factory.hpp"

namespace zentik::shell::win32 {

class WebView2View final : public WebView {
 public:
  struct Core;  // what the SDK's callbacks reach, for as long as the view lives

  WebView2View(const WebViewRequest& request, const WebView2Settings& settings,
               EnvironmentStarter starter);
  ~WebView2View() override;

  // Starts the first environment; the starter's refusal, when it refuses at once. The rest
  // follows from the message loop.
  [[nodiscard]] HRESULT start();

  Result<void> navigate(std::string_view url) override;
  Result<void> eval(std::string_view script) override;
  Result<std::string> url() const override;
  void fit(const RECT& client) override;
  void set_visible(bool visible) override;
  void take_focus() override;
  void host_moved() override;

  // Requests of the current page that nobody answers, for tests.
  std::size_t held_request_count() const;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace zentik::shell::win32
