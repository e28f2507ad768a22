/*
 * Wraps a GtkStatusIcon and turns its GTK signals into tray events. Button presses and releases
 * come from the status icon itself; enter, move and leave come from the widget embedded in the
 * tray, which `watch_plug` finds when the icon's embedded state changes. Both paths scale the
 * position to physical pixels and end in `report`, which calls the owner's handler. The signal
 * handlers hold a plain pointer to the XEmbedIcon, so they must be disconnected before it goes.
 */
#include "shell/gtk/tray_xembed.hpp"

#include <gdk/gdkx.h>

#include <cmath>
#include <utility>

#include "shell/detail/guard.hpp"
#include "shell/gtk/tray_pixels.hpp"

// GtkStatusIcon is deprecated because Wayland has no such tray; it is still how GTK 3 speaks
// XEmbed, and the X11 trays this fallback serves are exactly where it works.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace zentik::shell::gtk {

namespace {

// Other buttons, such as 8 and 9 for back and forward, give nullopt; the callers then return FALSE
// and leave the event to GTK.
std::optional<MouseButton> button_of(guint button) {
  switch (button) {
    case 1:
      return MouseButton::left;
    case 2:
      return MouseButton::middle;
    case 3:
      return MouseButton::right;
    default:
      return std::nullopt;
  }
}

// GDK gives root coordinates in logical pixels.
PhysicalPosition physical(GdkWindow* window, double x_root, double y_root) {
  // Rounding comes after scaling, so fractions of a logical pixel count: at scale 2, 100.4 becomes
  // 200.8 and then 201. Without a window the scale is taken as 1.
  const int scale = window != nullptr ? gdk_window_get_scale_factor(window) : 1;
  return {static_cast<std::int32_t>(std::lround(x_root * scale)),
          static_cast<std::int32_t>(std::lround(y_root * scale))};
}

GtkStatusIcon* status_icon(GObject* object) {
  return GTK_STATUS_ICON(object);
}

}  // namespace

XEmbedIcon::XEmbedIcon(std::string id, const std::string& name, bool menu_on_left_click,
                       Handlers handlers)
    : id_(std::move(id)), menu_on_left_click_(menu_on_left_click), handlers_(std::move(handlers)) {
  GtkStatusIcon* icon = gtk_status_icon_new();
  icon_ = G_OBJECT(icon);
  // A new status icon starts out visible, so it is hidden before the main loop can show it without
  // a picture.
  gtk_status_icon_set_visible(icon, FALSE);
  gtk_status_icon_set_name(icon, name.c_str());

  g_signal_connect(
      icon, "button-press-event",
      G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* event, gpointer data) -> gboolean {
        auto* self = static_cast<XEmbedIcon*>(data);
        const auto button = button_of(event->button);
        if (!button) return FALSE;
        const PhysicalPosition at = physical(event->window, event->x_root, event->y_root);
        // GDK sends a double click as press, release, press, double press, release. The second
        // press has therefore already been reported as a click when this event arrives.
        if (event->type == GDK_2BUTTON_PRESS) {
          self->report(TrayDoubleClick{self->id_, at, *button});
          return TRUE;
        }
        // A triple press lands here: it is swallowed, since its plain press was already reported.
        if (event->type != GDK_BUTTON_PRESS) return TRUE;
        self->report(TrayClick{self->id_, at, *button, MouseButtonState::pressed});
        const bool opens_menu = *button == MouseButton::right ||
                                (*button == MouseButton::left && self->menu_on_left_click_);
        if (opens_menu && self->handlers_.open_menu) {
          // The copy keeps the callable alive while it runs, whatever happens to `handlers_`
          // meanwhile. The event belongs to GTK and is valid only during this signal.
          auto open = self->handlers_.open_menu;
          shell::detail::guard("tray menu",
                               [&] { open(reinterpret_cast<const GdkEvent*>(event)); });
        }
        // TRUE keeps the status icon from going on to its own activate and popup-menu signals.
        return TRUE;
      }),
      this);
  g_signal_connect(
      icon, "button-release-event",
      G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* event, gpointer data) -> gboolean {
        auto* self = static_cast<XEmbedIcon*>(data);
        const auto button = button_of(event->button);
        if (!button) return FALSE;
        self->report(TrayClick{self->id_, physical(event->window, event->x_root, event->y_root),
                               *button, MouseButtonState::released});
        return TRUE;
      }),
      this);
  g_signal_connect(icon, "notify::embedded", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                     static_cast<XEmbedIcon*>(data)->watch_plug();
                   }),
                   this);
}

XEmbedIcon::~XEmbedIcon() {
  // A null `plug_` means the widget is already gone, and its handlers with it. Otherwise the weak
  // pointer must be removed, or GTK would later write to a freed member.
  if (plug_ != nullptr) {
    for (gulong handler : plug_signals_) g_signal_handler_disconnect(plug_, handler);
    g_object_remove_weak_pointer(G_OBJECT(plug_), reinterpret_cast<gpointer*>(&plug_));
  }
  // Disconnecting comes before hiding, because hiding can change the embedded state and call
  // `watch_plug` during destruction.
  g_signal_handlers_disconnect_by_data(icon_, this);
  gtk_status_icon_set_visible(status_icon(icon_), FALSE);
  g_object_unref(icon_);
}

void XEmbedIcon::report(const TrayIconEvent& event) {
  if (!handlers_.event) return;
  auto handler = handlers_.event;
  shell::detail::guard("tray icon event", [&] { handler(event); });
}

// The status icon reports only button presses; the pointer's coming, moving and going are seen
// on the window it embeds, which exists once the tray has taken the icon.
void XEmbedIcon::watch_plug() {
  // Each early return leaves the present plug as it is; the next embedded change tries again.
  GtkStatusIcon* icon = status_icon(icon_);
  if (!gtk_status_icon_is_embedded(icon)) return;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
  GdkWindow* window = gdk_x11_window_lookup_for_display(
      display, static_cast<::Window>(gtk_status_icon_get_x11_window_id(icon)));
  if (window == nullptr) return;
  // The status icon gives only an X window id. GDK maps it to its own window, whose user data is
  // the widget that owns it.
  gpointer owner = nullptr;
  gdk_window_get_user_data(window, &owner);
  // Connecting again to the same plug would report each pointer event twice.
  if (owner == nullptr || !GTK_IS_WIDGET(owner) || owner == plug_) return;
  // The old widget must let go of `&plug_` before the member is reused, or its end would null the
  // pointer to the new one.
  if (plug_ != nullptr) {
    for (gulong handler : plug_signals_) g_signal_handler_disconnect(plug_, handler);
    g_object_remove_weak_pointer(G_OBJECT(plug_), reinterpret_cast<gpointer*>(&plug_));
  }
  // This also drops the ids left over from a plug that died and was nulled by its weak pointer.
  plug_signals_.clear();
  plug_ = GTK_WIDGET(owner);
  g_object_add_weak_pointer(G_OBJECT(plug_), reinterpret_cast<gpointer*>(&plug_));
  // GDK delivers only the kinds of event a window has asked for.
  gtk_widget_add_events(plug_,
                        GDK_POINTER_MOTION_MASK | GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
  plug_signals_.push_back(g_signal_connect(
      plug_, "enter-notify-event",
      G_CALLBACK(+[](GtkWidget*, GdkEventCrossing* event, gpointer data) -> gboolean {
        auto* self = static_cast<XEmbedIcon*>(data);
        self->report(TrayEnter{self->id_, physical(event->window, event->x_root, event->y_root)});
        // FALSE lets GTK's own handling of the event go on; these handlers only observe.
        return FALSE;
      }),
      this));
  plug_signals_.push_back(g_signal_connect(
      plug_, "motion-notify-event",
      G_CALLBACK(+[](GtkWidget*, GdkEventMotion* event, gpointer data) -> gboolean {
        auto* self = static_cast<XEmbedIcon*>(data);
        self->report(TrayMove{self->id_, physical(event->window, event->x_root, event->y_root)});
        return FALSE;
      }),
      this));
  plug_signals_.push_back(g_signal_connect(
      plug_, "leave-notify-event",
      G_CALLBACK(+[](GtkWidget*, GdkEventCrossing* event, gpointer data) -> gboolean {
        auto* self = static_cast<XEmbedIcon*>(data);
        self->report(TrayLeave{self->id_, physical(event->window, event->x_root, event->y_root)});
        return FALSE;
      }),
      this));
}

void XEmbedIcon::set_visible(bool visible) {
  gtk_status_icon_set_visible(status_icon(icon_), visible);
}

void XEmbedIcon::set_icon(const std::optional<Image>& icon) {
  if (!icon) {
    gtk_status_icon_set_from_pixbuf(status_icon(icon_), nullptr);
    return;
  }
  // The status icon takes its own reference, so the local one may end with this call.
  auto pixbuf = to_pixbuf(*icon);
  gtk_status_icon_set_from_pixbuf(status_icon(icon_), pixbuf.get());
}

void XEmbedIcon::set_tooltip(const std::string& tooltip) {
  // NULL removes the tooltip. The title is set as well, because tools such as screen readers may
  // use it to describe the icon.
  gtk_status_icon_set_tooltip_text(status_icon(icon_), tooltip.empty() ? nullptr : tooltip.c_str());
  gtk_status_icon_set_title(status_icon(icon_), tooltip.c_str());
}

}  // namespace zentik::shell::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
