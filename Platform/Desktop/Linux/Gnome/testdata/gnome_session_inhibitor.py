'''org.gnome.SessionManager mock: Inhibit answers cookie 42; Inhibit and
Uninhibit are recorded in the call log.'''

BUS_NAME = 'org.gnome.SessionManager'
MAIN_OBJ = '/org/gnome/SessionManager'
MAIN_IFACE = 'org.gnome.SessionManager'
SYSTEM_BUS = False


def load(mock, _parameters):
    mock.AddMethods(MAIN_IFACE, [
        ('Inhibit', 'susu', 'u', 'ret = dbus.UInt32(42)'),
        ('Uninhibit', 'u', '', ''),
    ])
