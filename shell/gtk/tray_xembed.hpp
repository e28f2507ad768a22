// The tray icon in an XEmbed notification area (the freedesktop.org system-tray protocol), for
// desktops with no StatusNotifierItem host. GTK's status icon speaks the protocol, follows the
// tray when it comes and goes, and scales the picture to the tray's size.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/tray.hpp"

namespace zentik::shell::gtk {

class XEmbedIcon {
 public:
  struct Handlers {
    std::function<void(const TrayIconEvent&)> event;
    // A press that opens the menu: right, or left when the menu opens on a left click too.
    std::function<void(const GdkEvent* trigger)> open_menu;
  };

  // Made hidden. `name` names the icon's window (its WM_CLASS).
  XEmbedIcon(std::string id, const std::string& name, bool menu_on_left_click, Handlers handlers);
  ~XEmbedIcon();
  XEmbedIcon(const XEmbedIcon&) = delete;
  XEmbedIcon& operator=(const XEmbedIcon&) = delete;

  void set_visible(bool visible);
  void set_icon(const std::optional<Image>& icon);
  void set_tooltip(const std::string& tooltip);

 private:
  struct Signals;

  void watch_plug();
  void report(const TrayIconEvent& event);

  std::string id_;
  bool menu_on_left_click_;
  Handlers handlers_;
  GObject* icon_ = nullptr;    // the GtkStatusIcon
  GtkWidget* plug_ = nullptr;  // weak: the window GTK embeds into the tray, once it exists
  std::vector<gulong> plug_signals_;
};

}  // namespace zentik::shell::gtk
