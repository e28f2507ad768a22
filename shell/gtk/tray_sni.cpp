/*
 * Puts a tray item on the bus as an object that answers property reads and method calls.
 * export_item() registers it with a Binding as its data, through which an incoming call finds the
 * item or learns that it is gone. Reads go to property(), which builds values from properties_,
 * and clicks go to the matching function in actions_. The setters change properties_ and then
 * signal, so that a host reads again. register_with_watcher() belongs after the export, as it
 * announces a path that the object must already serve.
 */
#include "shell/gtk/tray_sni.hpp"

#include <string_view>
#include <utility>

#include "shell/detail/guard.hpp"

namespace zentik::shell::gtk {

namespace {

constexpr const char* kInterface = "org.kde.StatusNotifierItem";

// GDBus checks incoming calls against this text before the handlers see them, so a method's
// arguments have the types declared here. A property added here also needs a branch in property(),
// or reading it gives an error.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg name="status" type="s"/>
    </signal>
  </interface>
</node>)xml";

struct NodeInfoUnref {
  void operator()(GDBusNodeInfo* info) const { g_dbus_node_info_unref(info); }
};

GDBusInterfaceInfo* interface_info() {
  // Parsed once for the process; the text is ours, so it always parses.
  static std::unique_ptr<GDBusNodeInfo, NodeInfoUnref> node(
      g_dbus_node_info_new_for_xml(kIntrospection, nullptr));
  // Borrowed from the static node, so callers must not free it.
  return g_dbus_node_info_lookup_interface(node.get(), kInterface);
}

// The builder is given the full array type, so an empty icon list still yields a valid empty array
// of that type. The pixel bytes are copied into the variant, and the result is a floating
// reference that the receiver takes over.
GVariant* pixmaps(const std::vector<SniProperties::Pixmap>& icon) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  for (const auto& pixmap : icon) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap.argb.data(),
                                                pixmap.argb.size(), sizeof(std::uint8_t));
    g_variant_builder_add(&builder, "(ii@ay)", pixmap.width, pixmap.height, bytes);
  }
  return g_variant_builder_end(&builder);
}

// The parameters must be two integers, as the three click methods declare them; Scroll has a
// string in second place and must not come here.
PhysicalPosition position_of(GVariant* parameters) {
  gint32 x = 0;
  gint32 y = 0;
  g_variant_get(parameters, "(ii)", &x, &y);
  return {x, y};
}

// Carries the callback through the pointer that the C interface allows. It holds no pointer to the
// item, so a call that completes late can be dropped without touching one.
struct PendingCall {
  std::function<void(Result<void>)> done;
};

}  // namespace

// Lives as long as the object registration; D-Bus may call in until it is gone.
struct SniItem::Binding {
  // Null once the item has been destroyed, so each handler tests it before use.
  SniItem* item = nullptr;
};

SniItem::SniItem(GDBusConnection* connection, std::string path, SniProperties properties,
                 SniActions actions)
    : connection_(adopt(G_DBUS_CONNECTION(g_object_ref(connection)))),
      path_(std::move(path)),
      properties_(std::move(properties)),
      actions_(std::move(actions)) {}

Result<std::unique_ptr<SniItem>> SniItem::export_item(GDBusConnection* connection, std::string path,
                                                      SniProperties properties,
                                                      SniActions actions) {
  std::unique_ptr<SniItem> item(
      new SniItem(connection, std::move(path), std::move(properties), std::move(actions)));

  static const GDBusInterfaceVTable vtable = {
      // method_call
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        SniItem* self = static_cast<Binding*>(data)->item;
        if (self == nullptr) {
          g_dbus_method_invocation_return_error_literal(
              invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT, "the item is gone");
          return;
        }
        const std::string_view name = method;
        // Stays null for Scroll, which gets its empty reply and has no other effect.
        std::function<void(PhysicalPosition)>* action = nullptr;
        if (name == "Activate") action = &self->actions_.activate;
        if (name == "SecondaryActivate") action = &self->actions_.secondary_activate;
        if (name == "ContextMenu") action = &self->actions_.context_menu;
        // Read before the reply, which gives up the invocation and the parameters that belong to
        // it.
        const PhysicalPosition at =
            action != nullptr ? position_of(parameters) : PhysicalPosition{};
        // The host does not wait for what the click sets off, which may even end the program.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (action != nullptr && *action) {
          // Copied because the action may destroy the item, and actions_ along with it, while it
          // runs.
          auto copy = *action;
          detail::guard("tray item action", [&] { copy(at); });
        }
      },
      // get_property
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
         GError** error, gpointer data) -> GVariant* {
        SniItem* self = static_cast<Binding*>(data)->item;
        GVariant* value = self != nullptr ? self->property(name) : nullptr;
        // GDBus expects an error to be set whenever a getter returns null, whether the name is
        // unknown or the item is gone.
        if (value == nullptr) {
          g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
        }
        return value;
      },
      // set_property: every property is read-only
      nullptr,
      {}};

  // Owned by the registration rather than by the item: the function passed below deletes it when
  // GDBus lets go of the registration, which may be after the item's end.
  item->binding_ = new Binding{item.get()};
  GError* raw_error = nullptr;
  item->registration_ = g_dbus_connection_register_object(
      connection, item->path_.c_str(), interface_info(), &vtable, item->binding_,
      [](gpointer data) { delete static_cast<Binding*>(data); }, &raw_error);
  GErrorPtr error(raw_error);
  // Zero is not a valid registration id, so the destructor also uses it to tell that there is
  // nothing to unregister.
  if (item->registration_ == 0) {
    item->binding_ = nullptr;  // freed by the failed registration
    return fail("cannot export the tray item at " + item->path_ + ": " + error->message);
  }
  return item;
}

SniItem::~SniItem() {
  // Cancelling keeps `done` from running, which matters because it may refer to an owner that is
  // being torn down.
  if (pending_) g_cancellable_cancel(pending_.get());
  // The protocol has no way to unregister: a passive item is one the host no longer shows, and
  // the watcher forgets it with the connection.
  g_dbus_connection_emit_signal(connection_.get(), nullptr, path_.c_str(), kInterface, "NewStatus",
                                g_variant_new("(s)", "Passive"), nullptr);
  // Must come before the unregistration, which may lead to the binding being freed. A call that
  // still arrives in between finds null and is answered with an error.
  if (binding_ != nullptr) binding_->item = nullptr;
  if (registration_ != 0) g_dbus_connection_unregister_object(connection_.get(), registration_);
}

// Returns a new floating value for GDBus to take over, or null for a name it does not know. The
// icon names are empty strings, so the picture comes from IconPixmap alone.
GVariant* SniItem::property(const char* name) const {
  const std::string_view key = name;
  if (key == "Category") return g_variant_new_string("ApplicationStatus");
  if (key == "Id") return g_variant_new_string(properties_.id.c_str());
  if (key == "Title") return g_variant_new_string(properties_.title.c_str());
  if (key == "Status") return g_variant_new_string("Active");
  if (key == "WindowId") return g_variant_new_int32(0);
  if (key == "IconPixmap") return pixmaps(properties_.icon);
  if (key == "OverlayIconPixmap" || key == "AttentionIconPixmap") return pixmaps({});
  if (key == "IconThemePath" || key == "IconName" || key == "OverlayIconName" ||
      key == "AttentionIconName" || key == "AttentionMovieName") {
    return g_variant_new_string("");
  }
  if (key == "ToolTip") {
    // The four parts are icon name, icon pixels, title and description; the text goes into the
    // title and the rest stays empty.
    return g_variant_new("(s@a(iiay)ss)", "", pixmaps({}), properties_.tooltip.c_str(), "");
  }
  if (key == "ItemIsMenu") return g_variant_new_boolean(properties_.item_is_menu);
  if (key == "Menu") return g_variant_new_object_path(properties_.menu_path.c_str());
  return nullptr;
}

// A second call cancels the first, whose `done` is then dropped without being run; otherwise
// `done` runs once with success or failure. The no-auto-start flag keeps the bus from launching a
// watcher, so the call fails if none is running. The object path is sent as the argument, which
// tells apart several items on one connection.
void SniItem::register_with_watcher(std::function<void(Result<void>)> done) {
  if (pending_) g_cancellable_cancel(pending_.get());
  pending_ = adopt(g_cancellable_new());
  g_dbus_connection_call(
      connection_.get(), kWatcherName, "/StatusNotifierWatcher", kWatcherName,
      "RegisterStatusNotifierItem", g_variant_new("(s)", path_.c_str()), nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, pending_.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes ownership before anything else, so the early return for a cancelled call frees the
        // callback too.
        std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
        GError* raw_error = nullptr;
        GVariant* reply =
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error);
        GErrorPtr error(raw_error);
        if (reply != nullptr) g_variant_unref(reply);
        // A cancelled call belongs to an item that is gone or has asked again.
        if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
        // Starts out as success and is replaced only when the call brought back an error.
        Result<void> outcome;
        if (error) outcome = fail(std::string("the watcher refused the item: ") + error->message);
        detail::guard("tray registration", [&] { call->done(std::move(outcome)); });
      },
      new PendingCall{std::move(done)});
}

// Sends to every listener on the bus, with no arguments: the signal says only that something
// changed, and a host has to read the property to learn the new value.
void SniItem::emit(const char* signal) {
  g_dbus_connection_emit_signal(connection_.get(), nullptr, path_.c_str(), kInterface, signal,
                                nullptr, nullptr);
}

void SniItem::set_icon(std::vector<SniProperties::Pixmap> icon) {
  // Stored before the signal goes out, so that a host which reads at once gets the new icon; the
  // other two setters keep the same order.
  properties_.icon = std::move(icon);
  emit("NewIcon");
}

void SniItem::set_tooltip(std::string tooltip) {
  properties_.tooltip = std::move(tooltip);
  emit("NewToolTip");
}

void SniItem::set_title(std::string title) {
  properties_.title = std::move(title);
  emit("NewTitle");
}

}  // namespace zentik::shell::gtk
