'''org.freedesktop.ScreenSaver mock: Inhibit hands out cookies, UnInhibit
and SimulateUserActivity are recorded in the call log.'''

BUS_NAME = 'org.freedesktop.ScreenSaver'
MAIN_OBJ = '/org/freedesktop/ScreenSaver'
MAIN_IFACE = 'org.freedesktop.ScreenSaver'
SYSTEM_BUS = False


def load(mock, _parameters):
    mock.next_cookie = 41
    mock.AddMethods(MAIN_IFACE, [
        ('Inhibit', 'ss', 'u', 'self.next_cookie += 1; ret = self.next_cookie'),
        ('UnInhibit', 'u', '', ''),
        ('SimulateUserActivity', '', '', ''),
    ])
