#pragma once
// For the Wayland test clients: shows a window full screen on the screen
// named by a monitor's connector (the primary screen for none or an empty
// name); false, said on standard error, when there is no such screen.

#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <cstdio>

namespace tarnwick::testing {

inline bool showFullScreenOn(QWindow& window, const char* connector) {
  const QString name = connector ? QString::fromUtf8(connector) : QString();
  QScreen* screen = QGuiApplication::primaryScreen();
  for (QScreen* s : QGuiApplication::screens())
    if (s->name() == name) screen = s;
  if (!name.isEmpty() && screen->name() != name) {
    std::fprintf(stderr, "no screen %s\n", connector);
    return false;
  }
  window.setScreen(screen);
  window.setGeometry(screen->geometry());
  window.showFullScreen();
  return true;
}

}  // namespace tarnwick::testing
