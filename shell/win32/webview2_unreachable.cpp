#include "shell/win32/webview2_unreachable.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/log.hpp"
#include "shell/detail/guard.hpp"

namespace zentik::shell::win32 {

namespace {

// The words for a status of `is_network_failure`'s.
const char* failure_text(COREWEBVIEW2_WEB_ERROR_STATUS status) {
  switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
      return "the server is unreachable";
    case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT:
      return "the connection timed out";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED:
      return "the connection was aborted";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET:
      return "the connection was reset";
    case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED:
      return "the network is disconnected";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT:
      return "cannot connect to the server";
    case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED:
      return "the host name could not be resolved";
    default:
      return "the page could not be loaded";
  }
}

bool is_web_address(const std::string& uri) {
  return uri.starts_with("https:") || uri.starts_with("http:");
}

// Thread timers by id: their callback has nothing else to find its owner by.
std::map<UINT_PTR, UnreachableRecovery*>& timers() {
  static std::map<UINT_PTR, UnreachableRecovery*> by_id;
  return by_id;
}

// Allowed navigations whose end has not come yet; older ones a view dropped are let go.
constexpr std::size_t kFollowed = 32;

}  // namespace

bool is_network_failure(COREWEBVIEW2_WEB_ERROR_STATUS status) {
  switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
    case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET:
    case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED:
      return true;
    default:
      return false;
  }
}

UnreachableRecovery::UnreachableRecovery(UnreachablePage page, double pace, Show show, Load load)
    : page_(std::move(page)), pace_(pace), show_(std::move(show)), load_(std::move(load)) {}

UnreachableRecovery::~UnreachableRecovery() {
  cancel_retry();
}

bool UnreachableRecovery::navigation_starting(std::uint64_t id, const std::string& uri) {
  // NavigateToString's document has no address of the web's (about:blank, or a data: address).
  if (own_pending_ && own_id_ == 0 && !is_web_address(uri)) {
    own_id_ = id;
    return true;
  }
  // A try of its own, the button's or ours: it ends in the app or in our page again, which
  // sets the next one.
  if (on_page()) cancel_retry();
  // Our page never started: this navigation takes its place.
  if (own_pending_ && own_id_ == 0 && is_web_address(uri)) own_pending_ = false;
  return false;
}

void UnreachableRecovery::navigation_allowed(std::uint64_t id, const std::string& uri) {
  if (!page_) return;
  // A redirect keeps its navigation's id: the user was going to the first address.
  navigations_.emplace(id, uri);
  while (navigations_.size() > kFollowed) navigations_.erase(navigations_.begin());
}

void UnreachableRecovery::content_loading(std::uint64_t id) {
  // Ours also when its NavigationStarting never came: the document asked for is the next.
  if (own_pending_ && (own_id_ == 0 || id == own_id_)) {
    own_pending_ = false;
    on_page_ = true;
    return;
  }
  // The app's document, or the engine's error page: whatever we asked for was replaced.
  own_pending_ = false;
  on_page_ = false;
}

void UnreachableRecovery::navigation_completed(std::uint64_t id, bool success,
                                               COREWEBVIEW2_WEB_ERROR_STATUS status) {
  if (own_id_ != 0 && id == own_id_) {
    own_id_ = 0;
    if (own_pending_) {
      own_pending_ = false;
      on_page_ = success;
    }
    return;
  }
  std::optional<std::string> url;
  if (auto found = navigations_.find(id); found != navigations_.end()) {
    url = std::move(found->second);
    navigations_.erase(found);
  }
  if (success) {
    // A followed navigation that succeeded is the app's document, whatever came before it.
    if (url) {
      own_pending_ = false;
      on_page_ = false;
    }
    if (!on_page()) {
      target_.reset();
      outage_reported_ = false;
      backoff_.reset();
      cancel_retry();
    }
    return;
  }
  if (url && page_ && is_network_failure(status)) {
    std::optional<std::string> html;
    detail::guard("unreachable page", [&] { html = page_(*url); });
    if (html) {
      show_page(*url, *html, status);
      return;
    }
  }
  // A try that ended without a document (cancelled, or replaced by another navigation) leaves
  // our page where it was: the next try still comes.
  if (on_page() && target_ && timer_ == 0) schedule_retry();
}

void UnreachableRecovery::show_page(const std::string& url, const std::string& html,
                                    COREWEBVIEW2_WEB_ERROR_STATUS status) {
  if (!outage_reported_) {
    outage_reported_ = true;
    // Neither the address nor its fragment: a sign-in's data must not reach a log.
    log::write_line(std::string("could not reach the page, trying again: ") + failure_text(status));
  }
  target_ = url;
  own_pending_ = true;
  own_id_ = 0;
  if (!show_(html)) own_pending_ = false;
  schedule_retry();
}

void UnreachableRecovery::network_changed() {
  if (!on_page() || !target_) return;
  backoff_.reset();
  retry_now();
}

void UnreachableRecovery::engine_dropped() {
  navigations_.clear();
  own_pending_ = false;
  own_id_ = 0;
  on_page_ = false;
  cancel_retry();
}

void UnreachableRecovery::retry_now() {
  cancel_retry();
  retry();
}

void UnreachableRecovery::retry() {
  if (!target_) return;
  // Refused at once (a view being made again): the next step tries again.
  if (!load_(*target_)) schedule_retry();
}

void UnreachableRecovery::schedule_retry() {
  cancel_retry();
  const auto step = backoff_.next();
  const double scaled = std::round(static_cast<double>(step.count()) * pace_);
  const auto delay = static_cast<UINT>(std::clamp(scaled, 1.0, 3'600'000.0));
  timer_ = ::SetTimer(nullptr, 0, delay, &UnreachableRecovery::on_timer);
  if (timer_ != 0) timers()[timer_] = this;
}

void UnreachableRecovery::cancel_retry() {
  if (timer_ == 0) return;
  ::KillTimer(nullptr, timer_);
  timers().erase(timer_);
  timer_ = 0;
}

void CALLBACK UnreachableRecovery::on_timer(HWND, UINT, UINT_PTR id, DWORD) {
  ::KillTimer(nullptr, id);
  auto found = timers().find(id);
  if (found == timers().end()) return;
  UnreachableRecovery* self = found->second;
  timers().erase(found);
  self->timer_ = 0;
  self->retry();
}

}  // namespace zentik::shell::win32
