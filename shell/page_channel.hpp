// How a page reaches the native side: requests to a private URL scheme, and messages through
// `window.ipc.postMessage(text)`.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "shell/scheme.hpp"

namespace zentik::shell {

class Window;

// Answers one request. Callable from any thread; the first call answers and later calls do
// nothing. A request whose responders are all dropped unanswered gets no answer: it stays
// pending until its page is replaced by a new document or its web view is destroyed.
using SchemeResponder = std::function<void(SchemeResponse)>;

// `window` is the application window whose web view made the request, or null when it came from
// a view the application does not track (a window the engine opened by itself).
using SchemeHandler = std::function<void(const std::shared_ptr<Window>& window,
                                         SchemeRequest request, SchemeResponder respond)>;

struct PageMessage {
  std::string text;
  std::string frame_url;    // the document of the frame that really called `postMessage`
  bool main_frame = false;  // whether that frame is the window's top-level frame
};

using MessageHandler = std::function<void(Window& window, const PageMessage& message)>;

}  // namespace zentik::shell
