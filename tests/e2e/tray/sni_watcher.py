#!/usr/bin/python3
"""A StatusNotifierWatcher of the tests' own (org.kde.StatusNotifierWatcher on the session bus).

It records every item that registers and says so on stdout, one JSON object a line:
  {"ready": true}                                  once it owns the watcher's name
  {"registered": "<bus name><path>", "sender": ..., "path": ..., "menu": <items or error>}
  {"unregistered": "<bus name><path>"}             when the item's connection goes
Like a host, it reads the item's menu (dbusmenu GetLayout) as soon as the item registers; "menu"
says how many top-level entries it found, or the error. It stops when stdin closes. Needs python3-gi, which the system's /usr/bin/python3 has.
"""
import json
import sys

from gi.repository import Gio, GLib

WATCHER = "org.kde.StatusNotifierWatcher"
INTROSPECTION = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem">
      <arg name="service" type="s" direction="in"/>
    </method>
    <method name="RegisterStatusNotifierHost">
      <arg name="service" type="s" direction="in"/>
    </method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""

items = {}  # "<bus name><path>" -> name watch id


def say(**fields):
    print(json.dumps(fields), flush=True)


def on_method(connection, sender, path, interface, method, parameters, invocation):
    if method == "RegisterStatusNotifierHost":
        invocation.return_value(None)
        return
    (service,) = parameters.unpack()
    # Items register with a well-known name (the object then lives at /StatusNotifierItem) or
    # with their object path (the item is then the caller's connection).
    if service.startswith("/"):
        bus_name, item_path = sender, service
    else:
        bus_name, item_path = service, "/StatusNotifierItem"
    key = bus_name + item_path
    invocation.return_value(None)
    if key in items:
        return

    def vanished(_connection, _name):
        Gio.bus_unwatch_name(items.pop(key))
        connection.emit_signal(None, "/StatusNotifierWatcher", WATCHER,
                               "StatusNotifierItemUnregistered", GLib.Variant("(s)", (key,)))
        say(unregistered=key)

    items[key] = Gio.bus_watch_name_on_connection(connection, bus_name,
                                                  Gio.BusNameWatcherFlags.NONE, None, vanished)
    connection.emit_signal(None, "/StatusNotifierWatcher", WATCHER,
                           "StatusNotifierItemRegistered", GLib.Variant("(s)", (key,)))

    def announce(menu):
        say(registered=key, sender=bus_name, path=item_path, menu=menu)

    def got_layout(source, result):
        try:
            _revision, (_id, _properties, children) = source.call_finish(result).unpack()
            announce(len(children))
        except GLib.Error as error:
            announce(error.message)

    def got_menu_path(source, result):
        try:
            (menu_path,) = source.call_finish(result).unpack()
        except GLib.Error as error:
            announce(error.message)
            return
        if menu_path == "/":
            announce(0)
            return
        connection.call(bus_name, menu_path, "com.canonical.dbusmenu", "GetLayout",
                        GLib.Variant("(iias)", (0, -1, [])), None, Gio.DBusCallFlags.NONE, 5000,
                        None, got_layout)

    connection.call(bus_name, item_path, "org.freedesktop.DBus.Properties", "Get",
                    GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")), None,
                    Gio.DBusCallFlags.NONE, 5000, None, got_menu_path)


def on_property(connection, sender, path, interface, name):
    if name == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", sorted(items))
    if name == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    if name == "ProtocolVersion":
        return GLib.Variant("i", 0)
    return None


def main():
    loop = GLib.MainLoop()
    node = Gio.DBusNodeInfo.new_for_xml(INTROSPECTION)
    connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    connection.register_object("/StatusNotifierWatcher", node.interfaces[0], on_method,
                               on_property, None)

    def acquired(_connection, _name):
        say(ready=True)

    def lost(_connection, _name):
        say(error="cannot own " + WATCHER)
        loop.quit()

    Gio.bus_own_name_on_connection(connection, WATCHER, Gio.BusNameOwnerFlags.NONE, acquired,
                                   lost)
    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.IN | GLib.IOCondition.HUP,
                      lambda *_: (loop.quit(), False)[1])
    loop.run()


if __name__ == "__main__":
    main()
