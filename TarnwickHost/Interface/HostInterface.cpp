#include "TarnwickHost/Interface/HostInterface.h"

#include <QApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

#include "TarnwickHost/Interface/ApplicationIdentity.h"
#include "TarnwickHost/Interface/MenuBarExtra.h"
#include "TarnwickHost/Interface/SettingsWindow.h"
#include "TarnwickHost/Interface/SetupView.h"

namespace tarnwick {

void bringForward(QWidget& window) {
  if (window.isMinimized()) window.showNormal();
  window.show();
  window.raise();
  window.activateWindow();
}

namespace {
// Places a new window in the middle of the primary screen, or, when `other`
// is on screen there, beside it (right, else left), else moved down and
// right from it, so one never hides the other.
void placeApart(QWidget& window, const QWidget* other) {
  window.adjustSize();
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  QRect frame(QPoint(), window.frameGeometry().size().expandedTo(window.size()));
  frame.moveCenter(area.center());
  if (other && other->isVisible() && other->frameGeometry().intersects(frame)) {
    constexpr int gap = 24;
    const QRect taken = other->frameGeometry();
    QRect right = frame, left = frame;
    right.moveLeft(taken.right() + gap);
    left.moveRight(taken.left() - gap);
    if (area.contains(right))
      frame = right;
    else if (area.contains(left))
      frame = left;
    else
      frame.moveTopLeft(taken.topLeft() + QPoint(2 * gap, 2 * gap));
  }
  frame.moveRight(std::min(frame.right(), area.right()));
  frame.moveBottom(std::min(frame.bottom(), area.bottom()));
  frame.moveLeft(std::max(frame.left(), area.left()));
  frame.moveTop(std::max(frame.top(), area.top()));
  window.move(frame.topLeft());
}
}  // namespace

HostInterface::HostInterface(InterfaceServices services) : services_(std::move(services)) {
  ApplicationIdentity::apply();
  // exit, not quit: quit first asks the windows to close, and the menu's
  // window (where no tray exists) refuses.
  if (!services_.quit) services_.quit = [] { QCoreApplication::exit(0); };
}

HostInterface::~HostInterface() = default;

void HostInterface::start() {
  if (!menuBar_) menuBar_ = std::make_unique<MenuBarExtra>(*this);
  menuBar_->start();
}

// A window opened from the tray's pop-up takes its place, as the panel
// closes when it loses the focus.
void HostInterface::closeTrayPanel() {
  if (menuBar_ && menuBar_->hasTray()) menuBar_->panel().hide();
}

void HostInterface::openSettingsWindow(std::optional<SettingsTab> tab) {
  closeTrayPanel();
  if (!settings_) {
    settings_ = std::make_unique<SettingsWindow>(*this);
    placeApart(*settings_, setup_.get());
  }
  if (tab) settings_->select(*tab);
  settings_->fitToContent();
  bringForward(*settings_);
  // Shown, the pages have their final fonts and styles: fit once more.
  settings_->fitToContent();
}

void HostInterface::openSetupWindow() {
  closeTrayPanel();
  if (!setup_) {
    setup_ = std::make_unique<SetupView>(*this, [this] { finishSetup(); });
    placeApart(*setup_, settings_.get());
  }
  bringForward(*setup_);
}

QWidget* HostInterface::setupWindow() { return setup_.get(); }

void HostInterface::showSetupWindowIfNeeded() {
  const auto& controller = services_.controller;
  if (controller.hasScreenRecording() && controller.hasAccessibility() && !controller.pairedDevices().empty() &&
      services_.defaults.boolean(setupCompletedKey).value_or(false))
    return;
  openSetupWindow();
}

void HostInterface::finishSetup() {
  services_.defaults.set(setupCompletedKey, true);
  if (setup_) setup_->close();
}

void HostInterface::requestLogOut() { logOutUnavailable_ = !services_.logOut.requestLogOut(); }

// Camera extensions never wait for an approval on this system (the session's
// service manager runs them), so there is no settings page to open.
void HostInterface::openCameraExtensionSettings() {}

// The updater has no windows of its own: the program comes forward with the
// settings window's General tab, whose Updates section shows the check and
// the download, and a check the user asks for prepares the update.
void HostInterface::showAvailableUpdate() { checkForUpdatesNow(); }

void HostInterface::checkForUpdatesNow() {
  openSettingsWindow(SettingsTab::general);
  services_.updates.controller().checkForUpdates();
}

void HostInterface::quit() { services_.quit(); }

}  // namespace tarnwick
