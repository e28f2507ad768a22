// How a window with a web view is built.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/geometry.hpp"
#include "shell/image.hpp"

namespace zentik::shell {

enum class NavigationDecision { allow, cancel };
enum class NewWindowDecision { allow, deny };

// The window's rule for the navigations of its top-level document, asked before each starts.
// `decide` only judges, and must act on nothing: WebKitGTK asks it before it can tell which frame
// navigates, and what a sub-frame does is not the rule's business. `cancelled` runs once for each
// top-level navigation it cancelled, after the window stayed on its document.
struct NavigationRule {
  std::function<NavigationDecision(const std::string& url)> decide;
  std::function<void(const std::string& url)> cancelled;

  explicit operator bool() const { return static_cast<bool>(decide); }
};

// Called with the URL each time the page asks for a new window. An allowed window is the
// engine's own: it gets none of our scripts or rules and is not one of `App::windows()`.
using NewWindowRule = std::function<NewWindowDecision(const std::string& url)>;

// The page (a whole HTML document) the window shows in place of the engine's error page when a
// top-level load of `url` fails for a network reason; none: the engine's own page, no retry. With
// a page the window loads `url` again by itself (RetryBackoff, shell/recovery.hpp), and at once
// when the system reports the network back. The page is a document of no origin of the web's: it
// gets none of the window's scripts and no channel, so it cannot call the program.
using UnreachablePage = std::function<std::optional<std::string>(const std::string& url)>;
// What a page may ask of the user's machine.
enum class PermissionKind { notifications, camera, microphone, geolocation, other };
enum class PermissionVerdict { allow, ask, deny };
// Called with what the page at `page_url` (the top-level document's address) asks for; `ask`
// puts the question to the user in a small dialog naming the page's origin.
using PermissionRule =
    std::function<PermissionVerdict(PermissionKind, const std::string& page_url)>;

struct WindowOptions {
  std::string label;
  std::string url;  // loaded as a remote page when the window is built
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  bool visible = true;
  bool decorations = true;
  bool resizable = true;
  // The window's own icon, for the task switcher and the window list; none: the system's.
  std::optional<Image> icon;
  // Run at the start of every document of the top-level frame, before the document's own
  // scripts, in this order, after the scripts the application and its extensions add to every
  // page. Sub-frames never get them.
  std::vector<std::string> init_scripts;
  NavigationRule navigation_rule;  // unset: every navigation is allowed
  NewWindowRule new_window_rule;   // unset: every new window is denied
  UnreachablePage unreachable_page;
  // Unset: every request is denied. A click on a notification the window's pages showed brings
  // the window forward.
  PermissionRule permission_rule;
};

}  // namespace zentik::shell
