#pragma once
// The symbols the views show, drawn here so that they look the same on
// every desktop and without an icon theme: status marks, the tray's display
// icon and the settings tabs' icons, by the names the texts use
// ("checkmark.circle.fill", "display", "gearshape", ...).

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <string>

namespace tarnwick {

QPixmap symbolPixmap(const std::string& name, const QColor& color, int size);
QIcon symbolIcon(const std::string& name, const QColor& color);

}  // namespace tarnwick
