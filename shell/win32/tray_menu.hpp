// The tray's menu as a Win32 popup menu, built from the portable model and kept in step with
// every change of its items' texts, check marks and states.
#pragma once

#include <windows.h>

#include <memory>

#include "shell/tray.hpp"

namespace zentik::shell::win32 {

class PopupMenu {
 public:
  explicit PopupMenu(std::shared_ptr<Menu> menu);
  ~PopupMenu();
  PopupMenu(const PopupMenu&) = delete;
  PopupMenu& operator=(const PopupMenu&) = delete;

  HMENU handle() const { return handle_; }
  // The item that the menu's WM_COMMAND identifier `command` stands for, or null.
  std::shared_ptr<MenuItem> item_for(UINT command) const;
  // Opens the menu at `at` (screen pixels) and returns when it closes; a choice reaches
  // `owner` as WM_COMMAND.
  void track(HWND owner, POINT at) const;

 private:
  struct Observer;

  void update(const MenuItem& item);

  std::shared_ptr<Menu> menu_;
  HMENU handle_;
  std::shared_ptr<Observer> observer_;
};

}  // namespace zentik::shell::win32
