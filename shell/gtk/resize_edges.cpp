/*
 * Lays eight invisible event boxes over the content of a window and turns a primary press on one
 * into a resize by the window manager. Each box carries a pointer to its row of a constant table,
 * from which the handlers read the edge and the cursor. One predicate over the window's resizable
 * and decorated properties and its state decides whether the boxes show; it is evaluated once at
 * the start and again whenever one of these inputs changes.
 */
#include "shell/gtk/resize_edges.hpp"

#include <array>

namespace zentik::shell::gtk {

namespace {

struct Grip {
  GdkWindowEdge edge;
  const char* cursor;  // the freedesktop cursor name
  // FILL on one axis stretches a side along its edge; START or END on the other pins it there.
  // Corners use no FILL.
  GtkAlign halign;
  GtkAlign valign;
  bool corner;
};

// Sides first, corners last: a later overlay child lies above an earlier one, so a corner wins
// where it meets a side.
constexpr std::array<Grip, 8> kGrips = {{
    {GDK_WINDOW_EDGE_NORTH, "n-resize", GTK_ALIGN_FILL, GTK_ALIGN_START, false},
    {GDK_WINDOW_EDGE_SOUTH, "s-resize", GTK_ALIGN_FILL, GTK_ALIGN_END, false},
    {GDK_WINDOW_EDGE_WEST, "w-resize", GTK_ALIGN_START, GTK_ALIGN_FILL, false},
    {GDK_WINDOW_EDGE_EAST, "e-resize", GTK_ALIGN_END, GTK_ALIGN_FILL, false},
    {GDK_WINDOW_EDGE_NORTH_WEST, "nw-resize", GTK_ALIGN_START, GTK_ALIGN_START, true},
    {GDK_WINDOW_EDGE_NORTH_EAST, "ne-resize", GTK_ALIGN_END, GTK_ALIGN_START, true},
    {GDK_WINDOW_EDGE_SOUTH_WEST, "sw-resize", GTK_ALIGN_START, GTK_ALIGN_END, true},
    {GDK_WINDOW_EDGE_SOUTH_EAST, "se-resize", GTK_ALIGN_END, GTK_ALIGN_END, true},
}};

// Valid only for boxes tagged in add_resize_edges; on another widget the lookup gives null and the
// dereference fails.
const Grip& grip_of(GtkWidget* widget) {
  return *static_cast<const Grip*>(g_object_get_data(G_OBJECT(widget), "zentik-grip"));
}

// The shape belongs to the grip's own window (the overlay's for that child), so it shows only
// while the pointer is over the grip.
void on_realize(GtkWidget* widget, gpointer) {
  // The GdkWindow exists only from realize on, so the cursor cannot be set when the box is made.
  GdkWindow* window = gtk_widget_get_window(widget);
  GdkCursor* cursor =
      gdk_cursor_new_from_name(gdk_window_get_display(window), grip_of(widget).cursor);
  gdk_window_set_cursor(window, cursor);
  // The name lookup gives null when no such cursor is found, and g_object_unref does not accept
  // null. The window holds its own reference to the cursor, so ours can go.
  if (cursor != nullptr) g_object_unref(cursor);
}

gboolean on_press(GtkWidget* widget, GdkEventButton* event, gpointer window) {
  // A double click also delivers a GDK_2BUTTON_PRESS, which must not start a second drag. TRUE
  // still swallows it, along with presses of other buttons.
  if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return TRUE;
  gtk_window_begin_resize_drag(GTK_WINDOW(window), grip_of(widget).edge,
                               static_cast<gint>(event->button), static_cast<gint>(event->x_root),
                               static_cast<gint>(event->y_root), event->time);
  return TRUE;
}

// A window with its native frame has the window manager's edges already.
bool grips_wanted(GtkWindow* window, GdkWindowState state) {
  constexpr auto kFilled =
      static_cast<GdkWindowState>(GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN);
  // Either bit is enough to hide the grips: a full-screen window that is not maximized still gives
  // a nonzero result.
  return gtk_window_get_resizable(window) && !gtk_window_get_decorated(window) &&
         (state & kFilled) == 0;
}

void show_grips(GtkWidget* overlay, bool wanted) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(overlay));
  for (GList* child = children; child != nullptr; child = child->next) {
    auto* widget = static_cast<GtkWidget*>(child->data);
    // The children include the content itself, which has no tag and so keeps its own visibility.
    if (g_object_get_data(G_OBJECT(widget), "zentik-grip") != nullptr) {
      gtk_widget_set_visible(widget, wanted);
    }
  }
  // Only the list belongs to us, not the widgets in it.
  g_list_free(children);
}

gboolean on_window_state(GtkWidget* window, GdkEventWindowState* event, gpointer overlay) {
  show_grips(GTK_WIDGET(overlay), grips_wanted(GTK_WINDOW(window), event->new_window_state));
  return FALSE;
}

void on_frame_changed(GObject* window, GParamSpec*, gpointer overlay) {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  // Before the window is realized it has no GdkWindow to ask, so it counts as neither maximized
  // nor full screen.
  const auto state = native != nullptr ? gdk_window_get_state(native) : GdkWindowState{};
  show_grips(GTK_WIDGET(overlay), grips_wanted(GTK_WINDOW(window), state));
}

}  // namespace

GtkWidget* add_resize_edges(GtkWindow* window, GtkWidget* content) {
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), content);
  for (const Grip& grip : kGrips) {
    GtkWidget* box = gtk_event_box_new();
    // The pointer stays valid because kGrips has static storage; the cast only satisfies the
    // gpointer parameter, and the handlers read through a const reference.
    g_object_set_data(G_OBJECT(box), "zentik-grip", const_cast<Grip*>(&grip));
    // Draws nothing: the overlay gives each grip a window of its own, which carries the shape.
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(box), FALSE);
    const bool across = grip.halign == GTK_ALIGN_FILL;
    const bool down = grip.valign == GTK_ALIGN_FILL;
    // A request of -1 leaves that axis to the alignment. The north strip asks for -1 by 5, the
    // west strip for 5 by -1, and a corner for 12 by 12.
    gtk_widget_set_size_request(box,
                                grip.corner ? kResizeCorner
                                : across    ? -1
                                            : kResizeBorder,
                                grip.corner ? kResizeCorner
                                : down      ? -1
                                            : kResizeBorder);
    gtk_widget_set_halign(box, grip.halign);
    gtk_widget_set_valign(box, grip.valign);
    gtk_widget_add_events(box, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(box, "realize", G_CALLBACK(on_realize), nullptr);
    g_signal_connect(box, "button-press-event", G_CALLBACK(on_press), window);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), box);
    gtk_widget_show(box);
  }
  // The _object form drops the handler when the overlay dies, so the window never calls it with a
  // dead overlay.
  g_signal_connect_object(window, "window-state-event", G_CALLBACK(on_window_state), overlay,
                          G_CONNECT_DEFAULT);
  for (const char* property : {"notify::resizable", "notify::decorated"}) {
    g_signal_connect_object(window, property, G_CALLBACK(on_frame_changed), overlay,
                            G_CONNECT_DEFAULT);
  }
  // Has to follow the loop, which shows every box; a decorated window gets them hidden again here.
  show_grips(overlay, grips_wanted(window, GdkWindowState{}));
  gtk_widget_show(overlay);
  return overlay;
}

}  // namespace zentik::shell::gtk
