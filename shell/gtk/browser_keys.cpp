#include "shell/gtk/browser_keys.hpp"

#include <array>

namespace zentik::shell::gtk {

namespace {

constexpr std::array<double, 17> kZoomLevels{0.25, 0.33, 0.5,  0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                             1.25, 1.5,  1.75, 2.0,  2.5,  3.0, 4.0, 5.0};
// A level set elsewhere (or rounded on its way) still steps to its neighbour.
constexpr double kSlack = 0.001;

void print(WebKitWebView* view, GtkWindow* window) {
  WebKitPrintOperation* operation = webkit_print_operation_new(view);
  webkit_print_operation_run_dialog(operation, window);
  g_object_unref(operation);
}

enum class Zoom { in, out, reset };

void zoom(WebKitWebView* view, Zoom how) {
  const double level = webkit_web_view_get_zoom_level(view);
  switch (how) {
    case Zoom::in:
      webkit_web_view_set_zoom_level(view, zoom_in_from(level));
      break;
    case Zoom::out:
      webkit_web_view_set_zoom_level(view, zoom_out_from(level));
      break;
    case Zoom::reset:
      webkit_web_view_set_zoom_level(view, 1.0);
      break;
  }
}

bool only_ctrl(guint state) {
  const guint held = state & gtk_accelerator_get_default_mod_mask();
  // Shift is part of plus on most layouts.
  return (held & ~GDK_SHIFT_MASK) == GDK_CONTROL_MASK;
}

// After the page: the web view hands back each key the page did not take, and it comes here.
gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* view = WEBKIT_WEB_VIEW(data);
  if (!only_ctrl(event->state)) return FALSE;
  switch (event->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      zoom(view, Zoom::in);
      return TRUE;
    case GDK_KEY_minus:
    case GDK_KEY_underscore:
    case GDK_KEY_KP_Subtract:
      zoom(view, Zoom::out);
      return TRUE;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
    case GDK_KEY_KP_Insert:
      zoom(view, Zoom::reset);
      return TRUE;
    case GDK_KEY_p:
    case GDK_KEY_P:
      print(view, GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))));
      return TRUE;
    default:
      return FALSE;
  }
}

// Before the page, as the Windows engine does: Ctrl + wheel zooms and does not scroll.
gboolean on_scroll(GtkWidget* widget, GdkEventScroll* event, gpointer) {
  if (!only_ctrl(event->state)) return FALSE;
  auto* view = WEBKIT_WEB_VIEW(widget);
  switch (event->direction) {
    case GDK_SCROLL_UP:
      zoom(view, Zoom::in);
      return TRUE;
    case GDK_SCROLL_DOWN:
      zoom(view, Zoom::out);
      return TRUE;
    case GDK_SCROLL_SMOOTH:
      if (event->delta_y < 0) zoom(view, Zoom::in);
      if (event->delta_y > 0) zoom(view, Zoom::out);
      return TRUE;
    default:
      return FALSE;
  }
}

// The mouse's back and forward buttons (X's 8 and 9), before the page: WebKitGTK goes nowhere on
// them, but hands the page their presses and releases as the main button's, so a thumb on the
// title bar or a link would act as a click there.
gboolean on_history_button(GtkWidget*, GdkEventButton* event, gpointer) {
  return event->button == 8 || event->button == 9 ? TRUE : FALSE;
}

}  // namespace

double zoom_in_from(double level) {
  for (const double step : kZoomLevels) {
    if (step > level + kSlack) return step;
  }
  return kZoomLevels.back();
}

double zoom_out_from(double level) {
  for (auto step = kZoomLevels.rbegin(); step != kZoomLevels.rend(); ++step) {
    if (*step < level - kSlack) return *step;
  }
  return kZoomLevels.front();
}

void add_browser_keys(GtkWindow* window, WebKitWebView* view) {
  g_signal_connect_after(window, "key-press-event", G_CALLBACK(on_key_press), view);
  g_signal_connect(view, "scroll-event", G_CALLBACK(on_scroll), nullptr);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_history_button), nullptr);
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_history_button), nullptr);
}

}  // namespace zentik::shell::gtk
