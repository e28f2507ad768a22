// The tray menu over D-Bus (com.canonical.dbusmenu, served by libdbusmenu-glib), which a
// StatusNotifierItem host reads to show the menu itself.
#pragma once

#include <gio/gio.h>
#include <libdbusmenu-glib/server.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/tray.hpp"

namespace zentik::shell::gtk {

class DbusMenu {
 public:
  using Clicked = std::function<void(MenuItem& item)>;

  // Serves `menu` at `path` on the session bus, kept in step with every change of its items.
  DbusMenu(std::string path, const std::shared_ptr<Menu>& menu, Clicked clicked);
  ~DbusMenu();
  DbusMenu(const DbusMenu&) = delete;
  DbusMenu& operator=(const DbusMenu&) = delete;

  const std::string& path() const { return path_; }

  // Calls `ready` once the menu answers on `bus` as a host would ask it. libdbusmenu exports
  // the menu only when its own request for the bus comes back, which may be after the item is
  // registered; a host that reads the layout before then would find no menu at all. Gives up
  // waiting, and calls `ready` all the same, after about a second. A later call replaces an
  // earlier one that has not finished.
  void when_exported(GDBusConnection* bus, std::function<void()> ready);

 private:
  struct Entry;
  struct Observer;

  void update(Entry& entry);
  void probe();
  void stop_probing();

  std::string path_;
  Clicked clicked_;
  GObjectPtr<DbusmenuServer> server_;
  GObjectPtr<DbusmenuMenuitem> root_;
  std::vector<std::unique_ptr<Entry>> entries_;
  std::shared_ptr<Observer> observer_;

  GObjectPtr<GDBusConnection> bus_;
  std::function<void()> ready_;
  GObjectPtr<GCancellable> probe_;
  unsigned retry_ = 0;
  int attempts_ = 0;
};

namespace detail {
// dbusmenu labels mark a mnemonic with "_"; a literal underscore is written twice.
[[nodiscard]] std::string dbusmenu_label(const std::string& text);
}  // namespace detail

}  // namespace zentik::shell::gtk
