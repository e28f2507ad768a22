// The message the web-process extension sends to the UI process for `window.ipc.postMessage`.
#pragma once

namespace zentik::shell::gtk {

inline constexpr const char* page_message_name = "zentik-page-message";
// (text, URL of the sending frame's document, whether that frame is the page's main frame)
inline constexpr const char* page_message_format = "(ssb)";

}  // namespace zentik::shell::gtk
