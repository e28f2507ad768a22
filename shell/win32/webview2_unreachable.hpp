// How the Edge web view's window shows its own page when it cannot reach the app, and comes back
// by itself. A top-level navigation that fails for a network reason (NavigationCompleted with a
// network WebErrorStatus) at an address the window's unreachable page is for shows that page
// through NavigateToString, and the address is tried again on RetryBackoff, at once when Windows
// reports a network change, and whenever our page's button navigates. The first document that
// commits for a try, the app's, ends the outage. Main thread.
#pragma once

#include <windows.h>

#include <WebView2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "shell/recovery.hpp"
#include "shell/window_options.hpp"

namespace zentik::shell::win32 {

// The failures a later try can mend: nothing answers, no route, the name of the host not known
// yet, a connection that broke. Certificates, a cancelled navigation (the rule's, or one that a
// newer navigation replaced), a server that answers badly and sign-in prompts are not.
[[nodiscard]] bool is_network_failure(COREWEBVIEW2_WEB_ERROR_STATUS status);

class UnreachableRecovery {
 public:
  // `show` puts a whole document in the view (NavigateToString); `load` navigates to an address.
  // Each says whether the engine took it.
  using Show = std::function<bool(const std::string& html)>;
  using Load = std::function<bool(const std::string& url)>;

  // `pace` multiplies the backoff's steps: 1 for the program.
  UnreachableRecovery(UnreachablePage page, double pace, Show show, Load load);
  ~UnreachableRecovery();
  UnreachableRecovery(const UnreachableRecovery&) = delete;
  UnreachableRecovery& operator=(const UnreachableRecovery&) = delete;

  explicit operator bool() const { return static_cast<bool>(page_); }

  // NavigationStarting: true when the navigation is our page's own, which no rule judges.
  bool navigation_starting(std::uint64_t id, const std::string& uri);
  // Only navigations allowed to go on are followed to their end.
  void navigation_allowed(std::uint64_t id, const std::string& uri);
  void content_loading(std::uint64_t id);
  void navigation_completed(std::uint64_t id, bool success, COREWEBVIEW2_WEB_ERROR_STATUS status);
  void network_changed();
  // The engine's objects went; a new view loads `target` (or its own page) again.
  void engine_dropped();

  // The top document is ours (or is about to be): none of the window's scripts act in it and
  // the channel answers nothing from it.
  [[nodiscard]] bool on_page() const { return on_page_ || own_pending_; }
  // Where the page stands for: the address the user was going to, fragment included.
  [[nodiscard]] const std::optional<std::string>& target() const { return target_; }
  // Loads the target again at once (the engine's renderer went while our page showed).
  void retry_now();

 private:
  void show_page(const std::string& url, const std::string& html,
                 COREWEBVIEW2_WEB_ERROR_STATUS status);
  void schedule_retry();
  void cancel_retry();
  void retry();
  static void CALLBACK on_timer(HWND, UINT, UINT_PTR id, DWORD);

  UnreachablePage page_;
  double pace_;
  Show show_;
  Load load_;
  std::map<std::uint64_t, std::string> navigations_;  // started and allowed, by id
  std::optional<std::string> target_;
  bool own_pending_ = false;  // our page is asked for and its document has not come
  std::uint64_t own_id_ = 0;  // our page's navigation, once it started
  bool on_page_ = false;      // the top document is our page
  bool outage_reported_ = false;
  RetryBackoff backoff_;
  UINT_PTR timer_ = 0;
};

}  // namespace zentik::shell::win32
