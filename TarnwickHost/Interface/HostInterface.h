#pragma once
// The application's interface: the tray icon with its panel, the setup
// guide and the settings window. The windows are made on first use and kept
// for the rest of the run (closing one only hides it); every later request
// shows the same window again. Main thread only; made after the
// QApplication, by the program entry, which keeps it for the whole run.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Desktop/SessionLogOut.h"
#include "Platform/Settings/SettingsStore.h"
#include "TarnwickHost/Bridging/CameraExtension.h"
#include "TarnwickHost/Interface/AudioDriverModel.h"
#include "TarnwickHost/Interface/HostControllerModel.h"
#include "TarnwickHost/Updates/Updates.h"

class QWidget;

namespace tarnwick {

class MenuBarExtra;
class SettingsWindow;
class SetupView;

// The settings window's tabs, numbered as they stand in the window.
enum class SettingsTab { general = 0, privacy = 1, devices = 2, network = 3 };

// What the views read and drive.
struct InterfaceServices {
  HostControllerModel& controller;
  AudioDriverModel& audio;
  CameraExtension& camera;
  Updates& updates;
  SettingsStore& defaults;  // "setupCompleted"
  SessionLogOut& logOut;
  std::string version = "?";  // the application's short version
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
  // The application's terminate request; quits the Qt loop when not given.
  std::function<void()> quit;
  // The received files' folder, named as the file manager shows it.
  std::string downloadsName = "Downloads";
};

class HostInterface {
 public:
  explicit HostInterface(InterfaceServices services);
  ~HostInterface();
  HostInterface(const HostInterface&) = delete;
  HostInterface& operator=(const HostInterface&) = delete;

  const InterfaceServices& services() const { return services_; }

  // Shows the tray icon, or the panel as a window where no tray exists.
  void start();

  // Without a tab the window keeps the tab last shown (General at first).
  void openSettingsWindow(std::optional<SettingsTab> tab = std::nullopt);
  void openSetupWindow();
  // Opens the guide unless both permissions are granted, a device is
  // paired and the guide was finished once.
  void showSetupWindowIfNeeded();
  // The guide's footer: stores "setupCompleted" and closes the guide.
  void finishSetup();

  // The panel's fixes.
  void requestLogOut();
  // Whether the last log-out request found no session service to take it.
  bool logOutUnavailable() const { return logOutUnavailable_; }
  void openCameraExtensionSettings();
  // Both bring the settings window forward on General, where the update's
  // progress shows, and start a check the user asked for.
  void showAvailableUpdate();
  // "Check Now".
  void checkForUpdatesNow();
  void quit();

  // The windows, once made (for the program's own use and for tests).
  MenuBarExtra* menuBarExtra() { return menuBar_.get(); }
  SettingsWindow* settingsWindow() { return settings_.get(); }
  QWidget* setupWindow();

  static constexpr const char* setupCompletedKey = "setupCompleted";

 private:
  void closeTrayPanel();

  InterfaceServices services_;
  std::unique_ptr<MenuBarExtra> menuBar_;
  std::unique_ptr<SettingsWindow> settings_;
  std::unique_ptr<SetupView> setup_;
  bool logOutUnavailable_ = false;
};

// Brings a kept window forward: shown, raised and given the focus.
void bringForward(QWidget& window);

}  // namespace tarnwick
