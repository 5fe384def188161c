// A Wayland client for the streaming benchmark on GNOME: one full-screen
// window on the screen named by the first argument (a monitor's connector)
// showing a page of mock source code (tests/Support/TextPage.h) that
// scrolls up by the second argument's rows a second (720 unless given, as
// fast as the X11 benchmark's text: 6 rows at 120 Hz), so every picture the
// compositor shows differs from the one before. The offset follows the
// clock, so the text moves as fast whatever the display's rate. A picture is
// drawn whenever the compositor asks for the next (Qt delivers update
// requests on the Wayland frame callbacks), so it draws at the display's
// rate. Prints "shown W H" once drawn, then "drawn N MS" every second: the
// pictures drawn so far, and the milliseconds since it started. It runs
// until it is stopped.
//
//   WaylandScrollingText CONNECTOR [ROWS_A_SECOND]

#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QRasterWindow>
#include <QtGui/QScreen>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/Support/TextPage.h"

namespace {

class ScrollingTextWindow : public QRasterWindow {
 public:
  explicit ScrollingTextWindow(double rowsPerSecond) : rowsPerSecond_(rowsPerSecond) { clock_.start(); }
  long long drawn() const { return drawn_; }
  long long milliseconds() const { return clock_.elapsed(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (page_.width() != width() || page_.height() != 2 * height()) makePage();
    const int h = height();
    const auto offset = int(static_cast<long long>(double(clock_.nsecsElapsed()) * rowsPerSecond_ / 1e9) % h);
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPoint(0, 0), page_, QRect(0, offset, width(), h));
    painter.end();
    ++drawn_;
    if (!announced_) {
      announced_ = true;
      std::printf("shown %d %d\n", width(), h);
      std::fflush(stdout);
    }
    // The next picture, once the compositor has shown this one.
    update();
  }

 private:
  // The page twice, one below the other, so every offset shows a full window.
  void makePage() {
    const int w = width(), h = height();
    const std::vector<std::uint8_t> pixels = tarnwick::testing::textPage(w, h);
    page_ = QImage(w, 2 * h, QImage::Format_RGB32);
    for (int copy = 0; copy < 2; ++copy)
      for (int y = 0; y < h; ++y)
        std::memcpy(page_.scanLine(copy * h + y), &pixels[std::size_t(y) * std::size_t(w) * 4], std::size_t(w) * 4);
  }

  double rowsPerSecond_;
  QElapsedTimer clock_;
  QImage page_;
  long long drawn_ = 0;
  bool announced_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "wayland");
  QGuiApplication app(argc, argv);
  const QString connector = argc > 1 ? QString::fromUtf8(argv[1]) : QString();
  const double rowsPerSecond = argc > 2 ? std::atof(argv[2]) : 720;
  QScreen* screen = app.primaryScreen();
  for (QScreen* s : app.screens())
    if (s->name() == connector) screen = s;
  if (!connector.isEmpty() && screen->name() != connector) {
    std::fprintf(stderr, "no screen %s\n", argv[1]);
    return 2;
  }
  ScrollingTextWindow window(rowsPerSecond);
  window.setScreen(screen);
  window.setGeometry(screen->geometry());
  window.showFullScreen();
  QTimer report;
  QObject::connect(&report, &QTimer::timeout, [&] {
    std::printf("drawn %lld %lld\n", window.drawn(), window.milliseconds());
    std::fflush(stdout);
  });
  report.start(1000);
  return app.exec();
}
