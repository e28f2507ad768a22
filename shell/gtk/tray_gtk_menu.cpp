/*
 * Builds a GTK popup menu from a Menu and keeps its widgets in step with the items. A changed item
 * reaches update() through Observer, while a click reaches clicked_ through the widget's
 * "activate" signal and its Entry. Check items emit that signal for marks set in code too, so
 * update() must silence the handler while it writes.
 */
#include "shell/gtk/tray_gtk_menu.hpp"

#include <utility>

#include "shell/detail/guard.hpp"

namespace zentik::shell::gtk {

struct GtkMenuView::Entry {
  GtkMenuView* owner = nullptr;
  std::shared_ptr<MenuItem> item;
  GtkWidget* widget = nullptr;  // owned by the menu
  // Zero for a separator, which gets no handler; the destructor tests for that.
  gulong activate = 0;
};

struct GtkMenuView::Observer final : MenuItemObserver {
  GtkMenuView* owner = nullptr;

  void item_changed(const MenuItem& item) override {
    for (auto& entry : owner->entries_) {
      if (entry->item.get() == &item) owner->update(*entry);
    }
  }
};

GtkMenuView::GtkMenuView(const std::shared_ptr<Menu>& menu, Clicked clicked)
    : clicked_(std::move(clicked)),
      menu_(retain(gtk_menu_new())),
      observer_(std::make_shared<Observer>()) {
  observer_->owner = this;
  for (const auto& item : menu->items()) {
    auto entry = std::make_unique<Entry>(Entry{this, item, nullptr, 0});
    switch (item->kind()) {
      case MenuItemKind::separator:
        entry->widget = gtk_separator_menu_item_new();
        break;
      case MenuItemKind::check:
        entry->widget = gtk_check_menu_item_new_with_label(item->text().c_str());
        break;
      case MenuItemKind::plain:
        entry->widget = gtk_menu_item_new_with_label(item->text().c_str());
        break;
    }
    if (item->kind() != MenuItemKind::separator) {
      // Connected before update() runs, because update() blocks the handler of a check item by
      // this id.
      entry->activate =
          g_signal_connect(entry->widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                             auto* activated = static_cast<Entry*>(data);
                             // Copied so that the function being run survives if its own work
                             // destroys the view and clicked_ with it.
                             auto report = activated->owner->clicked_;
                             auto chosen = activated->item;  // the handler may drop the menu
                             shell::detail::guard("tray menu click", [&] { report(*chosen); });
                           }),
                           entry.get());
      update(*entry);
      item->observe(observer_);
    }
    gtk_widget_show(entry->widget);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_.get()), entry->widget);
    entries_.push_back(std::move(entry));
  }
}

GtkMenuView::~GtkMenuView() {
  for (auto& entry : entries_) {
    // The widgets still exist here, as the menu that owns them is destroyed only after the loop.
    // Once disconnected, they cannot call back with an Entry that is about to be freed.
    if (entry->activate != 0) g_signal_handler_disconnect(entry->widget, entry->activate);
  }
  gtk_widget_destroy(menu_.get());
}

void GtkMenuView::update(Entry& entry) {
  const MenuItem& item = *entry.item;
  gtk_menu_item_set_label(GTK_MENU_ITEM(entry.widget), item.text().c_str());
  gtk_widget_set_sensitive(entry.widget, item.is_enabled());
  if (item.kind() == MenuItemKind::check) {
    // Setting the mark activates the item, which is no choice of the user's.
    g_signal_handler_block(entry.widget, entry.activate);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(entry.widget), item.is_checked());
    g_signal_handler_unblock(entry.widget, entry.activate);
  }
}

void GtkMenuView::popup(const GdkEvent* trigger) {
  gtk_menu_popup_at_pointer(menu(), trigger);
}

// GTK places menus in logical pixels, so the point is divided by the scale: at scale 2, (300, 40)
// becomes (150, 20). Without a screen the scale counts as 1. The result is kept in a member
// because GTK may ask the position function again after this method has returned.
void GtkMenuView::popup_at(PhysicalPosition position) {
  GdkScreen* screen = gdk_screen_get_default();
  const gint scale =
      screen != nullptr ? gdk_window_get_scale_factor(gdk_screen_get_root_window(screen)) : 1;
  popup_point_ = {position.x / scale, position.y / scale};
  // With no event and no window of ours under the pointer there is nothing newer to anchor the
  // menu to than a screen position.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_menu_popup(
      menu(), nullptr, nullptr,
      [](GtkMenu*, gint* x, gint* y, gboolean* push_in, gpointer data) {
        const auto& at = static_cast<GtkMenuView*>(data)->popup_point_;
        *x = at.x;
        *y = at.y;
        *push_in = TRUE;
      },
      this, 0, gtk_get_current_event_time());
  G_GNUC_END_IGNORE_DEPRECATIONS
}

}  // namespace zentik::shell::gtk
