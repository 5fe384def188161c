// A Wayland client for the GNOME tests: one full-screen window on the
// screen named by the first argument (a monitor's connector), in four
// quadrants of known colours, with "shown W H" on standard output once it
// has been drawn. SIGUSR1 turns the colours one quadrant clockwise (the
// real-time signal SIGRTMIN too, which is queued, so turns asked in quick
// succession are never merged into one); SIGUSR2 draws the same picture
// again, which damages the screen without changing it. The input it receives is printed one event a line: "press B X
// Y", "release B", "wheel DX DY" (angle deltas), "key TEXT", "keyup TEXT".
//
//   top left red (255,0,0)      top right green (0,255,0)
//   bottom left blue (0,0,255)  bottom right white (255,255,255)
//
// It runs until it is stopped.

#include <signal.h>

#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QRasterWindow>
#include <QtGui/QWheelEvent>
#include <cstdio>

#include "tests/Support/WaylandFullScreen.h"

namespace {

volatile sig_atomic_t turns = 0;
volatile sig_atomic_t repaints = 0;  // SIGUSR2: draw the same picture again

class ColourWindow : public QRasterWindow {
 public:
  void turnIfAsked() {
    if (turns == drawnTurns_ && repaints == drawnRepaints_) return;
    drawnTurns_ = turns;
    drawnRepaints_ = repaints;
    update();
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    say("press %d %d %d", int(e->button()), int(e->position().x()), int(e->position().y()));
  }
  void mouseReleaseEvent(QMouseEvent* e) override { say("release %d", int(e->button())); }
  void wheelEvent(QWheelEvent* e) override { say("wheel %d %d", e->angleDelta().x(), e->angleDelta().y()); }
  void keyPressEvent(QKeyEvent* e) override { say("key %s", e->text().toUtf8().constData()); }
  void keyReleaseEvent(QKeyEvent* e) override {
    if (!e->isAutoRepeat()) say("keyup %s", e->text().toUtf8().constData());
  }

  template <typename... Arguments>
  static void say(const char* format, Arguments... arguments) {
    std::printf(format, arguments...);
    std::printf("\n");
    std::fflush(stdout);
  }

  void paintEvent(QPaintEvent*) override {
    // Top left, top right, bottom right, bottom left.
    const QColor colours[] = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(255, 255, 255), QColor(0, 0, 255)};
    const auto colour = [&](int quadrant) { return colours[(quadrant + 4 - drawnTurns_ % 4) % 4]; };
    QPainter painter(this);
    const int w = width() / 2;
    const int h = height() / 2;
    painter.fillRect(0, 0, w, h, colour(0));
    painter.fillRect(w, 0, width() - w, h, colour(1));
    painter.fillRect(w, h, width() - w, height() - h, colour(2));
    painter.fillRect(0, h, w, height() - h, colour(3));
    if (!announced_) {
      announced_ = true;
      std::printf("shown %d %d\n", width(), height());
      std::fflush(stdout);
    }
  }

 private:
  bool announced_ = false;
  int drawnTurns_ = 0;
  int drawnRepaints_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "wayland");
  QGuiApplication app(argc, argv);
  ColourWindow window;
  if (!tarnwick::testing::showFullScreenOn(window, argc > 1 ? argv[1] : nullptr)) return 2;
  for (int turnSignal : {SIGUSR1, SIGRTMIN}) ::signal(turnSignal, [](int) { turns = turns + 1; });
  ::signal(SIGUSR2, [](int) { repaints = repaints + 1; });
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] { window.turnIfAsked(); });
  poll.start(10);
  return app.exec();
}
