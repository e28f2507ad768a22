// The notice through the desktop's notification service (org.freedesktop.Notifications on the
// session bus). The service says which notice was clicked by its id, so the ids of the notices
// still shown are kept with their files.
#include <gio/gio.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "base/log.hpp"
#include "bridge/context.hpp"
#include "src/lib/download_notice.hpp"

namespace zentik::app {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kShowAction = "show";

// Follows a notice from download to click: `announce` sends it, `on_notified` files the id the
// service gave it, and `on_signal` uses that id to find the file again. The object must be owned
// by a shared_ptr, because `announce` calls `weak_from_this`.
class Notices : public std::enable_shared_from_this<Notices> {
 public:
  explicit Notices(desktop::SystemOpener& opener) : opener_(opener) {}
  ~Notices() {
    // Without a connection nothing was subscribed. Otherwise the subscriptions go first, while the
    // connection is still held, since their callbacks carry a bare `this`.
    if (bus_ == nullptr) return;
    for (const guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_, id);
    g_object_unref(bus_);
  }
  Notices(const Notices&) = delete;
  Notices& operator=(const Notices&) = delete;

  void announce(const std::filesystem::path& file) {
    if (!connect()) return;
    const DownloadNoticeTexts& texts = download_notice_texts(tray_language());
    // The texts are string views, which promise no terminating zero; the GLib calls below need C
    // strings.
    const std::string summary(texts.saved);
    const std::string show(texts.show);
    const std::string body = file.filename().string();

    // The service takes actions as a flat list of id and label pairs, so the English list is
    // "default", "Download complete", "show", "Show in folder".
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // "default" is the click on the notice itself.
    for (const char* action : {"default", summary.c_str(), kShowAction, show.c_str()}) {
      g_variant_builder_add(&actions, "s", action);
    }
    // The `desktop-entry` hint lets the service tie the notice to the program's desktop file.
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    const std::string package(bridge::kPackageName);
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(package.c_str()));
    // The reply may come after this object is gone, so the call carries a weak reference and its
    // own copy of the path. `on_notified` takes ownership of it.
    auto* pending = new Pending{weak_from_this(), file};
    // The id 0 asks for a new notice instead of replacing one, and the -1 in the arguments leaves
    // the expiry to the service. Building the arguments uses up both builders, so neither is
    // cleared here.
    g_dbus_connection_call(bus_, kService, kPath, kService, "Notify",
                           g_variant_new("(susssasa{sv}i)", "Zentik", 0u, package.c_str(),
                                         summary.c_str(), body.c_str(), &actions, &hints, -1),
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_notified,
                           pending);
  }

 private:
  struct Pending {
    std::weak_ptr<Notices> notices;
    std::filesystem::path file;
  };

  // Connects at the first download and then reuses the connection. After a failure `bus_` stays
  // null, so that notice is dropped and the next download tries again.
  bool connect() {
    if (bus_ != nullptr) return true;
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus_ == nullptr) {
      log::write_line(std::string("could not tell of a download: ") + error->message);
      g_error_free(error);
      return false;
    }
    for (const char* signal : {"ActionInvoked", "NotificationClosed"}) {
      subscriptions_.push_back(
          g_dbus_connection_signal_subscribe(bus_, kService, kService, signal, kPath, nullptr,
                                             G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr));
    }
    return true;
  }

  static void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
    // Frees the request on every path, the failed call included.
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply == nullptr) {
      log::write_line(std::string("could not tell of a download: ") + error->message);
      g_error_free(error);
      return;
    }
    std::uint32_t id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    // If the object is gone, the id is dropped. Until this line has run, a click on the notice
    // finds no file.
    if (auto notices = pending->notices.lock()) notices->shown_[id] = std::move(pending->file);
  }

  // Subscribed with `this`: the subscriptions end in the destructor, on the main thread, where
  // the signals are delivered.
  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* signal, GVariant* parameters, gpointer data) {
    auto* self = static_cast<Notices*>(data);
    std::uint32_t id = 0;
    if (std::string_view(signal) == "NotificationClosed") {
      std::uint32_t reason = 0;
      g_variant_get(parameters, "(uu)", &id, &reason);
      // A closed notice can't be clicked any more; erasing it keeps the map to the notices still
      // shown.
      self->shown_.erase(id);
      return;
    }
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    const auto found = self->shown_.find(id);
    // An id that isn't in the map belongs to no notice kept here, so the signal is ignored. For a
    // known one, "default" and "show" lead to the same step, which is why the action isn't
    // compared.
    if (found == self->shown_.end()) return;
    // A copy, so the path doesn't depend on the map entry during the calls below.
    const std::filesystem::path file = found->second;
    const std::filesystem::path files[] = {file};
    if (auto shown = self->opener_.reveal_items(files); !shown) {
      // A desktop without a file manager that selects files still opens the folder.
      if (auto opened = self->opener_.open_path(file.parent_path().string()); !opened) {
        log::write_line("could not open " + file.parent_path().string() + ": " +
                        opened.error().message);
      }
    }
  }

  desktop::SystemOpener& opener_;
  GDBusConnection* bus_ = nullptr;
  std::vector<guint> subscriptions_;
  // Notice id to saved file; an entry is added by the service's reply and removed by its closing
  // signal.
  std::map<std::uint32_t, std::filesystem::path> shown_;
};

}  // namespace

const DownloadNoticeTexts& download_notice_texts(TrayLanguage language) {
  // Static, because the caller gets a reference and the views point at literals.
  static const DownloadNoticeTexts kEnglish{"Download complete", "Show in folder"};
  static const DownloadNoticeTexts kThai{"ดาวน์โหลดเสร็จแล้ว", "แสดงในโฟลเดอร์"};
  static const DownloadNoticeTexts kJapanese{"ダウンロードが完了しました", "フォルダーに表示"};
  return in_language(language, kEnglish, kThai, kJapanese);
}

shell::DownloadHandler download_notice(desktop::SystemOpener& opener) {
  // The returned handler shares ownership, so the connection and the subscriptions last as long as
  // some copy of the handler does.
  auto notices = std::make_shared<Notices>(opener);
  return [notices](shell::App&, const std::filesystem::path& file) { notices->announce(file); };
}

}  // namespace zentik::app
