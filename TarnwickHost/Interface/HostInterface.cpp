#include "TarnwickHost/Interface/HostInterface.h"

#include <QApplication>
#include <QScreen>
#include <QWidget>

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
// Places a new window in the middle of the primary screen.
void centre(QWidget& window) {
  window.adjustSize();
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(), window.size());
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
  }
}
}  // namespace

HostInterface::HostInterface(InterfaceServices services) : services_(std::move(services)) {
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
    centre(*settings_);
  }
  if (tab) settings_->select(*tab);
  bringForward(*settings_);
}

void HostInterface::openSetupWindow() {
  closeTrayPanel();
  if (!setup_) {
    setup_ = std::make_unique<SetupView>(*this, [this] { finishSetup(); });
    centre(*setup_);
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

void HostInterface::showAvailableUpdate() {
  // The updater has no windows of its own: a check the user asks for prepares the update.
  services_.updates.controller().checkForUpdates();
}

void HostInterface::checkForUpdatesNow() { services_.updates.controller().checkForUpdates(); }

void HostInterface::quit() { services_.quit(); }

}  // namespace tarnwick
