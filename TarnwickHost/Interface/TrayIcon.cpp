#include "TarnwickHost/Interface/TrayIcon.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QStringList>

#include "TarnwickHost/Interface/ApplicationIdentity.h"
#include "TarnwickHost/Interface/Symbols.h"

namespace tarnwick {

namespace {
constexpr const char* plainSymbol = "display";

// Draws the symbol with its rim at any size; names the installed symbolic
// icon in the plain state.
class TrayIconEngine final : public QIconEngine {
 public:
  TrayIconEngine(std::string symbol, PanelTone tone) : symbol_(std::move(symbol)), tone_(tone) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
    const int side = std::min(rect.width(), rect.height());
    if (side <= 0) return;
    const QRectF box(rect.x() + (rect.width() - side) / 2.0, rect.y() + (rect.height() - side) / 2.0, side, side);
    const QPixmap rim = glyph(trayRim(tone_), side);
    const qreal step = std::max(1.0, side / 16.0);
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        if (dx != 0 || dy != 0) painter->drawPixmap(box.translated(dx * step, dy * step), rim, rim.rect());
    const QPixmap ink = glyph(trayInk(tone_), side);
    painter->drawPixmap(box, ink, ink.rect());
    painter->restore();
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint(&painter, QRect(QPoint(), size), mode, state);
    return pixmap;
  }

  QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
    return {QSize(16, 16), QSize(22, 22), QSize(24, 24), QSize(32, 32), QSize(48, 48), QSize(64, 64)};
  }
  QIconEngine* clone() const override { return new TrayIconEngine(symbol_, tone_); }
  QString key() const override { return QStringLiteral("TarnwickTrayIcon"); }
  QString iconName() override { return symbol_ == plainSymbol ? ApplicationIdentity::symbolicIconName() : QString(); }

 private:
  QPixmap glyph(const QColor& colour, int side) const {
    if (symbol_ == plainSymbol) {
      QPixmap drawn = ApplicationIdentity::builtInSymbolicPixmap(colour, side * 2);
      if (!drawn.isNull()) return drawn;
    }
    return symbolPixmap(symbol_, colour, side);
  }

  std::string symbol_;
  PanelTone tone_;
};
}  // namespace

std::optional<PanelTone> desktopColourScheme() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return std::nullopt;
  const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
  if (bus.interface() && !bus.interface()->isServiceRegistered(service).value()) return std::nullopt;
  QDBusMessage read =
      QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/portal/desktop"),
                                     QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
  read << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
  const QDBusMessage reply = bus.call(read, QDBus::Block, 250);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
  // The value comes wrapped in one or two variants; 1 prefers dark, 2 light.
  QVariant value = reply.arguments().first();
  while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
    value = value.value<QDBusVariant>().variant();
  bool ok = false;
  const uint scheme = value.toUInt(&ok);
  if (!ok) return std::nullopt;
  if (scheme == 1) return PanelTone::dark;
  if (scheme == 2) return PanelTone::light;
  return std::nullopt;
}

std::optional<PanelTone> fixedPanelTone(const std::string& currentDesktop) {
  const QStringList names = QString::fromStdString(currentDesktop).split(QLatin1Char(':'));
  // GNOME Classic and Flashback name GNOME too, with panels in the windows' style.
  if (names.contains(QStringLiteral("GNOME")) && !names.contains(QStringLiteral("GNOME-Classic")) &&
      !names.contains(QStringLiteral("GNOME-Flashback")))
    return PanelTone::dark;
  return std::nullopt;
}

PanelTone panelTone(const QPalette& palette, std::optional<PanelTone> preference) {
  if (preference) return *preference;
  return palette.color(QPalette::Window).lightness() < 128 ? PanelTone::dark : PanelTone::light;
}

QColor trayInk(PanelTone tone) { return tone == PanelTone::dark ? QColor(0xf6, 0xf5, 0xf4) : QColor(0x2e, 0x34, 0x36); }

QColor trayRim(PanelTone tone) { return tone == PanelTone::dark ? QColor(0, 0, 0, 150) : QColor(255, 255, 255, 170); }

QIcon trayIcon(const std::string& symbol, PanelTone tone) { return QIcon(new TrayIconEngine(symbol, tone)); }

}  // namespace tarnwick
