'''A python-dbusmock template: the desktop's access dialog backend for the
portal, answering every question (the camera's among them) with "allowed",
as a user who clicks Allow would. A portal without an access backend fails
on the camera question.'''

import dbus

BUS_NAME = 'org.freedesktop.impl.portal.desktop.tarnwicktest'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.impl.portal.Access'
SYSTEM_BUS = False


def load(mock, parameters):
    # AccessDialog(handle, app_id, parent_window, title, subtitle, body,
    # options) -> (response, results); response 0 is "granted".
    mock.AddMethod(MAIN_IFACE, 'AccessDialog', 'osssssa{sv}', 'ua{sv}',
                   'ret = (dbus.UInt32(0), dbus.Dictionary({}, signature="sv"))')
