// Edges to resize a window that has no native frame. Without decorations GTK 3 gives a window no
// border to grab; these grips give it one: thin strips along the four sides and squares at the
// corners, laid over the content, each with its pointer shape and starting the window manager's
// resize from its edge. They step aside (and the content gets those pixels back) while the
// window is maximized or full screen, or not resizable.
#pragma once

#include <gtk/gtk.h>

namespace zentik::shell::gtk {

// How far into the content the grips reach, in logical pixels.
inline constexpr int kResizeBorder = 5;
inline constexpr int kResizeCorner = 12;

// `content` inside a container with the grips over its edges, for `window`; add the result to
// the window in place of `content`.
[[nodiscard]] GtkWidget* add_resize_edges(GtkWindow* window, GtkWidget* content);

}  // namespace zentik::shell::gtk
