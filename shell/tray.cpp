/*
 * Holds the platform-neutral side of the tray: menu items, menus and icons, made by factories that
 * check their input and the thread first. A changed item tells its observers; a changed icon goes
 * to the platform's `_impl` method first and is recorded only if that succeeds. Clicks travel the
 * other way, through `menu_item_clicked` and `icon_event` to the application's handlers. A
 * registry kept in the application's state shares ownership of the icons and removes them when it
 * goes.
 */
#include "shell/tray.hpp"

#include <algorithm>
#include <utility>

#include "shell/app.hpp"
#include "shell/detail/guard.hpp"

namespace zentik::shell {

namespace {

// `what` begins the message, so it must be a plural: "menus" gives "menus are made on the main
// thread".
Result<void> on_main_thread(App& app, const char* what) {
  if (!app.is_main_thread()) return fail(std::string(what) + " are made on the main thread");
  return {};
}

}  // namespace

// --- menu items ---

MenuItem::MenuItem(MenuItemKind kind, std::string id, std::string text, bool enabled, bool checked)
    : kind_(kind),
      id_(std::move(id)),
      text_(std::move(text)),
      enabled_(enabled),
      checked_(checked),
      owner_(std::this_thread::get_id()) {}

Result<std::shared_ptr<MenuItem>> MenuItem::plain(App& app, std::string id, std::string text,
                                                  bool enabled) {
  if (auto ok = on_main_thread(app, "menu items"); !ok) return std::unexpected(ok.error());
  // The menu handler is given nothing but the identifier, so an item without one could not be told
  // apart.
  if (id.empty()) return fail("a menu item needs an identifier");
  return std::shared_ptr<MenuItem>(
      new MenuItem(MenuItemKind::plain, std::move(id), std::move(text), enabled, false));
}

Result<std::shared_ptr<MenuItem>> MenuItem::check(App& app, std::string id, std::string text,
                                                  bool enabled, bool checked) {
  if (auto ok = on_main_thread(app, "menu items"); !ok) return std::unexpected(ok.error());
  if (id.empty()) return fail("a menu item needs an identifier");
  return std::shared_ptr<MenuItem>(
      new MenuItem(MenuItemKind::check, std::move(id), std::move(text), enabled, checked));
}

// Separators have an empty identifier, which is why `Menu::create` and `Menu::find` pass over
// them.
Result<std::shared_ptr<MenuItem>> MenuItem::separator(App& app) {
  if (auto ok = on_main_thread(app, "menu items"); !ok) return std::unexpected(ok.error());
  return std::shared_ptr<MenuItem>(new MenuItem(MenuItemKind::separator, {}, {}, true, false));
}

// Compares with the thread that made the item. Its fields have no lock, so the setters rely on
// this check.
Result<void> MenuItem::usable() const {
  if (std::this_thread::get_id() != owner_) {
    return fail("menu item `" + id_ + "` can only be changed on the main thread");
  }
  return {};
}

Result<void> MenuItem::set_text(std::string text) {
  if (auto ok = usable(); !ok) return ok;
  if (kind_ == MenuItemKind::separator) return fail("a separator has no text");
  // An unchanged value ends here without a notice, so an observer that sets the same text again
  // starts no loop.
  if (text == text_) return {};
  text_ = std::move(text);
  changed();
  return {};
}

Result<void> MenuItem::set_enabled(bool enabled) {
  if (auto ok = usable(); !ok) return ok;
  if (enabled == enabled_) return {};
  enabled_ = enabled;
  changed();
  return {};
}

Result<void> MenuItem::set_checked(bool checked) {
  if (auto ok = usable(); !ok) return ok;
  if (kind_ != MenuItemKind::check) return fail("menu item `" + id_ + "` has no check mark");
  if (checked == checked_) return {};
  checked_ = checked;
  changed();
  return {};
}

// Dead observers are swept out only here; until then `changed` skips them. An observer added twice
// is told twice.
void MenuItem::observe(std::weak_ptr<MenuItemObserver> observer) {
  std::erase_if(observers_, [](const auto& weak) { return weak.expired(); });
  observers_.push_back(std::move(observer));
}

void MenuItem::changed() {
  // An observer may add observers; tell the ones present when the change happened.
  auto observers = observers_;
  for (auto& weak : observers) {
    // Locking keeps the observer alive for the whole call, even if the call drops its last other
    // owner.
    if (auto observer = weak.lock()) {
      detail::guard("menu item observer", [&] { observer->item_changed(*this); });
    }
  }
}

// --- menus ---

Result<std::shared_ptr<Menu>> Menu::create(App& app, std::vector<std::shared_ptr<MenuItem>> items) {
  if (auto ok = on_main_thread(app, "menus"); !ok) return std::unexpected(ok.error());
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i]) return fail("a menu cannot hold an empty item");
    if (items[i]->kind() == MenuItemKind::separator) continue;
    // Entries before `i` have already passed the null check. A separator among them cannot match,
    // since the other kinds refuse an empty identifier.
    for (std::size_t j = 0; j < i; ++j) {
      if (items[j]->id() == items[i]->id()) {
        return fail("two menu items share the identifier `" + items[i]->id() + "`");
      }
    }
  }
  return std::shared_ptr<Menu>(new Menu(std::move(items)));
}

std::shared_ptr<MenuItem> Menu::find(std::string_view id) const {
  for (const auto& item : items_) {
    if (item->kind() != MenuItemKind::separator && item->id() == id) return item;
  }
  return nullptr;
}

// --- tray icons ---

// The application's icons: they live as long as the application, and go with it.
struct TrayRegistry {
  // The shared reference keeps an icon alive after the caller has dropped its own.
  std::vector<std::shared_ptr<TrayIcon>> icons;

  TrayRegistry() = default;
  TrayRegistry(const TrayRegistry&) = delete;
  TrayRegistry& operator=(const TrayRegistry&) = delete;
  // Callers may still hold icons at this point; removing them clears their pointer to the
  // application. `remove` does nothing on another thread, so the registry must end on the thread
  // that made the icons.
  ~TrayRegistry() {
    for (auto& icon : icons) icon->remove();
  }

  // Makes the registry on first use, so an application without tray icons never holds one.
  static TrayRegistry& of(App& app) {
    if (auto* registry = app.try_state<TrayRegistry>()) return *registry;
    app.manage(std::make_shared<TrayRegistry>());
    return app.state<TrayRegistry>();
  }
};

namespace detail {

Result<void> check_image(const Image& image) {
  if (image.width == 0 || image.height == 0) return fail("an icon needs a width and a height");
  // Hosts and GDK count pixels in `int`; no notification area shows anything near this size.
  constexpr std::uint32_t kMaxSide = 4096;
  if (image.width > kMaxSide || image.height > kMaxSide) {
    return fail("an icon may be at most " + std::to_string(kMaxSide) + " pixels wide and high");
  }
  // The pixels must be tightly packed, four bytes each: a 32 x 32 icon needs exactly 4096 bytes.
  // With both sides capped above, the product stays at or below 67,108,864 and cannot overflow.
  if (image.rgba.size() != std::size_t{image.width} * image.height * 4) {
    return fail("the icon's pixels do not fill " + std::to_string(image.width) + " x " +
                std::to_string(image.height));
  }
  return {};
}

}  // namespace detail

// A non-null `app_` marks the icon as live; `remove` clears it for good.
TrayIcon::TrayIcon(App& app, TrayIconOptions options)
    : app_(&app), options_(std::move(options)), owner_(std::this_thread::get_id()) {}

TrayIcon::~TrayIcon() = default;

Result<std::shared_ptr<TrayIcon>> TrayIcon::create(App& app, TrayIconOptions options) {
  if (auto ok = on_main_thread(app, "tray icons"); !ok) return std::unexpected(ok.error());
  if (options.id.empty()) return fail("a tray icon needs an identifier");
  if (options.icon) {
    if (auto ok = detail::check_image(*options.icon); !ok) return std::unexpected(ok.error());
  }
  auto& registry = TrayRegistry::of(app);
  // Removed icons stay in the registry until the next `create`. They are swept before the
  // comparison so that their identifiers can be used again.
  std::erase_if(registry.icons, [](const auto& icon) { return icon->app_ == nullptr; });
  for (const auto& icon : registry.icons) {
    if (icon->id() == options.id) {
      return fail("a tray icon with the identifier `" + options.id + "` already exists");
    }
  }
  auto icon = detail::make_platform_tray(app, std::move(options));
  // A failed platform icon is returned as the error and never registered, so its identifier stays
  // free.
  if (!icon) return icon;
  registry.icons.push_back(*icon);
  return icon;
}

Result<void> TrayIcon::usable() const {
  // The thread is checked first, because `app_` may be read only on the thread that changes it.
  if (std::this_thread::get_id() != owner_) {
    return fail("tray icon `" + options_.id + "` can only be used on the main thread");
  }
  if (app_ == nullptr) return fail("tray icon `" + options_.id + "` is removed");
  return {};
}

Result<void> TrayIcon::set_icon(std::optional<Image> icon) {
  if (auto ok = usable(); !ok) return ok;
  if (icon) {
    if (auto ok = detail::check_image(*icon); !ok) return ok;
  }
  // The platform goes first: if it fails, `options_` still describes the icon being shown. An
  // absent icon skips the check and is passed on as it is.
  if (auto set = set_icon_impl(icon); !set) return set;
  options_.icon = std::move(icon);
  return {};
}

Result<void> TrayIcon::set_tooltip(std::string tooltip) {
  if (auto ok = usable(); !ok) return ok;
  if (auto set = set_tooltip_impl(tooltip); !set) return set;
  options_.tooltip = std::move(tooltip);
  return {};
}

void TrayIcon::remove() {
  if (app_ == nullptr || std::this_thread::get_id() != owner_) return;
  // Clearing `app_` before the platform teardown makes any event raised during it a no-op, and a
  // nested `remove` returns at once.
  app_ = nullptr;
  remove_impl();
}

void TrayIcon::menu_item_clicked(MenuItem& item) {
  if (app_ == nullptr || item.kind() == MenuItemKind::separator) return;
  // The mark flips before the handler runs, so an unchecked item already reads as checked there,
  // and its observers have been told.
  if (item.kind() == MenuItemKind::check) (void)item.set_checked(!item.is_checked());
  if (options_.on_menu_event) {
    // The handler may remove the icon; it keeps its own copy of the identifier.
    const std::string id = item.id();
    App& app = *app_;
    auto handler = options_.on_menu_event;
    detail::guard("tray menu handler", [&] { handler(app, id); });
  }
}

void TrayIcon::icon_event(const TrayIconEvent& event) {
  if (app_ == nullptr || !options_.on_icon_event) return;
  App& app = *app_;
  // The handler may remove the icon or replace what it holds, so the call runs on a copy and does
  // not go through `options_`.
  auto handler = options_.on_icon_event;
  detail::guard("tray icon handler", [&] { handler(app, event); });
}

}  // namespace zentik::shell
