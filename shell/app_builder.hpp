// Assembles an application: extensions in their fixed order, the setup hook, the window-event
// rule, and the page channel's hooks.
#pragma once

#include <memory>
#include <string>

#include "base/error.hpp"
#include "shell/app.hpp"

namespace zentik::shell {

class AppBuilder {
 public:
  // Extensions are initialised in the order they are registered here.
  AppBuilder& extension(std::unique_ptr<Extension> extension);
  AppBuilder& setup(SetupHook hook);
  AppBuilder& on_window_event(WindowEventRule rule);
  // A private URL scheme ("ipc") whose requests from every web view go to `handler`. Such a
  // scheme counts as secure, so https pages may call it, and it takes part in CORS.
  AppBuilder& register_scheme(std::string scheme, SchemeHandler handler);
  // Receives every `window.ipc.postMessage(text)` of every frame of the application's windows.
  AppBuilder& on_page_message(MessageHandler handler);
  AppBuilder& page_scripts(PageScriptsProvider provider);
  AppBuilder& on_download_finished(DownloadHandler handler);

  // Sets up the platform, then initialises the extensions in order; an extension that calls
  // `App::exit` stops the ones after it from being initialised. Call on the main thread.
  [[nodiscard]] Result<std::unique_ptr<App>> build(AppConfig config) &&;

 private:
  detail::AppParts parts_;
};

}  // namespace zentik::shell
