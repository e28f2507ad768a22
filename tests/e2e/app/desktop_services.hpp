// The desktop's notification service and file manager for the program's real-window tests: a
// small D-Bus service of the test's own on the test's session bus (org.freedesktop.Notifications
// and org.freedesktop.FileManager1), which records what the program asks of them and clicks
// notices the way a notification daemon does.
#pragma once

#include <gio/gio.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zentik::e2e::app {

// GDBus checks incoming calls against this XML before on_call runs, so its argument types must
// match the g_variant_get format strings there. The order of the interfaces matters as well: serve
// takes Notifications as interfaces[0] and FileManager1 as interfaces[1].
inline constexpr const char* kDesktopServicesIntrospection = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" direction="in"/><arg type="s" direction="in"/>
    </method>
  </interface>
</node>)";

struct Notice {
  std::uint32_t id = 0;
  std::string app_name;
  std::string summary;
  std::string body;
  // Kept flat as received. The notification protocol alternates keys and labels, so {"default",
  // "Open"} is one action, not two.
  std::vector<std::string> actions;
};

// org.freedesktop.Notifications and org.freedesktop.FileManager1, served on a thread of their
// own so that the test's waits need not pump a main loop.
class DesktopServices {
 public:
  DesktopServices() {
    // Started in the body, not the initialiser list: thread_ is declared first, and serve needs
    // the mutex and flags declared after it.
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    // Waits for the outcome of the setup, good or bad, so ready() is final once the constructor
    // returns. The predicate covers a notify that comes before the wait.
    changed_.wait(lock, [this] { return started_; });
  }
  ~DesktopServices() {
    if (loop_ != nullptr) g_main_loop_quit(loop_);
    // serve uses the members until it returns, so the join has to come before they are destroyed.
    thread_.join();
  }

  bool ready() {
    std::scoped_lock lock(mutex_);
    return ready_;
  }
  std::vector<Notice> notices() {
    // Returns a copy made under the lock, since on_call may append from the service thread at any
    // moment.
    std::scoped_lock lock(mutex_);
    return notices_;
  }
  // One inner list for each ShowItems call, in order of arrival.
  std::vector<std::vector<std::string>> shown_items() {
    std::scoped_lock lock(mutex_);
    return shown_items_;
  }
  // What a click on the notice does: the service tells its owner which action was chosen.
  void click(std::uint32_t id) {
    // The null destination makes this a broadcast, which the bus passes to whoever subscribed to
    // the signal. The id is sent as given, without a lookup in notices_.
    g_dbus_connection_emit_signal(bus_, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "ActionInvoked",
                                  g_variant_new("(us)", id, "default"), nullptr);
    // Emitting only queues the message; the flush blocks until it has been written out.
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

 private:
  void serve() {
    GMainContext* context = g_main_context_new();
    // Must precede the registrations: GDBus delivers an object's calls in the context that was the
    // thread's default when it was registered.
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    bool ok = false;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (address != nullptr) {
      // A private connection, not the process-wide one that g_bus_get_sync shares. The MESSAGE_BUS
      // flag makes GDBus send the Hello that a bus expects first.
      bus_ = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      g_free(address);
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kDesktopServicesIntrospection, nullptr);
    if (bus_ != nullptr && node != nullptr) {
      static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
      // The && chain stops at the first failure and claims the names last, so both objects already
      // answer when a caller can find them by name.
      ok = g_dbus_connection_register_object(bus_, "/org/freedesktop/Notifications",
                                             node->interfaces[0], &vtable, this, nullptr,
                                             nullptr) != 0 &&
           g_dbus_connection_register_object(bus_, "/org/freedesktop/FileManager1",
                                             node->interfaces[1], &vtable, this, nullptr,
                                             nullptr) != 0 &&
           own("org.freedesktop.Notifications") && own("org.freedesktop.FileManager1");
    }
    {
      std::scoped_lock lock(mutex_);
      ready_ = ok;
      started_ = true;
    }
    changed_.notify_all();
    // on_call runs from inside this loop, on this thread.
    if (ok) g_main_loop_run(loop_);
    if (node != nullptr) g_dbus_node_info_unref(node);
    if (bus_ != nullptr) g_object_unref(bus_);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  // Works before the loop runs, because GDBus does its input and output on a worker thread of its
  // own. With DO_NOT_QUEUE, a name held by another connection gives result 3, hence false.
  bool own(const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", name, 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply == nullptr) return false;
    std::uint32_t result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    return result == 1;  // the primary owner
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer data) {
    auto* self = static_cast<DesktopServices*>(data);
    const std::string name(method);
    if (name == "GetCapabilities") {
      const char* capabilities[] = {"actions", "body", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
      return;
    }
    // Taken after GetCapabilities, which touches no shared state, and held to the end so that the
    // test never sees a half-made change.
    std::scoped_lock lock(self->mutex_);
    if (name == "Notify") {
      Notice notice;
      const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
      std::uint32_t replaces = 0;
      GVariantIter* actions = nullptr;
      GVariant* hints = nullptr;
      gint32 timeout = 0;
      // The & strings point into parameters and are copied into the notice below; the iterator and
      // the hints are owned here and need freeing.
      g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body,
                    &actions, &hints, &timeout);
      const gchar* action = nullptr;
      while (g_variant_iter_next(actions, "&s", &action)) notice.actions.emplace_back(action);
      g_variant_iter_free(actions);
      g_variant_unref(hints);
      // Entries are never removed, so ids are unique and start at 1: the notice at index 0 has id
      // 1, the next one id 2. A nonzero replaces still adds an entry.
      notice.id = static_cast<std::uint32_t>(self->notices_.size() + 1);
      notice.app_name = app;
      notice.summary = summary;
      notice.body = body;
      self->notices_.push_back(notice);
      // Sent after the push, so a caller that has its id can rely on the notice being recorded.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", notice.id));
      return;
    }
    // Only ShowItems is left here, as GDBus rejects methods that the XML does not declare.
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    g_variant_get(parameters, "(as&s)", &uris, &startup);
    std::vector<std::string> items;
    const gchar* uri = nullptr;
    while (g_variant_iter_next(uris, "&s", &uri)) items.emplace_back(uri);
    g_variant_iter_free(uris);
    self->shown_items_.push_back(std::move(items));
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  std::thread thread_;
  // Guards started_, ready_, notices_ and shown_items_.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  bool ready_ = false;
  // loop_ and bus_ are set by serve before it sets started_ under the lock, so the constructor's
  // wait makes them visible to the test's thread.
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::vector<Notice> notices_;
  std::vector<std::vector<std::string>> shown_items_;
};

}  // namespace zentik::e2e::app
