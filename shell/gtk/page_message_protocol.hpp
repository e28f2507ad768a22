// The message the web-process extension sends to the UI process for `window.ipc.postMessage`.
#pragma once

namespace zentik::shell::gtk {

inline constexpr const char* page_message_name = "zentik-page-message";
// (text, URL of the sending frame's document, whether that frame is the page's main frame)
inline constexpr const char* page_message_format = "(ssb)";

// UI process to every web process: the page with this id (uint64) is one the engine opened for
// our page (an allowed pop-up); it gets nothing of ours.
inline constexpr const char* engine_page_name = "zentik-engine-page";

}  // namespace zentik::shell::gtk
