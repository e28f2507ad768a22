#include "shell/win32/webview2_scripts.hpp"

namespace zentik::shell::win32 {

std::string top_frame_only(std::string_view script) {
  // A block, not a function: what a script declares at its top level stays where it would
  // have been. Comparing the window with the top one is allowed across origins. The engine
  // runs these scripts in the window's own unreachable page too (NavigateToString, at
  // about:blank), which must get neither the bridge nor the marker: only web documents do.
  std::string wrapped =
      "if (window === window.top &&\n"
      "    (location.protocol === 'https:' || location.protocol === 'http:')) {\n";
  wrapped += script;
  wrapped += "\n}\n";
  return wrapped;
}

namespace {

// A piece of a composed script, kept apart from its neighbours: an error it throws stops only
// itself, and a piece that ends without a semicolon cannot run into the next one.
void append_piece(std::string& out, std::string_view piece) {
  out += "try {\n";
  out += piece;
  out += "\n} catch (error) {\n  console.error(error);\n}\n";
}

}  // namespace

std::string top_document_script(std::span<const std::string> scripts) {
  std::string pieces;
  append_piece(pieces, message_channel_script());
  append_piece(pieces, history_buttons_script());
  for (const auto& script : scripts) append_piece(pieces, script);
  return top_frame_only(pieces);
}

std::string sub_frame_script() {
  std::string wrapped = "if (window !== window.top) {\n";
  append_piece(wrapped, message_channel_script());
  append_piece(wrapped, history_buttons_script());
  wrapped += "}\n";
  return wrapped;
}

std::string message_channel_script() {
  return R"js((function () {
  'use strict';
  const webview = window.chrome && window.chrome.webview;
  if (!webview || typeof webview.postMessage !== 'function') return;
  const post = webview.postMessage.bind(webview);
  const toText = String;
  Object.defineProperty(window, 'ipc', {
    value: Object.freeze({
      postMessage: function postMessage(message) {
        post(typeof message === 'string' ? message : toText(message));
      },
    }),
  });
})();
)js";
}

std::string history_buttons_script() {
  // Registered before any page script, in the capture phase of the window, so that this listener
  // runs first and no page listener can stop it; the engine takes either release's cancel.
  return R"js((function () {
  'use strict';
  const cancel = function (event) {
    if (event.button === 3 || event.button === 4) event.preventDefault();
  };
  window.addEventListener('pointerup', cancel, true);
  window.addEventListener('mouseup', cancel, true);
})();
)js";
}

}  // namespace zentik::shell::win32
