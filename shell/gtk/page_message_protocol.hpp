// The messages between the UI process and the web-process extension.
#pragma once

#include <cstddef>

namespace zentik::shell::gtk {

// Web process to the UI process, for `window.ipc.postMessage`.
inline constexpr const char* page_message_name = "zentik-page-message";
// (text, URL of the sending frame's document, whether that frame is the page's main frame)
inline constexpr const char* page_message_format = "(ssb)";

// UI process to every web process: the page with this id (uint64) is one the engine opened for
// our page (an allowed pop-up); it gets nothing of ours.
inline constexpr const char* engine_page_name = "zentik-engine-page";

// A top-level navigation the window's rule cancelled. WebKitGTK asks the rule before it says
// which frame navigates, so the UI process lets such a navigation go on and the web process,
// which knows, stops it if it is the main frame's: it sends the document's request to the held
// scheme, whose every request fails (the window keeps its document), and tells the window.
// UI process to every web process: the URL (string) of a navigation the rule cancelled.
inline constexpr const char* held_navigation_name = "zentik-held-navigation";
// Web process to the UI process: the main frame's navigation to that URL (string) was held.
inline constexpr const char* navigation_held_name = "zentik-navigation-held";
inline constexpr const char* held_scheme = "zentik-held";
// The scheme of a window's unreachable page: the web process gives its documents no channel.
inline constexpr const char* unreachable_scheme = "zentik-unreachable";

// At most this many URLs wait on either side; the oldest go first.
inline constexpr std::size_t held_navigation_limit = 16;

}  // namespace zentik::shell::gtk
