// The web-process half of a held navigation: the UI process names the URLs its window's rule
// cancelled, and the main frame's document request for one of them goes to the held scheme
// instead of the network. A sub-frame's request goes on: what a frame loads is not the rule's.
#pragma once

#include <webkit2/webkit-web-extension.h>

namespace zentik::shell::gtk {

// A URL the UI process cancelled; the oldest are forgotten beyond the protocol's limit.
void expect_held_navigation(const char* url);

// Watches the page's requests for the main frame's document requests to expected URLs.
void watch_for_held_navigations(WebKitWebPage* page);

}  // namespace zentik::shell::gtk
