// The document-start scripts as the Edge web view runs them. It runs every such script in every
// frame, and promises no order among them, neither for their registrations nor on a document. So
// the window's scripts go in as one registration for the top-level document, in their order with
// the message channel first, and the channel, which every frame needs, as a second one for the
// sub-frames.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace zentik::shell::win32 {

// `script`, run only when the document is the window's top-level one and a web page (http or
// https): never in a document the binding puts there itself, such as the unreachable page.
[[nodiscard]] std::string top_frame_only(std::string_view script);

// The top-level document's one script: the message channel, the mouse's history buttons, then
// each of `scripts`, in this order. A piece that throws is reported on the page's console and the
// next still runs, as separate scripts would.
[[nodiscard]] std::string top_document_script(std::span<const std::string> scripts);

// The message channel and the mouse's history buttons for every document but the top-level one,
// which has them from `top_document_script`.
[[nodiscard]] std::string sub_frame_script();

// Defines `window.ipc.postMessage(text)` on the engine's message channel, in every frame. The
// channel, and everything the wrapper uses, is taken at document start: a page that wraps or
// replaces them later changes nothing and is never handed a call's text (which holds the invoke
// key), and `window.ipc` cannot be replaced.
[[nodiscard]] std::string message_channel_script();

// Takes the mouse's back and forward buttons from the engine, which goes through the history as
// the default action of their release: the host never sees those presses (they reach the
// engine's own window in its own process), and NavigationStarting tells a history move of
// theirs from the page's own `history.back()` by nothing. The page's history calls go on.
[[nodiscard]] std::string history_buttons_script();

}  // namespace zentik::shell::win32
