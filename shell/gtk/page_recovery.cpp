#include "shell/gtk/page_recovery.hpp"

#include <cstdio>
#include <utility>

#include "base/log.hpp"
#include "shell/detail/guard.hpp"
#include "shell/gtk/page_message_protocol.hpp"

namespace zentik::shell::gtk {

namespace {

// The failures a later try can mend: nothing answers, nothing is reached, the name of the host
// is not known yet. A refused certificate, a cancelled load or a page the server refuses are
// not, and keep the engine's page.
bool is_network_failure(const GError* error) {
  if (error == nullptr) return false;
  if (error->domain == G_RESOLVER_ERROR) return true;
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CONNECTION_REFUSED:
      case G_IO_ERROR_HOST_NOT_FOUND:
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_TIMED_OUT:
      case G_IO_ERROR_CONNECTION_CLOSED:  // also the broken pipe
      case G_IO_ERROR_NOT_CONNECTED:
      case G_IO_ERROR_PROXY_FAILED:
        return true;
      default:
        return false;
    }
  }
  return error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_TRANSPORT;
}

const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "ran out of memory";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      break;
  }
  return "was ended";
}

}  // namespace

PageRecovery::PageRecovery(WebKitWebView* view, UnreachablePage page)
    : view_(view), page_(std::move(page)) {
  if (page_) {
    monitor_ = G_NETWORK_MONITOR(g_object_ref(g_network_monitor_get_default()));
    monitor_handler_ =
        g_signal_connect(monitor_, "network-changed", G_CALLBACK(on_network_changed), this);
  }
}

PageRecovery::~PageRecovery() {
  cancel_retry();
  if (monitor_ != nullptr) {
    g_signal_handler_disconnect(monitor_, monitor_handler_);
    g_object_unref(monitor_);
  }
}

bool PageRecovery::load_failed(WebKitLoadEvent event, const char* uri, const GError* error) {
  // Only a load that never reached a document: one that fails later has shown the page already.
  if (!page_ || event != WEBKIT_LOAD_STARTED || uri == nullptr || !is_network_failure(error)) {
    return false;
  }
  std::optional<std::string> html;
  const std::string url = uri;
  detail::guard("unreachable page", [&] { html = page_(url); });
  if (!html) return false;
  show_unreachable(url, *html, error);
  return true;
}

void PageRecovery::show_unreachable(const std::string& url, const std::string& html,
                                    const GError* error) {
  if (!outage_reported_) {
    outage_reported_ = true;
    // Neither the address nor its fragment: a sign-in's data must not reach a log.
    log::write_line(std::string("could not reach the page, trying again: ") + error->message);
  }
  target_ = url;
  page_pending_ = true;
  // Shown for the failed address, without an entry of its own in the history, as a document of
  // a scheme of its own: no origin of the web's, and the web process gives it no channel.
  const std::string base = std::string(unreachable_scheme) + ":page";
  webkit_web_view_load_alternate_html(view_, html.c_str(), url.c_str(), base.c_str());
  schedule_retry();
}

void PageRecovery::load_changed(WebKitLoadEvent event) {
  if (event == WEBKIT_LOAD_STARTED) {
    on_page_ = page_pending_;
    page_pending_ = false;
    // Any other load is the try itself, the button's or the page's: it ends in a document or
    // in our page again, which sets the next try.
    if (!on_page_) cancel_retry();
    return;
  }
  if (event == WEBKIT_LOAD_COMMITTED && !on_page_) {
    target_.reset();
    outage_reported_ = false;
    backoff_.reset();
    cancel_retry();
  }
}

void PageRecovery::schedule_retry() {
  cancel_retry();
  const auto delay = backoff_.next();
  retry_source_ = g_timeout_add(
      static_cast<guint>(delay.count()),
      [](gpointer data) -> gboolean {
        auto* self = static_cast<PageRecovery*>(data);
        self->retry_source_ = 0;
        self->retry();
        return G_SOURCE_REMOVE;
      },
      this);
}

void PageRecovery::cancel_retry() {
  if (retry_source_ != 0) g_source_remove(std::exchange(retry_source_, 0));
}

void PageRecovery::retry() {
  if (!on_page_ || !target_) return;
  webkit_web_view_load_uri(view_, target_->c_str());
}

void PageRecovery::on_network_changed(GNetworkMonitor*, gboolean available, gpointer data) {
  auto* self = static_cast<PageRecovery*>(data);
  if (!available || !self->on_page_ || !self->target_) return;
  self->cancel_retry();
  self->backoff_.reset();
  self->retry();
}

void PageRecovery::web_process_terminated(WebKitWebProcessTerminationReason reason) {
  const char* how = termination_text(reason);
  if (!budget_.try_spend(RecoveryBudget::Clock::now())) {
    reload_owed_ = true;
    log::write_line(std::string("the page's web process ") + how +
                    " again: the page is reloaded when the window is shown");
    return;
  }
  log::write_line(std::string("the page's web process ") + how + ", reloading the page");
  reload();
}

void PageRecovery::window_shown() {
  // The user's own asking, once for each showing: no loop, so outside the budget.
  if (!reload_owed_) return;
  log::write_line("reloading the page whose web process had ended");
  reload();
}

void PageRecovery::reload() {
  reload_owed_ = false;
  cancel_retry();
  if (on_page_ && target_) {
    // Our page went with the process; the try brings it back or the app.
    webkit_web_view_load_uri(view_, target_->c_str());
    return;
  }
  const char* shown = webkit_web_view_get_uri(view_);
  if (shown != nullptr && *shown != '\0') {
    webkit_web_view_reload(view_);
  } else if (!requested_.empty()) {
    webkit_web_view_load_uri(view_, requested_.c_str());
  }
}

}  // namespace zentik::shell::gtk
