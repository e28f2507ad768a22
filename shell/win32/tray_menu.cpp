/*
 * Builds a Win32 popup menu from the portable model: the item at index i becomes the entry at
 * position i, and its command identifier is i + 1. The constructor fills the menu once and puts
 * one shared observer on the items; a later change reaches update, which looks up the item's index
 * again and rewrites that entry. Turning a command back into an item reverses the same arithmetic,
 * so the model's items must keep their order and number while the menu exists.
 */
#include "shell/win32/tray_menu.hpp"

#include <string>

#include "base/utf16_win32.hpp"

namespace zentik::shell::win32 {

namespace {

// Identifiers start at 1: TrackPopupMenu reports 0 for "nothing chosen".
constexpr UINT kFirstCommand = 1;

// A menu shows "&x" as an underlined x; the model's texts are plain.
std::wstring menu_text(const std::string& text) {
  std::wstring escaped;
  for (wchar_t c : utf16::from_utf8(text)) {
    // Doubled, the sign shows as itself: "Save & Quit" is handed over as "Save && Quit".
    if (c == L'&') escaped.push_back(L'&');
    escaped.push_back(c);
  }
  return escaped;
}

UINT state_of(const MenuItem& item) {
  return (item.is_enabled() ? MFS_ENABLED : MFS_DISABLED) |
         (item.is_checked() ? MFS_CHECKED : MFS_UNCHECKED);
}

}  // namespace

// Holds its menu by plain pointer, which stays right because a PopupMenu can be neither copied nor
// moved.
struct PopupMenu::Observer final : MenuItemObserver {
  explicit Observer(PopupMenu* owner) : menu(owner) {}
  void item_changed(const MenuItem& item) override { menu->update(item); }
  PopupMenu* menu;
};

PopupMenu::PopupMenu(std::shared_ptr<Menu> menu)
    : menu_(std::move(menu)),
      handle_(::CreatePopupMenu()),
      observer_(std::make_shared<Observer>(this)) {
  const auto& items = menu_->items();
  for (std::size_t i = 0; i < items.size(); ++i) {
    const MenuItem& item = *items[i];
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    // Declared outside the branch because info.dwTypeData points into it until the insert call has
    // returned.
    std::wstring text;
    if (item.kind() == MenuItemKind::separator) {
      info.fMask = MIIM_FTYPE;
      info.fType = MFT_SEPARATOR;
    } else {
      text = menu_text(item.text());
      info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STRING | MIIM_STATE;
      info.fType = MFT_STRING;
      info.wID = kFirstCommand + static_cast<UINT>(i);
      info.dwTypeData = text.data();
      info.fState = state_of(item);
    }
    ::InsertMenuItemW(handle_, static_cast<UINT>(i), TRUE, &info);
    items[i]->observe(observer_);
  }
}

PopupMenu::~PopupMenu() {
  ::DestroyMenu(handle_);
}

std::shared_ptr<MenuItem> PopupMenu::item_for(UINT command) const {
  const auto& items = menu_->items();
  // The lower bound comes first, as the subtraction is unsigned and 0 - 1 would wrap. With three
  // items, 1 to 3 pass and 4 gives null.
  if (command < kFirstCommand || command - kFirstCommand >= items.size()) return nullptr;
  auto item = items[command - kFirstCommand];
  return item->kind() == MenuItemKind::separator ? nullptr : item;
}

void PopupMenu::update(const MenuItem& item) {
  const auto& items = menu_->items();
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Compared by address, so two items with the same text stay apart.
    if (items[i].get() != &item) continue;
    std::wstring text = menu_text(item.text());
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_STRING | MIIM_STATE;
    info.dwTypeData = text.data();
    info.fState = state_of(item);
    ::SetMenuItemInfoW(handle_, static_cast<UINT>(i), TRUE, &info);
  }
}

void PopupMenu::track(HWND owner, POINT at) const {
  // Without the foreground the menu would not close when the user clicks elsewhere, and
  // without a message after it a second open would close at once (KB135788).
  ::SetForegroundWindow(owner);
  const UINT align = ::GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0 ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
  ::TrackPopupMenuEx(handle_, align | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, at.x, at.y, owner,
                     nullptr);
  ::PostMessageW(owner, WM_NULL, 0, 0);
}

}  // namespace zentik::shell::win32
