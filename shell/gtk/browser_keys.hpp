// The browser keys a window keeps, the same set as the Windows engine's where a desktop app's
// users expect them: zoom in, out and back with Ctrl + plus, minus and 0 and with Ctrl + wheel,
// and printing with Ctrl+P. Reload, back and forward (the mouse's buttons too) and find stay
// off (WebKitGTK has none of them by default): the app is one page with its own navigation,
// search and unsaved input, and the window reloads by itself where a reload helps. Keys reach
// the page first; a key the page takes (preventDefault) does nothing here.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace zentik::shell::gtk {

// The zoom levels the keys step through, those of the Windows engine.
[[nodiscard]] double zoom_in_from(double level);
[[nodiscard]] double zoom_out_from(double level);

// Connects the keys of `window`'s web view `view`; both live as long as each other.
void add_browser_keys(GtkWindow* window, WebKitWebView* view);

}  // namespace zentik::shell::gtk
