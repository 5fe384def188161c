// How the interface looks to a person on real desktops, offscreen: the tray
// icon against light and dark panels, the windows in a light and a dark
// palette (at scale 1, and at scale 2 in the second run of this program),
// where windows open, and what the desktop learns about them.
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QStyleFactory>
#include <cmath>

#include "TarnwickHost/Interface/ApplicationIdentity.h"
#include "TarnwickHost/Interface/InterfaceTestSupport.h"
#include "TarnwickHost/Interface/MenuBarExtra.h"
#include "TarnwickHost/Interface/SettingsWindow.h"
#include "TarnwickHost/Interface/SetupView.h"
#include "TarnwickHost/Interface/TrayIcon.h"

namespace tarnwick {
namespace {

double luminance(const QColor& colour) {
  auto linear = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
}

// The contrast ratio of two colours (1 to 21).
double contrast(const QColor& a, const QColor& b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The icon as the panel shows it: painted over the panel's colour.
QImage onPanel(const QIcon& icon, const QColor& panel, int side) {
  QImage picture(side, side, QImage::Format_ARGB32_Premultiplied);
  picture.fill(panel);
  QPainter painter(&picture);
  icon.paint(&painter, picture.rect());
  return picture;
}

// The share of the picture's pixels that stand out from the panel by at least `ratio`.
double shareContrasting(const QImage& picture, const QColor& panel, double ratio) {
  int count = 0;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x)
      if (contrast(picture.pixelColor(x, y), panel) >= ratio) ++count;
  return double(count) / (picture.width() * picture.height());
}

QPalette darkPalette() {
  QPalette palette;
  const QColor window(0x2b, 0x2b, 0x2b), text(0xee, 0xee, 0xee);
  palette.setColor(QPalette::Window, window);
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
  palette.setColor(QPalette::AlternateBase, window);
  palette.setColor(QPalette::Text, text);
  palette.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
  palette.setColor(QPalette::ButtonText, text);
  palette.setColor(QPalette::ToolTipBase, window);
  palette.setColor(QPalette::ToolTipText, text);
  palette.setColor(QPalette::PlaceholderText, QColor(0x99, 0x99, 0x99));
  palette.setColor(QPalette::Highlight, QColor(0x35, 0x84, 0xe4));
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::Link, QColor(0x8a, 0xb4, 0xf8));
  palette.setColor(QPalette::LinkVisited, QColor(0xc5, 0x8a, 0xf9));
  palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
  palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
  return palette;
}

const char* const traySymbols[] = {"display", "display.trianglebadge.exclamationmark", "display.and.arrow.down"};

class InterfaceAppearanceTest : public InterfaceTest {
 protected:
  ~InterfaceAppearanceTest() override { QApplication::setPalette(QApplication::style()->standardPalette()); }
  MenuBarExtra& extra() {
    if (!host) makeHost().start();
    return *host->menuBarExtra();
  }
  QRect screenArea() const { return QGuiApplication::primaryScreen()->availableGeometry(); }
};

TEST_F(InterfaceAppearanceTest, TrayIconStandsOutOnLightAndDarkPanels) {
  // Default panels of common desktops: tint2 (black), Xfce's dark mode, a
  // dark grey, and light ones.
  const struct {
    QColor panel;
    PanelTone tone;
  } panels[] = {{QColor(0, 0, 0), PanelTone::dark},           {QColor(0x2b, 0x2b, 0x2b), PanelTone::dark},
                {QColor(0x3c, 0x3f, 0x41), PanelTone::dark},  {QColor(0xf6, 0xf5, 0xf4), PanelTone::light},
                {QColor(0xff, 0xff, 0xff), PanelTone::light}, {QColor(0xd6, 0xd6, 0xd6), PanelTone::light}};
  const int side = int(22 * qApp->devicePixelRatio());
  for (const auto& p : panels) {
    const PanelTone other = p.tone == PanelTone::dark ? PanelTone::light : PanelTone::dark;
    for (const char* symbol : traySymbols) {
      // In the panel's own tone the glyph stands out clearly...
      const QImage right = onPanel(trayIcon(symbol, p.tone), p.panel, side);
      EXPECT_GE(shareContrasting(right, p.panel, 4.5), 0.08) << symbol << " " << p.panel.name().toStdString();
      // ...and where the tone was guessed wrong, its rim still shows it.
      const QImage wrong = onPanel(trayIcon(symbol, other), p.panel, side);
      EXPECT_GE(shareContrasting(wrong, p.panel, 3.0), 0.05) << symbol << " " << p.panel.name().toStdString();
    }
  }
  // A strip of each panel with the three icons, for a look.
  for (const auto tone : {PanelTone::light, PanelTone::dark}) {
    const QColor panel = tone == PanelTone::dark ? QColor(0x2b, 0x2b, 0x2b) : QColor(0xf6, 0xf5, 0xf4);
    const qreal ratio = qApp->devicePixelRatio();
    QPixmap strip(QSize(4 * 32 + 32, 32) * ratio);
    strip.setDevicePixelRatio(ratio);
    strip.fill(panel);
    QPainter painter(&strip);
    int x = 8;
    for (const char* symbol : traySymbols) {
      trayIcon(symbol, tone).paint(&painter, QRect(x, 5, 22, 22));
      x += 32;
    }
    trayIcon("display", tone == PanelTone::dark ? PanelTone::light : PanelTone::dark)
        .paint(&painter, QRect(x + 16, 5, 22, 22));
    painter.end();
    saveScreenshot(strip, tone == PanelTone::dark ? "tray-dark-panel" : "tray-light-panel");
  }
}

TEST_F(InterfaceAppearanceTest, ThePlainIconNamesTheInstalledSymbolicIconAndTheOthersAreDrawnOnly) {
  EXPECT_EQ(trayIcon("display", PanelTone::light).name().toStdString(), "org.tarnwick.host-symbolic");
  EXPECT_TRUE(trayIcon("display.and.arrow.down", PanelTone::dark).name().isEmpty());
  EXPECT_FALSE(trayIcon("display", PanelTone::dark).pixmap(22).isNull());
  // The built-in symbolic drawing is there and takes the colour asked for.
  const QImage drawn = ApplicationIdentity::builtInSymbolicPixmap(Qt::red, 32).toImage();
  ASSERT_FALSE(drawn.isNull());
  int red = 0;
  for (int y = 0; y < drawn.height(); ++y)
    for (int x = 0; x < drawn.width(); ++x)
      if (const QColor c = drawn.pixelColor(x, y); c.alpha() > 200 && c.red() > 200 && c.green() < 50) ++red;
  EXPECT_GT(red, 50);
}

TEST_F(InterfaceAppearanceTest, TheTrayFollowsAPaletteChangeWhileRunning) {
  auto& running = extra();
  EXPECT_EQ(running.tone(), PanelTone::light);
  QApplication::setPalette(darkPalette());
  settle();
  EXPECT_EQ(running.tone(), PanelTone::dark);
}

TEST_F(InterfaceAppearanceTest, PanelToneFollowsTheDesktopPreferenceElseThePalette) {
  EXPECT_EQ(panelTone(QApplication::style()->standardPalette(), std::nullopt), PanelTone::light);
  EXPECT_EQ(panelTone(darkPalette(), std::nullopt), PanelTone::dark);
  EXPECT_EQ(panelTone(darkPalette(), PanelTone::light), PanelTone::light);
  EXPECT_EQ(panelTone(QApplication::style()->standardPalette(), PanelTone::dark), PanelTone::dark);
}

TEST_F(InterfaceAppearanceTest, GnomeShellsTopBarIsDarkWhateverItsStyle) {
  const std::pair<std::string, std::optional<PanelTone>> cases[] = {
      {"GNOME", PanelTone::dark},
      {"ubuntu:GNOME", PanelTone::dark},
      {"GNOME-Classic:GNOME", std::nullopt},
      {"KDE", std::nullopt},
      {"", std::nullopt},
      {"XFCE", std::nullopt},
      {"GNOME-Flashback:GNOME", std::nullopt},
      {"Budgie:GNOME", PanelTone::dark},
  };
  for (const auto& [desktop, tone] : cases) EXPECT_EQ(fixedPanelTone(desktop), tone) << desktop;
}

TEST_F(InterfaceAppearanceTest, PanelIsPlacedInsideTheScreenOnItsFirstOpen) {
  // The panel opened from the tray's position at the right edge of the screen.
  auto& opened = extra();
  opened.openPanel(QPoint(screenArea().right() - 8, screenArea().top() + 4));
  settle();
  const QRect frame = opened.panel().frameGeometry();
  EXPECT_TRUE(screenArea().contains(frame))
      << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
  EXPECT_EQ(opened.panel().width(), 300);
  EXPECT_GT(opened.panel().height(), 200);  // laid out, not a default size

  const QRect screen(0, 0, 2048, 1152), top(0, 0, 2048, 1120), bottom(0, 32, 2048, 1120);
  const QSize size(356, 286);
  const struct {
    std::optional<QRect> icon;
    QPoint pointer;
    QRect available;
    QPoint expected;
  } cases[] = {
      {QRect(1990, 1124, 22, 22), {}, top, QPoint(1692, 834)},     // bottom panel: above its icon
      {QRect(1990, 6, 22, 22), {}, bottom, QPoint(1692, 32)},      // top panel: under it, held in
      {QRect(100, 6, 22, 22), {}, bottom, QPoint(100, 32)},        // left of the screen: by the icon
      {std::nullopt, QPoint(2040, 10), screen, QPoint(1692, 11)},  // no icon: at the pointer
      {std::nullopt, QPoint(2040, 1150), screen, QPoint(1692, 864)},
  };
  for (const auto& c : cases) {
    const QRect placed = MenuBarExtra::placement(size, c.icon, c.pointer, c.available);
    EXPECT_EQ(placed.topLeft(), c.expected) << c.pointer.x() << "," << c.pointer.y();
    EXPECT_TRUE(c.available.contains(placed));
  }
}

TEST_F(InterfaceAppearanceTest, WindowsNameTheProgramAndCarryItsIcon) {
  auto& opened = extra();
  EXPECT_EQ(QGuiApplication::desktopFileName().toStdString(), "org.tarnwick.host");
  EXPECT_EQ(QCoreApplication::applicationName().toStdString(), "Tarnwick Host");  // the tray item's title
  EXPECT_FALSE(QGuiApplication::windowIcon().isNull());
  EXPECT_EQ(opened.panel().windowTitle().toStdString(), "Tarnwick Host");
  host->openSetupWindow();
  settle();
  QWidget& setup = *host->setupWindow();
  EXPECT_EQ(setup.windowTitle().toStdString(), "Set Up Tarnwick Host");
  EXPECT_FALSE(setup.windowIcon().isNull());
  host->openSettingsWindow(SettingsTab::privacy);
  settle();
  SettingsWindow& settings = *host->settingsWindow();
  EXPECT_EQ(settings.windowTitle().toStdString(), "Privacy \u2014 Tarnwick Host");
  EXPECT_FALSE(settings.windowIcon().isNull());
  // Opened while the guide shows, the settings window stands beside it.
  EXPECT_FALSE(settings.frameGeometry().intersects(setup.frameGeometry()));
  EXPECT_TRUE(screenArea().contains(settings.frameGeometry()));
  saveScreenshot(ApplicationIdentity::applicationIcon().pixmap(QSize(128, 128)), "application-icon");
}

TEST_F(InterfaceAppearanceTest, EveryWindowInLightAndDarkPalettes) {
  for (const bool dark : {false, true}) {
    QApplication::setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());
    host.reset();
    settle();
    controller.devices = {{"A1", "Anna's iPad", {}, std::chrono::system_clock::now() - std::chrono::hours(30)}};
    auto& opened = extra();
    EXPECT_EQ(opened.tone(), dark ? PanelTone::dark : PanelTone::light);
    const std::string suffix = dark ? "-dark" : "-light";
    screenshot(opened.panel(), "appearance-panel" + suffix);
    host->openSetupWindow();
    screenshot(*host->setupWindow(), "appearance-setup" + suffix);
    const char* names[] = {"general", "privacy", "devices", "network"};
    for (int tab = 0; tab < 4; ++tab) {
      host->openSettingsWindow(static_cast<SettingsTab>(tab));
      screenshot(*host->settingsWindow(), "appearance-settings-" + std::string(names[tab]) + suffix);
    }
  }
}

}  // namespace
}  // namespace tarnwick
