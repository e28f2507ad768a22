/*
 * Shows one tray icon through whichever host is at hand and moves it between them. create()
 * exports the item and its D-Bus menu, then watches the bus for the watcher's name. When a watcher
 * appears, watcher_appeared() waits for the menu export and goes on to register_item(); a refused
 * registration, a vanished watcher or a missing bus leads to use_xembed(). Both hosts feed
 * icon_event(), and the setters write to each host that exists, shown or hidden. The callbacks
 * hold a raw pointer to the icon, so tear_down() has to drop whatever holds them.
 */
#include "shell/gtk/tray_icon.hpp"

#include <utility>

#include "shell/app.hpp"
#include "shell/gtk/tray_pixels.hpp"

namespace zentik::shell {

Result<std::shared_ptr<TrayIcon>> detail::make_platform_tray(App& app, TrayIconOptions options) {
  return gtk::GtkTrayIcon::create(app, std::move(options));
}

}  // namespace zentik::shell

namespace zentik::shell::gtk {

namespace detail {

// The identifier "a-b" becomes "a_2db". The underscore is escaped as well, to "_5f", so that it
// cannot be mistaken for the start of an escape. The loop variable is unsigned because a negative
// byte would index outside kHex.
std::string path_element(std::string_view id) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string element;
  for (unsigned char c : id) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (plain) {
      element.push_back(static_cast<char>(c));
    } else {
      element += {'_', kHex[c >> 4], kHex[c & 0xf]};
    }
  }
  return element;
}

}  // namespace detail

namespace {

std::vector<SniProperties::Pixmap> pixmaps_of(const std::optional<Image>& icon) {
  if (!icon) return {};
  return {
      {static_cast<int>(icon->width), static_cast<int>(icon->height), argb32_network_order(*icon)}};
}

}  // namespace

GtkTrayIcon::GtkTrayIcon(App& app, TrayIconOptions options, std::string sni_id)
    : TrayIcon(app, std::move(options)), sni_id_(std::move(sni_id)) {}

GtkTrayIcon::~GtkTrayIcon() {
  tear_down();
}

Result<std::shared_ptr<TrayIcon>> GtkTrayIcon::create(App& app, TrayIconOptions options) {
  // Built before the options are moved into the constructor, which leaves nothing certain in them.
  std::string sni_id = app.config().identifier + "-" + options.id;
  std::shared_ptr<GtkTrayIcon> icon(new GtkTrayIcon(app, std::move(options), std::move(sni_id)));
  const auto& menu = icon->options().menu;
  if (menu) {
    // Made whichever host ends up showing the icon, since both the XEmbed icon and a ContextMenu
    // call open it. The callback holds a plain pointer: a shared one would let the icon own itself
    // through its menu.
    icon->popup_menu_ = std::make_unique<GtkMenuView>(
        menu, [raw = icon.get()](MenuItem& item) { raw->menu_item_clicked(item); });
  }

  GError* raw_error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error);
  GErrorPtr error(raw_error);
  if (bus == nullptr) {
    // No session bus: no StatusNotifierItem host can exist either.
    icon->use_xembed();
    return std::shared_ptr<TrayIcon>(std::move(icon));
  }
  icon->bus_ = adopt(bus);
  // A failed export fails the whole creation; only a missing bus falls back to XEmbed at this
  // stage.
  if (auto exported = icon->export_to(bus); !exported) return std::unexpected(exported.error());

  // The first answer comes from the main loop: the watcher is there, or it is not.
  icon->watch_ = g_bus_watch_name_on_connection(
      bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        static_cast<GtkTrayIcon*>(data)->watcher_appeared();
      },
      [](GDBusConnection*, const gchar*, gpointer data) {
        static_cast<GtkTrayIcon*>(data)->use_xembed();
      },
      icon.get(), nullptr);
  return std::shared_ptr<TrayIcon>(std::move(icon));
}

Result<void> GtkTrayIcon::export_to(GDBusConnection* bus) {
  const std::string element = detail::path_element(id());
  SniProperties properties;
  properties.id = sni_id_;
  // An empty tooltip leaves the title at sni_id_, the same rule that set_tooltip_impl() keeps
  // later.
  properties.title = options().tooltip.empty() ? sni_id_ : options().tooltip;
  properties.tooltip = options().tooltip;
  properties.item_is_menu = options().menu_on_left_click;
  properties.icon = pixmaps_of(options().icon);
  // Not `= "/"`: GCC 12 warns falsely (-Wrestrict) on that assignment at -O3.
  properties.menu_path.assign(1, '/');
  if (options().menu) {
    dbus_menu_ = std::make_unique<DbusMenu>("/MenuBar/" + element, options().menu,
                                            [this](MenuItem& item) { menu_item_clicked(item); });
    properties.menu_path = dbus_menu_->path();
  }

  SniActions actions;
  actions.activate = [this](PhysicalPosition at) {
    icon_event(TrayClick{id(), at, MouseButton::left, MouseButtonState::released});
  };
  actions.secondary_activate = [this](PhysicalPosition at) {
    icon_event(TrayClick{id(), at, MouseButton::middle, MouseButtonState::released});
  };
  actions.context_menu = [this](PhysicalPosition at) {
    icon_event(TrayClick{id(), at, MouseButton::right, MouseButtonState::released});
    // Null when the options carry no menu, and again after tear_down().
    if (popup_menu_) popup_menu_->popup_at(at);
  };
  auto item = SniItem::export_item(bus, "/StatusNotifierItem/" + element, std::move(properties),
                                   std::move(actions));
  if (!item) return std::unexpected(item.error());
  sni_ = std::move(*item);
  return {};
}

void GtkTrayIcon::watcher_appeared() {
  if (!sni_) return;
  if (dbus_menu_) {
    dbus_menu_->when_exported(bus_.get(), [this] { register_item(); });
  } else {
    register_item();
  }
}

// An XEmbed icon already on show stays visible until the watcher accepts the item, so a refusal or
// a slow answer leaves no gap without an icon.
void GtkTrayIcon::register_item() {
  if (!sni_) return;
  sni_->register_with_watcher([this](Result<void> registered) {
    if (!registered) {
      use_xembed();
      return;
    }
    host_ = Host::status_notifier;
    if (xembed_) xembed_->set_visible(false);
  });
}

void GtkTrayIcon::use_xembed() {
  // Made on first need and then kept: later moves only show or hide it, and the setters keep it
  // current while it is hidden.
  if (!xembed_) {
    XEmbedIcon::Handlers handlers;
    handlers.event = [this](const TrayIconEvent& event) { icon_event(event); };
    handlers.open_menu = [this](const GdkEvent* trigger) {
      if (popup_menu_) popup_menu_->popup(trigger);
    };
    xembed_ = std::make_unique<XEmbedIcon>(id(), sni_id_, options().menu_on_left_click,
                                           std::move(handlers));
    xembed_->set_icon(options().icon);
    xembed_->set_tooltip(options().tooltip);
  }
  host_ = Host::xembed;
  xembed_->set_visible(true);
}

Result<void> GtkTrayIcon::set_icon_impl(const std::optional<Image>& icon) {
  if (sni_) sni_->set_icon(pixmaps_of(icon));
  if (xembed_) xembed_->set_icon(icon);
  return {};
}

Result<void> GtkTrayIcon::set_tooltip_impl(const std::string& tooltip) {
  if (sni_) {
    sni_->set_tooltip(tooltip);
    sni_->set_title(tooltip.empty() ? sni_id_ : tooltip);
  }
  if (xembed_) xembed_->set_tooltip(tooltip);
  return {};
}

void GtkTrayIcon::remove_impl() {
  tear_down();
}

// Runs from remove_impl() and again from the destructor, where cleared members leave nothing to
// do. The watch goes first so that no watcher callback starts a host anew. The item goes before
// the D-Bus menu whose path it publishes, and its destructor also cancels a registration still
// under way.
void GtkTrayIcon::tear_down() {
  if (watch_ != 0) g_bus_unwatch_name(std::exchange(watch_, 0));
  sni_.reset();
  dbus_menu_.reset();
  xembed_.reset();
  popup_menu_.reset();
  host_ = Host::none;
}

}  // namespace zentik::shell::gtk
