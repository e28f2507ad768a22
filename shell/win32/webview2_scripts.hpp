// The document-start scripts as the Edge web view runs them. It runs every such script in every
// frame, so the window's own scripts are wrapped to keep out of sub-frames; the one script that
// every frame needs, the message channel, is added as it is.
#pragma once

#include <string>
#include <string_view>

namespace zentik::shell::win32 {

// `script`, run only when the document is the window's top-level one.
[[nodiscard]] std::string top_frame_only(std::string_view script);

// Defines `window.ipc.postMessage(text)` on the engine's message channel, in every frame. The
// channel, and everything the wrapper uses, is taken at document start: a page that wraps or
// replaces them later changes nothing and is never handed a call's text (which holds the invoke
// key), and `window.ipc` cannot be replaced.
[[nodiscard]] std::string message_channel_script();

}  // namespace zentik::shell::win32
