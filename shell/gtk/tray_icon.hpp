// The tray icon on Linux. Where a StatusNotifierWatcher runs on the session bus the icon is a
// StatusNotifierItem with its menu over dbusmenu; where none runs, or it goes away, the icon
// moves into an XEmbed tray, and it moves back when a watcher appears.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/tray_dbusmenu.hpp"
#include "shell/gtk/tray_gtk_menu.hpp"
#include "shell/gtk/tray_sni.hpp"
#include "shell/gtk/tray_xembed.hpp"
#include "shell/tray.hpp"

namespace zentik::shell::gtk {

class GtkTrayIcon final : public TrayIcon {
 public:
  [[nodiscard]] static Result<std::shared_ptr<TrayIcon>> create(App& app, TrayIconOptions options);
  ~GtkTrayIcon() override;

  enum class Host { none, status_notifier, xembed };
  // Where the icon shows now.
  Host host() const { return host_; }

 protected:
  Result<void> set_icon_impl(const std::optional<Image>& icon) override;
  Result<void> set_tooltip_impl(const std::string& tooltip) override;
  void remove_impl() override;

 private:
  GtkTrayIcon(App& app, TrayIconOptions options, std::string sni_id);
  [[nodiscard]] Result<void> export_to(GDBusConnection* bus);
  void watcher_appeared();
  void register_item();
  void use_xembed();
  void tear_down();

  std::string sni_id_;
  GObjectPtr<GDBusConnection> bus_;
  std::unique_ptr<GtkMenuView> popup_menu_;
  std::unique_ptr<DbusMenu> dbus_menu_;
  std::unique_ptr<SniItem> sni_;
  std::unique_ptr<XEmbedIcon> xembed_;
  unsigned watch_ = 0;
  Host host_ = Host::none;
};

namespace detail {
// An object-path element for any identifier: letters and digits stay, every other byte becomes
// "_" and two hex digits, so different identifiers never share a path.
[[nodiscard]] std::string path_element(std::string_view id);
}  // namespace detail

}  // namespace zentik::shell::gtk
