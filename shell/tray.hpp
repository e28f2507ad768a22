// A tray icon in the desktop's notification area, with a tooltip and a menu of plain items,
// check items and separators. The menu is a portable model: each backend shows it with the
// platform's own means and keeps what it shows in step with every change of text, mark or state.
//
// Everything here is made and used on the main thread, the thread that built the application.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "shell/geometry.hpp"
#include "shell/image.hpp"

namespace zentik::shell {

class App;
class MenuItem;

enum class MenuItemKind { plain, check, separator };

// Told of every change of an item it watches, on the main thread. Backends implement it.
class MenuItemObserver {
 public:
  virtual void item_changed(const MenuItem& item) = 0;

 protected:
  ~MenuItemObserver() = default;
};

class MenuItem {
 public:
  // Items are made on the main thread; `id` names the item in menu events.
  [[nodiscard]] static Result<std::shared_ptr<MenuItem>> plain(App& app, std::string id,
                                                               std::string text,
                                                               bool enabled = true);
  [[nodiscard]] static Result<std::shared_ptr<MenuItem>> check(App& app, std::string id,
                                                               std::string text, bool enabled,
                                                               bool checked);
  [[nodiscard]] static Result<std::shared_ptr<MenuItem>> separator(App& app);

  MenuItem(const MenuItem&) = delete;
  MenuItem& operator=(const MenuItem&) = delete;

  MenuItemKind kind() const { return kind_; }
  const std::string& id() const { return id_; }  // empty for a separator
  // What the item shows now. Main thread.
  const std::string& text() const { return text_; }
  bool is_enabled() const { return enabled_; }
  bool is_checked() const { return checked_; }  // always false but for check items

  // Main thread, at any time; whatever shows the item follows at once.
  [[nodiscard]] Result<void> set_text(std::string text);
  [[nodiscard]] Result<void> set_enabled(bool enabled);
  // Check items only.
  [[nodiscard]] Result<void> set_checked(bool checked);

  // For backends: `observer` hears of every later change while it lives.
  void observe(std::weak_ptr<MenuItemObserver> observer);

 private:
  MenuItem(MenuItemKind kind, std::string id, std::string text, bool enabled, bool checked);
  [[nodiscard]] Result<void> usable() const;
  void changed();

  MenuItemKind kind_;
  std::string id_;
  std::string text_;
  bool enabled_;
  bool checked_;
  std::thread::id owner_;
  std::vector<std::weak_ptr<MenuItemObserver>> observers_;
};

class Menu {
 public:
  // The items top to bottom. Plain and check items need an identifier, unique in the menu.
  [[nodiscard]] static Result<std::shared_ptr<Menu>> create(
      App& app, std::vector<std::shared_ptr<MenuItem>> items);

  const std::vector<std::shared_ptr<MenuItem>>& items() const { return items_; }
  std::shared_ptr<MenuItem> find(std::string_view id) const;

 private:
  explicit Menu(std::vector<std::shared_ptr<MenuItem>> items) : items_(std::move(items)) {}

  std::vector<std::shared_ptr<MenuItem>> items_;
};

enum class MouseButton { left, right, middle };
enum class MouseButtonState { pressed, released };

// Events on the icon. Positions are the pointer's, in physical pixels of the screen; (0, 0)
// where the host does not tell. `id` is the icon's identifier.
struct TrayClick {
  std::string id;
  PhysicalPosition position;
  MouseButton button = MouseButton::left;
  MouseButtonState button_state = MouseButtonState::released;
};
struct TrayDoubleClick {
  std::string id;
  PhysicalPosition position;
  MouseButton button = MouseButton::left;
};
struct TrayEnter {
  std::string id;
  PhysicalPosition position;
};
struct TrayMove {
  std::string id;
  PhysicalPosition position;
};
struct TrayLeave {
  std::string id;
  PhysicalPosition position;
};
using TrayIconEvent = std::variant<TrayClick, TrayDoubleClick, TrayEnter, TrayMove, TrayLeave>;

// Called on the main thread. A choice of a check item has already turned its mark over.
using MenuEventHandler = std::function<void(App& app, const std::string& item_id)>;
using TrayIconEventHandler = std::function<void(App& app, const TrayIconEvent& event)>;

struct TrayIconOptions {
  std::string id;
  std::optional<Image> icon;  // none: the host shows an empty place
  std::string tooltip;
  std::shared_ptr<Menu> menu;  // none: no menu
  // Whether a left click opens the menu too; a right click always does.
  bool menu_on_left_click = true;
  MenuEventHandler on_menu_event;
  TrayIconEventHandler on_icon_event;
};

class TrayIcon {
 public:
  // Shows a new icon; it stays while the application lives or until `remove`. Main thread;
  // identifiers are unique in the application.
  [[nodiscard]] static Result<std::shared_ptr<TrayIcon>> create(App& app, TrayIconOptions options);

  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;
  virtual ~TrayIcon();

  const std::string& id() const { return options_.id; }
  const std::shared_ptr<Menu>& menu() const { return options_.menu; }

  [[nodiscard]] Result<void> set_icon(std::optional<Image> icon);
  [[nodiscard]] Result<void> set_tooltip(std::string tooltip);
  // Takes the icon away for good; its handlers are not called any more.
  void remove();

 protected:
  TrayIcon(App& app, TrayIconOptions options);

  const TrayIconOptions& options() const { return options_; }
  // The backend reports here, on the main thread. A click on a check item turns its mark over
  // first, as a click on such an item does everywhere.
  void menu_item_clicked(MenuItem& item);
  void icon_event(const TrayIconEvent& event);

  virtual Result<void> set_icon_impl(const std::optional<Image>& icon) = 0;
  virtual Result<void> set_tooltip_impl(const std::string& tooltip) = 0;
  // Takes the icon off the screen and lets go of every native object.
  virtual void remove_impl() = 0;

 private:
  friend struct TrayRegistry;

  [[nodiscard]] Result<void> usable() const;

  App* app_;  // null once removed
  TrayIconOptions options_;
  std::thread::id owner_;
};

namespace detail {

// Checks that an icon's pixels fill its size.
[[nodiscard]] Result<void> check_image(const Image& image);

// Defined by the backend CMake picks for the platform; the options are checked already.
[[nodiscard]] Result<std::shared_ptr<TrayIcon>> make_platform_tray(App& app,
                                                                   TrayIconOptions options);

}  // namespace detail

}  // namespace zentik::shell
