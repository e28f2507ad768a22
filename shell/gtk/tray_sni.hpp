// The tray icon as a StatusNotifierItem: the object a notification-area host reads over D-Bus
// (org.kde.StatusNotifierItem), registered with the session's StatusNotifierWatcher.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "shell/geometry.hpp"
#include "shell/gtk/gobject_ptr.hpp"

namespace zentik::shell::gtk {

inline constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// What the host may ask of the item; each is called on the main thread.
struct SniActions {
  std::function<void(PhysicalPosition)> activate;            // primary (left) click
  std::function<void(PhysicalPosition)> secondary_activate;  // middle click
  std::function<void(PhysicalPosition)> context_menu;        // a host without menu support
};

struct SniProperties {
  std::string id;
  std::string title;
  std::string tooltip;
  std::string menu_path;  // "/" when there is no menu
  bool item_is_menu = false;
  // Each pixmap: width, height, ARGB32 in network byte order. Empty: no icon.
  struct Pixmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> argb;
  };
  std::vector<Pixmap> icon;
};

class SniItem {
 public:
  // Exports the item at `path` on `connection`. Nothing is registered yet.
  [[nodiscard]] static Result<std::unique_ptr<SniItem>> export_item(GDBusConnection* connection,
                                                                    std::string path,
                                                                    SniProperties properties,
                                                                    SniActions actions);
  ~SniItem();
  SniItem(const SniItem&) = delete;
  SniItem& operator=(const SniItem&) = delete;

  const std::string& path() const { return path_; }

  // Asks the watcher that owns its name now to show the item; `done` hears whether it agreed.
  // A request still running is dropped first.
  void register_with_watcher(std::function<void(Result<void>)> done);

  // Each change tells the host with the matching signal.
  void set_icon(std::vector<SniProperties::Pixmap> icon);
  void set_tooltip(std::string tooltip);
  void set_title(std::string title);

 private:
  struct Binding;

  SniItem(GDBusConnection* connection, std::string path, SniProperties properties,
          SniActions actions);
  void emit(const char* signal);
  GVariant* property(const char* name) const;

  GObjectPtr<GDBusConnection> connection_;
  std::string path_;
  SniProperties properties_;
  SniActions actions_;
  Binding* binding_ = nullptr;  // owned by the registration, which may outlive us
  unsigned registration_ = 0;
  GObjectPtr<GCancellable> pending_;
};

}  // namespace zentik::shell::gtk
