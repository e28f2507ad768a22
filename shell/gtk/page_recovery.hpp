// How a window's web view comes back by itself. A top-level load that fails for a network reason
// shows the window's unreachable page (WindowOptions::unreachable_page) and is tried again on the
// backoff, and at once when GIO's network monitor reports the network back. A web process that
// ends, for any reason, is followed by a reload of the page the window showed, a few a minute;
// past that the next showing of the window reloads (the user's asking, outside the budget). One
// line on stderr each time. Main thread.
#pragma once

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "shell/recovery.hpp"
#include "shell/window_options.hpp"

namespace zentik::shell::gtk {

class PageRecovery {
 public:
  PageRecovery(WebKitWebView* view, UnreachablePage page);
  ~PageRecovery();
  PageRecovery(const PageRecovery&) = delete;
  PageRecovery& operator=(const PageRecovery&) = delete;

  // The window asked for `url` itself (its first page, a navigate call).
  void requested(const std::string& url) { requested_ = url; }
  // True when the failure is ours: the unreachable page replaces the engine's error page.
  bool load_failed(WebKitLoadEvent event, const char* uri, const GError* error);
  void load_changed(WebKitLoadEvent event);
  void web_process_terminated(WebKitWebProcessTerminationReason reason);
  void window_shown();

 private:
  void show_unreachable(const std::string& url, const std::string& html, const GError* error);
  void schedule_retry();
  void cancel_retry();
  void retry();
  void reload();
  static void on_network_changed(GNetworkMonitor*, gboolean available, gpointer self);

  WebKitWebView* view_;
  UnreachablePage page_;
  std::string requested_;
  std::optional<std::string> target_;  // where the unreachable page stands for
  bool page_pending_ = false;          // our page's load is asked for and has not started
  bool on_page_ = false;               // the window shows our page
  bool outage_reported_ = false;
  RetryBackoff backoff_;
  guint retry_source_ = 0;
  GNetworkMonitor* monitor_ = nullptr;
  gulong monitor_handler_ = 0;
  RecoveryBudget budget_;
  bool reload_owed_ = false;
};

}  // namespace zentik::shell::gtk
