// A Wayland client for the streaming benchmark on GNOME: one full-screen
// window on the screen named by the first argument (a monitor's connector)
// showing a page of mock source code (tests/Support/TextPage.h) that
// scrolls up by the second argument's rows with every picture (12 unless
// given: as far as the X11 benchmark's text moves between two frames of a
// 60 Hz session), so every picture the compositor shows differs from the
// one before by as much as there. A picture is drawn whenever the
// compositor asks for the next (Qt delivers update requests on the Wayland
// frame callbacks), so it draws at the display's rate. Prints "shown W H"
// once drawn, then "drawn N MS" every second: the pictures drawn so far, and
// the milliseconds since it started. It runs until it is stopped.
//
//   WaylandScrollingText CONNECTOR [ROWS_A_PICTURE]

#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QRasterWindow>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/Support/TextPage.h"
#include "tests/Support/WaylandFullScreen.h"

namespace {

class ScrollingTextWindow : public QRasterWindow {
 public:
  explicit ScrollingTextWindow(int rowsPerPicture) : rowsPerPicture_(rowsPerPicture) { clock_.start(); }
  long long drawn() const { return drawn_; }
  long long milliseconds() const { return clock_.elapsed(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (page_.width() != width() || page_.height() != 2 * height()) makePage();
    const int h = height();
    offset_ = (offset_ + rowsPerPicture_) % h;
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPoint(0, 0), page_, QRect(0, offset_, width(), h));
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

  int rowsPerPicture_;
  int offset_ = 0;
  QElapsedTimer clock_;
  QImage page_;
  long long drawn_ = 0;
  bool announced_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "wayland");
  QGuiApplication app(argc, argv);
  ScrollingTextWindow window(argc > 2 ? std::atoi(argv[2]) : 12);
  if (!tarnwick::testing::showFullScreenOn(window, argc > 1 ? argv[1] : nullptr)) return 2;
  QTimer report;
  QObject::connect(&report, &QTimer::timeout, [&] {
    std::printf("drawn %lld %lld\n", window.drawn(), window.milliseconds());
    std::fflush(stdout);
  });
  report.start(1000);
  return app.exec();
}
