#!/usr/bin/env python3
# A minimal StatusNotifier watcher and host for the tray test, on the bus of
# DBUS_SESSION_BUS_ADDRESS. It prints "ready" once it owns the watcher's
# name; when an item registers it reads the item's properties and its
# exported menu as a host does, prints them as one JSON line, then clicks
# the item (Activate) and prints "activated". Each later NewToolTip signal
# prints the item's tool tip and icon name again, as one JSON line.
import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"


INTROSPECTION = """<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd">
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <method name="GetAll"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.DBus.Introspectable">
    <method name="Introspect"><arg type="s" direction="out"/></method>
  </interface>
</node>
"""


def say(line):
    print(line, flush=True)


def plain(value):
    """D-Bus values as JSON-friendly Python ones."""
    if isinstance(value, (dbus.Array, list)):
        return [plain(v) for v in value]
    if isinstance(value, (dbus.Struct, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, dbus.Dictionary):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (dbus.String, dbus.ObjectPath)):
        return str(value)
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Byte, dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16, dbus.UInt32, dbus.UInt64)):
        return int(value)
    if isinstance(value, dbus.Double):
        return float(value)
    return str(value)


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.bus = bus
        self.items = []

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        name, path = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
        self.items.append(name + path)
        self.StatusNotifierItemRegistered(name + path)
        GLib.idle_add(self.read, name, path)

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, item):
        pass

    # Clients read the properties through introspection (Qt's dynamic
    # interfaces), which python-dbus leaves out, so it is written here.
    @dbus.service.method(dbus.INTROSPECTABLE_IFACE, in_signature="", out_signature="s",
                         path_keyword="object_path", connection_keyword="connection")
    def Introspect(self, object_path, connection):
        return INTROSPECTION

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }

    def read(self, name, path):
        item = self.bus.get_object(name, path, introspect=False)
        item.GetAll(ITEM, dbus_interface=dbus.PROPERTIES_IFACE, timeout=10,
                    reply_handler=lambda props: self.readMenu(name, path, plain(props)),
                    error_handler=lambda error: say(json.dumps({"error": str(error)})))
        return False

    def readMenu(self, name, path, props):
        found = {
            "IconName": props.get("IconName"),
            "Title": props.get("Title"),
            "Id": props.get("Id"),
            "Menu": props.get("Menu"),
            "ToolTip": props.get("ToolTip"),
            "IconPixmapSizes": [[p[0], p[1]] for p in props.get("IconPixmap", [])],
        }
        menu = found["Menu"]
        if not menu or menu == "/NO_DBUSMENU":
            return self.report(name, path, found, [])
        proxy = self.bus.get_object(name, menu, introspect=False)

        def layout(reply):
            children = reply[1][2]
            labels = [str(child[1].get("label", "")) for child in children]
            self.report(name, path, found, labels)

        proxy.GetLayout(0, -1, dbus.Array([], signature="s"), dbus_interface=MENU, timeout=10,
                        reply_handler=lambda revision, root: layout((revision, root)),
                        error_handler=lambda error: self.report(name, path, found, ["error: " + str(error)]))

    def report(self, name, path, found, labels):
        found["MenuLabels"] = labels
        say(json.dumps(found))
        item = self.bus.get_object(name, path, introspect=False)
        item.Activate(dbus.Int32(0), dbus.Int32(0), dbus_interface=ITEM, timeout=10,
                      reply_handler=lambda: say("activated"),
                      error_handler=lambda error: say("activate failed: " + str(error)))
        self.bus.add_signal_receiver(lambda: self.reread(name, path), signal_name="NewToolTip",
                                     dbus_interface=ITEM, bus_name=name, path=path)

    def reread(self, name, path):
        def answer(props):
            props = plain(props)
            say(json.dumps({"ToolTip": props.get("ToolTip"), "IconName": props.get("IconName")}))

        item = self.bus.get_object(name, path, introspect=False)
        item.GetAll(ITEM, dbus_interface=dbus.PROPERTIES_IFACE, timeout=10, reply_handler=answer,
                    error_handler=lambda error: say(json.dumps({"error": str(error)})))


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus)
    name = dbus.service.BusName(WATCHER, bus)
    say("ready")
    GLib.MainLoop().run()
    del watcher, name


if __name__ == "__main__":
    sys.exit(main())
