#include "TarnwickHost/Interface/ApplicationIdentity.h"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include "Base/ProductIdentifiers.h"
#include "RemoteCore/Branding.h"
#include "TarnwickHost/Interface/ViewSupport.h"

namespace tarnwick::ApplicationIdentity {

namespace {
// Where the built-in copies of data/icons/ lie among the program's resources.
const QString builtInIcons = QStringLiteral(":/icons/");

QPixmap rendered(QSvgRenderer& renderer, int side) {
  QPixmap pixmap(side, side);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  renderer.render(&painter, QRectF(0, 0, side, side));
  return pixmap;
}
}  // namespace

QString desktopFileName() { return qtText(ProductIdentifiers::hostApplication); }
QString iconName() { return qtText(ProductIdentifiers::hostApplication); }
QString symbolicIconName() { return iconName() + QStringLiteral("-symbolic"); }

QIcon applicationIcon() {
  QIcon themed = QIcon::fromTheme(iconName());
  if (!themed.isNull() && !themed.availableSizes().isEmpty()) return themed;
  // Drawn from the built-in SVG at the sizes windows and panels ask for, so
  // no image plug-in is needed.
  QSvgRenderer renderer(builtInIcons + iconName() + QStringLiteral(".svg"));
  QIcon icon;
  if (!renderer.isValid()) return icon;
  for (int side : {16, 22, 24, 32, 48, 64, 128, 256}) icon.addPixmap(rendered(renderer, side));
  return icon;
}

QPixmap builtInSymbolicPixmap(const QColor& colour, int side) {
  QFile file(builtInIcons + symbolicIconName() + QStringLiteral(".svg"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  // The symbolic drawing is in one colour, which desktops replace; so do we.
  QByteArray svg = file.readAll();
  svg.replace("#2e3436", colour.name(QColor::HexRgb).toLatin1());
  QSvgRenderer renderer(svg);
  QPixmap pixmap = rendered(renderer, side);
  if (colour.alpha() < 255) {
    QPainter painter(&pixmap);
    painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    painter.fillRect(pixmap.rect(), QColor(0, 0, 0, colour.alpha()));
  }
  return pixmap;
}

void apply() {
  // The tray item's title and id are the application's name.
  QCoreApplication::setApplicationName(qtText(Branding::hostAppName));
  QGuiApplication::setDesktopFileName(desktopFileName());
  QGuiApplication::setWindowIcon(applicationIcon());
}

}  // namespace tarnwick::ApplicationIdentity
