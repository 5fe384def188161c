#include "TarnwickHost/Interface/MenuBarExtra.h"

#include <QCloseEvent>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QLayout>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>
#include <functional>

#include "RemoteCore/Branding.h"
#include "TarnwickHost/Interface/HostInterface.h"
#include "TarnwickHost/Interface/HostMenu.h"

namespace tarnwick {

namespace {
// The panel's window: a pop-up beside the tray icon, or without a tray an
// ordinary window that minimises instead of closing. A change of size while
// shown (a row appearing) places it again.
class PanelWindow final : public QWidget {
 public:
  PanelWindow(bool popup, std::function<void()> resized)
      : QWidget(nullptr, flags(popup)), popup_(popup), resized_(std::move(resized)) {
    setWindowTitle(qtText(Branding::hostAppName));
  }

  // A tray appeared: from now on a pop-up beside its icon (hidden until then).
  void becomePopup() {
    popup_ = true;
    setWindowFlags(flags(true));
  }

 protected:
  void closeEvent(QCloseEvent* event) override {
    if (popup_) return QWidget::closeEvent(event);
    event->ignore();
    showMinimized();
  }
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    if (popup_ && isVisible()) resized_();
  }

 private:
  static Qt::WindowFlags flags(bool popup) {
    return popup ? Qt::Popup
                 : Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                       Qt::WindowMinimizeButtonHint;
  }

  bool popup_;
  std::function<void()> resized_;
};

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");

// Whether a StatusNotifier host is on the session bus, asked here rather
// than of Qt: Qt keeps its first answer about StatusNotifier trays for the
// process's life, so it is asked only once a host exists.
bool statusNotifierHostRegistered() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(watcherService).value())
    return false;
  QDBusMessage get =
      QDBusMessage::createMethodCall(watcherService, QStringLiteral("/StatusNotifierWatcher"),
                                     QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  get << watcherService << QStringLiteral("IsStatusNotifierHostRegistered");
  const QDBusMessage reply = bus.call(get, QDBus::Block, 250);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  return reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

// Whether a tray exists now: a StatusNotifier host, or on X11 also an
// XEmbed tray, which Qt looks for afresh each time.
bool trayAvailable() {
  if (statusNotifierHostRegistered()) return QSystemTrayIcon::isSystemTrayAvailable();
  return QGuiApplication::platformName() == QStringLiteral("xcb") && QSystemTrayIcon::isSystemTrayAvailable();
}

// Lays the window out as it will be shown: styles applied and every layout
// activated, so its size is the final one before it is placed.
void layOut(QWidget& window) {
  window.ensurePolished();
  for (auto* child : window.findChildren<QWidget*>()) child->ensurePolished();
  for (auto* layout : window.findChildren<QLayout*>()) layout->activate();
  if (window.layout()) window.layout()->activate();
  window.adjustSize();
}
}  // namespace

MenuBarExtra::MenuBarExtra(HostInterface& host) : host_(host) {
  const bool tray = trayAvailable();
  panel_ = std::make_unique<PanelWindow>(tray, [this] { place(); });
  auto* layout = new QVBoxLayout(panel_.get());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  menu_ = new HostMenu(host);
  layout->addWidget(menu_);
  desktopScheme_ = fixedPanelTone(qEnvironmentVariable("XDG_CURRENT_DESKTOP").toStdString());
  if (!desktopScheme_) desktopScheme_ = desktopColourScheme();
  if (tray)
    makeTray();
  else
    watchForTray();
  keep(host.services().controller.observe(redraw()));
  syncNow();
}

void MenuBarExtra::makeTray() {
  tray_ = new QSystemTrayIcon(this);
  // The menu of the tray's other button; StatusNotifier hosts show it as
  // the item's exported menu.
  trayMenu_ = std::make_unique<QMenu>();
  trayMenu_->addAction(buttonTitle(Branding::hostAppName), [this] { openPanel(QCursor::pos()); });
  trayMenu_->addAction(buttonTitle("Settings…"), [this] { host_.openSettingsWindow(); });
  tray_->setContextMenu(trayMenu_.get());
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger) togglePanel();
  });
}

// A tray that appears later (a desktop's tray extension enabled or started
// after the host) takes the window's place. A watcher comes before its
// host, so once a watcher is there the host is looked for every second.
void MenuBarExtra::watchForTray() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  trayWatch_ = new QDBusServiceWatcher(watcherService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
  trayCheck_ = new QTimer(this);
  trayCheck_->setInterval(std::chrono::seconds(1));
  connect(trayCheck_, &QTimer::timeout, this, [this] { adoptTray(); });
  connect(trayWatch_, &QDBusServiceWatcher::serviceRegistered, this, [this] {
    adoptTray();
    if (!tray_) trayCheck_->start();
  });
  connect(trayWatch_, &QDBusServiceWatcher::serviceUnregistered, this, [this] { trayCheck_->stop(); });
  // The watcher may have come between the first look and the watch.
  if (bus.interface() && bus.interface()->isServiceRegistered(watcherService).value()) trayCheck_->start();
}

void MenuBarExtra::adoptTray() {
  if (tray_ || !statusNotifierHostRegistered()) return;
  // With a host there, Qt's answer is final.
  trayCheck_->stop();
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
  trayWatch_->deleteLater();
  trayWatch_ = nullptr;
  static_cast<PanelWindow&>(*panel_).becomePopup();
  makeTray();
  iconShown_.reset();
  syncNow();
  if (started_) tray_->show();
}

MenuBarExtra::~MenuBarExtra() = default;

QWidget& MenuBarExtra::panel() { return *panel_; }

QIcon MenuBarExtra::trayIconShown() const { return tray_ ? tray_->icon() : trayIcon(symbol_, tone_); }

void MenuBarExtra::start() {
  started_ = true;
  if (tray_)
    tray_->show();
  else
    bringForward(*panel_);
}

void MenuBarExtra::sync() {
  const auto& controller = host_.services().controller;
  if (controller.isStreaming()) {
    symbol_ = "display.and.arrow.down";
    title_ = "Sharing";
  } else {
    symbol_ = controller.allowConnections() ? "display" : "display.trianglebadge.exclamationmark";
    title_.clear();
  }
  tone_ = panelTone(QGuiApplication::palette(), desktopScheme_);
  if (tray_) {
    // A new icon makes StatusNotifier hosts fetch it again: only on a change.
    if (iconShown_ != std::pair(symbol_, tone_)) {
      tray_->setIcon(trayIcon(symbol_, tone_));
      iconShown_ = std::pair(symbol_, tone_);
    }
    tray_->setToolTip(qtText(title_.empty() ? std::string(Branding::hostAppName) : title_));
  }
}

void MenuBarExtra::changeEvent(QEvent* event) {
  ModelView::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) scheduleSync();
}

void MenuBarExtra::togglePanel() {
  if (panel_->isVisible()) {
    panel_->hide();
    return;
  }
  openPanel(QCursor::pos());
}

void MenuBarExtra::openPanel(QPoint pointer) {
  pointer_ = pointer;
  layOut(*panel_);
  place();
  bringForward(*panel_);
  // Showing can still change the size (the platform's fonts): place again.
  layOut(*panel_);
  place();
}

void MenuBarExtra::place() {
  const QRect icon = tray_ ? tray_->geometry() : QRect();
  const std::optional<QRect> known = icon.isValid() ? std::optional<QRect>(icon) : std::nullopt;
  QScreen* screen = QGuiApplication::screenAt(known ? known->center() : pointer_);
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  // The window's frame, once shown with one, is what must fit.
  const QSize size = panel_->frameGeometry().size().expandedTo(panel_->size());
  const QRect frame = placement(size, known, pointer_, screen->availableGeometry());
  if (panel_->pos() != frame.topLeft()) panel_->move(frame.topLeft());
}

QRect MenuBarExtra::placement(QSize size, std::optional<QRect> icon, QPoint pointer, QRect available) {
  QRect frame(QPoint(), size);
  const QRect anchor = icon ? *icon : QRect(pointer, QSize(1, 1));
  // Away from the panel's edge: under an icon in the top half, above one in
  // the bottom half.
  if (anchor.center().y() < available.center().y())
    frame.moveTop(anchor.bottom() + 1);
  else
    frame.moveBottom(anchor.top() - 1);
  frame.moveLeft(anchor.left());
  if (frame.right() > available.right()) frame.moveRight(available.right());
  if (frame.left() < available.left()) frame.moveLeft(available.left());
  if (frame.bottom() > available.bottom()) frame.moveBottom(available.bottom());
  if (frame.top() < available.top()) frame.moveTop(available.top());
  return frame;
}

}  // namespace tarnwick
