// The tray menu as a GTK popup menu, for the XEmbed icon and for hosts that ask the item to show
// its menu itself.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <vector>

#include "shell/geometry.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/tray.hpp"

namespace zentik::shell::gtk {

class GtkMenuView {
 public:
  using Clicked = std::function<void(MenuItem& item)>;

  GtkMenuView(const std::shared_ptr<Menu>& menu, Clicked clicked);
  ~GtkMenuView();
  GtkMenuView(const GtkMenuView&) = delete;
  GtkMenuView& operator=(const GtkMenuView&) = delete;

  GtkMenu* menu() const { return GTK_MENU(menu_.get()); }
  // Opens the menu at the pointer, for the button press `trigger`.
  void popup(const GdkEvent* trigger);
  // Opens the menu at a point of the screen, in physical pixels, with no event to go by.
  void popup_at(PhysicalPosition position);

 private:
  struct Entry;
  struct Observer;

  void update(Entry& entry);

  Clicked clicked_;
  GObjectPtr<GtkWidget> menu_;
  std::vector<std::unique_ptr<Entry>> entries_;
  std::shared_ptr<Observer> observer_;
  PhysicalPosition popup_point_;  // logical pixels, for the open popup
};

}  // namespace zentik::shell::gtk
