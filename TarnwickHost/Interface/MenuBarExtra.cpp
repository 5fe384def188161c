/*
 * Shows the host's menu in a panel and keeps a tray icon in step with the controller. The
 * constructor decides once whether a tray exists, and that choice fixes the panel's window type
 * and whether start() shows the icon or the panel itself. Controller changes come back through
 * sync(), which works out the symbol and title and applies them to the icon if there is one;
 * clicks on the icon go to togglePanel().
 */
#include "TarnwickHost/Interface/MenuBarExtra.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include "RemoteCore/Branding.h"
#include "TarnwickHost/Interface/HostInterface.h"
#include "TarnwickHost/Interface/HostMenu.h"
#include "TarnwickHost/Interface/Symbols.h"

namespace tarnwick {

namespace {
// The panel's window: a pop-up under the tray icon, or without a tray an
// ordinary window that minimises instead of closing.
class PanelWindow final : public QWidget {
 public:
  explicit PanelWindow(bool popup)
      : QWidget(nullptr, popup ? Qt::Popup
                               : Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                     Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint),
        popup_(popup) {
    setWindowTitle(qtText(Branding::hostAppName));
  }

 protected:
  void closeEvent(QCloseEvent* event) override {
    if (popup_) return QWidget::closeEvent(event);
    // Ignoring the event keeps the window from closing, so it can be restored from its minimised
    // state.
    event->ignore();
    showMinimized();
  }

 private:
  bool popup_;
};
}  // namespace

MenuBarExtra::MenuBarExtra(HostInterface& host) : host_(host) {
  const bool tray = QSystemTrayIcon::isSystemTrayAvailable();
  panel_ = std::make_unique<PanelWindow>(tray);
  auto* layout = new QVBoxLayout(panel_.get());
  layout->setContentsMargins(0, 0, 0, 0);
  // Holds the window at the layout's size hint, so it grows and shrinks with the menu.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  menu_ = new HostMenu(host);
  layout->addWidget(menu_);
  if (tray) {
    tray_ = new QSystemTrayIcon(this);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context) togglePanel();
    });
  }
  keep(host.services().controller.observe(redraw()));
  syncNow();
}

MenuBarExtra::~MenuBarExtra() = default;

QWidget& MenuBarExtra::panel() { return *panel_; }

void MenuBarExtra::start() {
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
  if (tray_) {
    tray_->setIcon(symbolIcon(symbol_, panel_->palette().color(QPalette::WindowText)));
    tray_->setToolTip(qtText(title_.empty() ? std::string(Branding::hostAppName) : title_));
  }
}

void MenuBarExtra::togglePanel() {
  if (panel_->isVisible()) {
    panel_->hide();
    return;
  }
  // Sized before it is measured: the placement below works from panel_->size().
  panel_->adjustSize();
  // Under the icon where the tray tells where it is, else at the pointer;
  // always on the screen.
  const QRect icon = tray_->geometry();
  const QPoint anchor = icon.isValid() ? icon.bottomLeft() : QCursor::pos();
  QScreen* screen = QGuiApplication::screenAt(anchor);
  if (!screen) screen = QGuiApplication::primaryScreen();
  QRect frame(anchor, panel_->size());
  if (screen) {
    const QRect area = screen->availableGeometry();
    // No room below: with a known icon position the panel opens upwards. For an icon from y 1050
    // to 1079, a 400-pixel panel would end at 1478; past an area bottom of 1049 it is moved to end
    // at 1050 and so starts at 651.
    if (frame.bottom() > area.bottom()) frame.moveBottom(icon.isValid() ? icon.top() : area.bottom());
    if (frame.right() > area.right()) frame.moveRight(area.right());
    // Left and top are corrected last, so a panel larger than the screen area keeps its top left
    // corner in view.
    if (frame.left() < area.left()) frame.moveLeft(area.left());
    if (frame.top() < area.top()) frame.moveTop(area.top());
  }
  panel_->move(frame.topLeft());
  bringForward(*panel_);
}

}  // namespace tarnwick
