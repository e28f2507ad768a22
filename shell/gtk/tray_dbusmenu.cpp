/*
 * Mirrors a Menu as dbusmenu nodes under one root and sends activations back to the caller. The
 * constructor makes an entry for each item; afterwards a changed item reaches update() through
 * Observer, and a click reaches clicked_ through the Entry given to the signal. Apart from that,
 * when_exported() starts a loop in which probe() asks over the bus, a timer repeats it while the
 * object is missing, and ready_ then runs. Signals, timer and call all carry raw pointers, so the
 * destructor has to stop the loop and disconnect the handlers.
 */
#include "shell/gtk/tray_dbusmenu.hpp"

#include <utility>

#include "shell/detail/guard.hpp"

namespace zentik::shell::gtk {

namespace detail {

// The text "save_as" becomes "save__as". The reserved size counts the input only, so each
// underscore may make the string grow past it.
std::string dbusmenu_label(const std::string& text) {
  std::string label;
  label.reserve(text.size());
  for (char c : text) {
    if (c == '_') label.push_back('_');
    label.push_back(c);
  }
  return label;
}

}  // namespace detail

// The signal handler keeps the address of an Entry, which is why entries_ holds them by pointer:
// growth of the vector moves the pointers and leaves the entries in place.
struct DbusMenu::Entry {
  DbusMenu* owner = nullptr;
  std::shared_ptr<MenuItem> item;
  GObjectPtr<DbusmenuMenuitem> node;
};

struct DbusMenu::Observer final : MenuItemObserver {
  DbusMenu* owner = nullptr;

  void item_changed(const MenuItem& item) override {
    for (auto& entry : owner->entries_) {
      // Items are matched by address, and the loop runs on after a match, so an item listed twice
      // in the menu has both of its nodes updated.
      if (entry->item.get() == &item) owner->update(*entry);
    }
  }
};

DbusMenu::DbusMenu(std::string path, const std::shared_ptr<Menu>& menu, Clicked clicked)
    : path_(std::move(path)),
      clicked_(std::move(clicked)),
      server_(adopt(dbusmenu_server_new(path_.c_str()))),
      root_(adopt(dbusmenu_menuitem_new())),
      observer_(std::make_shared<Observer>()) {
  observer_->owner = this;
  for (const auto& item : menu->items()) {
    auto entry = std::make_unique<Entry>(Entry{this, item, adopt(dbusmenu_menuitem_new())});
    if (item->kind() == MenuItemKind::separator) {
      dbusmenu_menuitem_property_set(entry->node.get(), DBUSMENU_MENUITEM_PROP_TYPE, "separator");
    } else {
      if (item->kind() == MenuItemKind::check) {
        dbusmenu_menuitem_property_set(entry->node.get(), DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE,
                                       DBUSMENU_MENUITEM_TOGGLE_CHECK);
      }
      update(*entry);
      g_signal_connect(entry->node.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                       G_CALLBACK(+[](DbusmenuMenuitem*, guint, gpointer data) {
                         auto* activated = static_cast<Entry*>(data);
                         // The callback is copied as well as the item: dropping the menu destroys
                         // clicked_, which must not happen to a function that is still running.
                         auto report = activated->owner->clicked_;
                         auto chosen = activated->item;  // the handler may drop the menu
                         shell::detail::guard("tray menu click", [&] { report(*chosen); });
                       }),
                       entry.get());
    }
    dbusmenu_menuitem_child_append(root_.get(), entry->node.get());
    item->observe(observer_);
    entries_.push_back(std::move(entry));
  }
  dbusmenu_server_set_root(server_.get(), root_.get());
}

DbusMenu::~DbusMenu() {
  stop_probing();
  // A node is reference counted and may outlive its Entry, so the handler that points to the Entry
  // has to go first. For a separator nothing matches and nothing is disconnected.
  for (auto& entry : entries_) g_signal_handlers_disconnect_by_data(entry->node.get(), entry.get());
}

void DbusMenu::when_exported(GDBusConnection* bus, std::function<void()> ready) {
  stop_probing();
  bus_ = adopt(G_DBUS_CONNECTION(g_object_ref(bus)));
  ready_ = std::move(ready);
  attempts_ = 0;
  probe();
}

void DbusMenu::stop_probing() {
  // The cancelled call still completes later, with an error that makes its callback return before
  // it touches this object.
  if (probe_) g_cancellable_cancel(probe_.get());
  probe_.reset();
  if (retry_ != 0) g_source_remove(std::exchange(retry_, 0));
}

// Each missing answer raises attempts_, and the fiftieth ends the loop. That makes 50 calls with
// 49 pauses of 20 ms between them, so 980 ms plus the time the calls take.
void DbusMenu::probe() {
  constexpr int kAttempts = 50;
  constexpr unsigned kPauseMs = 20;
  probe_ = adopt(g_cancellable_new());
  g_dbus_connection_call(
      bus_.get(), g_dbus_connection_get_unique_name(bus_.get()), path_.c_str(),
      "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "com.canonical.dbusmenu", "Version"), nullptr, G_DBUS_CALL_FLAGS_NONE,
      -1, probe_.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        GError* raw_error = nullptr;
        GVariant* reply =
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error);
        GErrorPtr error(raw_error);
        if (reply != nullptr) g_variant_unref(reply);
        // Cancelled: the menu is gone or asked again, and `data` may be no more.
        if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
        auto* self = static_cast<DbusMenu*>(data);
        self->probe_.reset();
        // Any answer from the object itself, an error about the property included, means it is
        // there; GDBus answers for a path with nothing on it with "unknown method".
        const bool missing =
            error && (g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
                      g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT));
        if (missing && ++self->attempts_ < kAttempts) {
          self->retry_ = g_timeout_add(
              kPauseMs,
              [](gpointer again) -> gboolean {
                auto* menu = static_cast<DbusMenu*>(again);
                // This source ends with the return below, so its id is forgotten first; otherwise
                // stop_probing() would later remove a source that no longer exists.
                menu->retry_ = 0;
                menu->probe();
                return G_SOURCE_REMOVE;
              },
              self);
          return;
        }
        // The callback moves to a local because it may start a new wait or destroy this object. A
        // moved-from std::function has no specified content, hence the explicit reset that
        // follows.
        auto ready = std::move(self->ready_);
        self->ready_ = nullptr;
        if (ready) shell::detail::guard("tray menu export", [&] { ready(); });
      },
      this);
}

// Writes every property the node mirrors, whichever one changed, so the same code serves the first
// fill and later changes.
void DbusMenu::update(Entry& entry) {
  DbusmenuMenuitem* node = entry.node.get();
  const MenuItem& item = *entry.item;
  dbusmenu_menuitem_property_set(node, DBUSMENU_MENUITEM_PROP_LABEL,
                                 detail::dbusmenu_label(item.text()).c_str());
  dbusmenu_menuitem_property_set_bool(node, DBUSMENU_MENUITEM_PROP_ENABLED, item.is_enabled());
  if (item.kind() == MenuItemKind::check) {
    dbusmenu_menuitem_property_set_int(node, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                       item.is_checked()
                                           ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                           : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
  }
}

}  // namespace zentik::shell::gtk
