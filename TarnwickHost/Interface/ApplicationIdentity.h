#pragma once
// What the desktop knows the application by: its name (the tray item's
// title), the desktop entry it is installed as (org.tarnwick.host.desktop,
// so panels match its windows to the menu entry), and its icon. The icons
// come from the icon theme when installed there (hicolor "org.tarnwick.host"
// and "org.tarnwick.host-symbolic"), else from the copies built into the
// program.

#include <QIcon>
#include <QString>

namespace tarnwick::ApplicationIdentity {

// The desktop entry's id and the icon names (the symbolic one for panels).
QString desktopFileName();
QString iconName();
QString symbolicIconName();

// The application's full-colour icon.
QIcon applicationIcon();
// The built-in symbolic icon's drawing, in `colour`, `side` pixels square.
QPixmap builtInSymbolicPixmap(const QColor& colour, int side);

// Names the application and sets its desktop entry and window icon; called
// once the QApplication exists and before any window is made.
void apply();

}  // namespace tarnwick::ApplicationIdentity
