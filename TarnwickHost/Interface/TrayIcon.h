#pragma once
// The tray icon as panels show it. Panels are light or dark whatever the
// windows are, so the icon is drawn in the tone that stands out on the
// panel's (a light glyph on a dark panel, a dark one on a light panel) with
// a thin rim of the opposite tone, which keeps it visible where the guess
// is wrong. The plain state carries the installed symbolic icon's name, so
// StatusNotifier hosts that find it in the theme draw it in their own
// colours; the other states are pictures only.

#include <QIcon>
#include <QPalette>
#include <optional>
#include <string>

namespace tarnwick {

enum class PanelTone { light, dark };

// The desktop's colour-scheme preference (the freedesktop portal's
// "org.freedesktop.appearance" "color-scheme"), when a portal answers.
std::optional<PanelTone> desktopColourScheme();
// The tone of the desktop's panel where the desktop fixes it, from
// `currentDesktop` ($XDG_CURRENT_DESKTOP, names separated by colons):
// GNOME Shell's top bar is dark in its light and dark styles alike (GNOME
// Classic's and Flashback's follow the windows' style: nothing said).
std::optional<PanelTone> fixedPanelTone(const std::string& currentDesktop);
// The panel's tone: the desktop's (its fixed panel tone, else its
// colour-scheme preference) where it states one, else the tone of the
// palette's window colour.
PanelTone panelTone(const QPalette& palette, std::optional<PanelTone> preference);

QColor trayInk(PanelTone tone);
QColor trayRim(PanelTone tone);

// The label's symbol ("display", "display.trianglebadge.exclamationmark",
// "display.and.arrow.down") as a tray icon for a panel of `tone`.
QIcon trayIcon(const std::string& symbol, PanelTone tone);

}  // namespace tarnwick
