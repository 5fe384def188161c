#!/usr/bin/env python3
# Reads the tray of a GNOME Shell session on DBUS_SESSION_BUS_ADDRESS as the
# shell's tray extension shows it, and clicks menu entries the way the
# shell's menu does. It takes the names through which the shell lets a
# program list the windows and take screenshots (a private bus has no
# portal), prints "ready" and waits for a StatusNotifier item to register
# with the watcher (which may appear later), printing "windows: " and the
# titles of the shown windows as JSON whenever they change meanwhile. It
# reads the item and its exported menu, saves a picture of the top bar once
# the shell had time to draw the icon (<FOLDER>/tray-bar-gnome.png, for
# people to look at) and lists the windows. Then for each CLICK it clicks
# the entry of that label through com.canonical.dbusmenu Event "clicked"
# and waits until the shown windows change and settle. Everything it saw then goes out
# as one JSON line.
#
# Usage: gnome-tray-probe.py FOLDER CLICK...
import json
import os
import sys
import time

import dbus

# D-Bus values as JSON-friendly ones, as the interface's tray test turns them
# (read in place: no compiled copy goes into the source tree).
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../TarnwickHost/Interface/Testing"))
from StatusNotifierWatcher import plain  # noqa: E402

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
PROPERTIES = "org.freedesktop.DBus.Properties"

folder, clicks = sys.argv[1], sys.argv[2:]
bus = dbus.SessionBus()
# The shell answers window lists and screenshots only to these names.
for name in ("org.freedesktop.impl.portal.desktop.gnome", "org.gnome.Screenshot"):
    bus.request_name(name)
shell = bus.get_object("org.gnome.Shell", "/org/gnome/Shell/Introspect")
screenshot = bus.get_object("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot")


def windows():
    listed = shell.GetWindows(dbus_interface="org.gnome.Shell.Introspect")
    return sorted(plain(w).get("title", "") for w in listed.values())


def save_bar(name):
    # The top bar across the monitor (its height is well under 64 pixels).
    ok, _ = screenshot.ScreenshotArea(0, 0, 1920, 64, False, folder + "/" + name,
                                      dbus_interface="org.gnome.Shell.Screenshot")
    return bool(ok)


def wait(condition, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    return None


def settled(before):
    """The shown windows once they differ from `before` and then hold for half a second."""
    end = time.monotonic() + 20
    now, since = before, time.monotonic()
    while time.monotonic() < end:
        seen = windows()
        if seen != now:
            now, since = seen, time.monotonic()
        elif now != before and time.monotonic() - since >= 0.5:
            break
        time.sleep(0.1)
    return now


def labels(layout):
    _, _, children = layout
    shown = []
    for child in children:
        entry_id, properties, _ = child
        if properties.get("visible", True) and properties.get("type", "standard") != "separator":
            shown.append((int(entry_id), str(properties.get("label", ""))))
    return shown


report = {}
print("ready", flush=True)
shown = None


def registered():
    global shown
    now = windows()
    if now != shown:
        shown = now
        print("windows: " + json.dumps(now), flush=True)
    if not bus.name_has_owner(WATCHER):
        return None
    watcher = bus.get_object(WATCHER, "/StatusNotifierWatcher")
    return watcher.Get(WATCHER, "RegisteredStatusNotifierItems", dbus_interface=PROPERTIES)


items = wait(registered, 30)
report["registered"] = plain(items or [])
if items:
    # The extension names an item "<bus name>@<object path>".
    name, _, path = str(items[0]).partition("@")
    item = bus.get_object(name, path)
    props = item.GetAll(ITEM, dbus_interface=PROPERTIES)
    for key in ("Id", "Title", "Status", "IconName", "ToolTip", "Menu"):
        report[key] = plain(props.get(key, ""))
    report["IconPixmapSizes"] = [[int(w), int(h)] for w, h, _ in props.get("IconPixmap", [])]
    # How light the largest picture's ink is (0 to 255): its opaque pixels,
    # ARGB in network order.
    pixmaps = sorted(props.get("IconPixmap", []), key=lambda p: int(p[0]) * int(p[1]))
    if pixmaps:
        data = bytes(pixmaps[-1][2])
        ink = [sum(data[i + 1:i + 4]) / 3 for i in range(0, len(data) - 3, 4) if data[i] == 255]
        report["iconInkLightness"] = sum(ink) / len(ink) if ink else -1
    if str(props.get("Menu", "")) not in ("", "/NO_DBUSMENU"):
        menu = bus.get_object(name, str(props["Menu"]))
        menu.AboutToShow(0, dbus_interface=MENU)
        _, layout = menu.GetLayout(0, -1, dbus.Array([], signature="s"), dbus_interface=MENU)
        entries = labels(layout)
        report["menuLabels"] = [label for _, label in entries]
        time.sleep(1)  # the shell draws the icon it read
        report["barSaved"] = save_bar("tray-bar-gnome.png")
        report["windowsBefore"] = windows()
        report["clicks"] = []
        for label in clicks:
            target = [entry_id for entry_id, text in entries if text == label]
            if not target:
                break
            before = windows()
            menu.Event(target[0], "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0), dbus_interface=MENU)
            after = settled(before)
            report["clicks"].append({"label": label, "windows": after})
print(json.dumps(report), flush=True)
