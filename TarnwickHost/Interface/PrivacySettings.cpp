/*
 * Builds the switches for what is shared and a list of permission rows, each with its state and
 * the buttons that fit it. sync() reads the controller, fills the switches and rebuilds the rows;
 * a PermissionRow is only a short-lived description that make() turns into widgets. The rows'
 * actions are wrapped so that a scheduled sync follows them, which lets a row show its new state.
 */
#include "TarnwickHost/Interface/PrivacySettings.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "RemoteCore/Branding.h"
#include "TarnwickHost/Interface/AudioSection.h"
#include "TarnwickHost/Interface/CameraSection.h"
#include "TarnwickHost/Interface/HostInterface.h"

namespace tarnwick {

namespace {
const std::string appName(Branding::hostAppName);
using Authorization = HostControllerModel::MediaAuthorization;
}  // namespace

// Returns a parentless widget that the caller must place in a layout. A granted row offers Turn
// Off… only if turnOff is set; a row not granted offers Grant… and, where offersRelaunch is set,
// Quit & Reopen before it.
QWidget* PermissionRow::make() const {
  auto* widget = new QWidget;
  auto* row = new QHBoxLayout(widget);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(granted ? symbolLabel("checkmark.circle.fill", InterfaceTexts::Status::Tint::green)
                         : symbolLabel("exclamationmark.triangle.fill", InterfaceTexts::Status::Tint::orange));
  row->addWidget(plainLabel(title), 1);
  // help may view a joined string that lives only until this call returns; the tooltip takes its
  // text before that.
  auto button = [&](std::string_view text, const std::function<void()>& run, std::string_view help) {
    auto* pressed = new QPushButton(buttonTitle(text));
    if (!help.empty()) pressed->setToolTip(qtText(help));
    // run is copied into the connection, since the button outlives the row description it came
    // from.
    QObject::connect(pressed, &QPushButton::clicked, pressed, [run] { run(); });
    row->addWidget(pressed);
  };
  if (!granted) {
    if (offersRelaunch)
      button("Quit & Reopen", relaunch,
             "Once it's turned on in System Settings, macOS applies it when " + appName + " reopens.");
    button("Grant…", action, {});
  } else if (turnOff) {
    button("Turn Off…", turnOff, "Opens System Settings, where you can switch it off for " + appName + ".");
  }
  return widget;
}

PrivacySettings::PrivacySettings(HostInterface& host, QWidget* parent) : ModelView(parent), host_(host) {
  auto& controller = host.services().controller;
  auto* form = new QVBoxLayout(this);
  auto* share = addSection(*form, "Share with your iPad or iPhone");
  clipboard_ = addSwitch(*share, "Sync clipboard",
                         "Text copied on one device can be pasted on the other. Items marked private, e.g. from "
                         "password managers, are never synced.");
  // clicked fires for the user's clicks but not for setChecked(), so the values sync() writes
  // don't come back as changes.
  connect(clipboard_, &QCheckBox::clicked, this, [this, &controller](bool on) {
    controller.setSyncsClipboard(on);
    scheduleSync();
  });
  files_ = addSwitch(*share, "Receive files",
                     "Files sent from your iPad or iPhone are saved in Downloads, as with AirDrop.");
  connect(files_, &QCheckBox::clicked, this, [this, &controller](bool on) {
    controller.setReceivesFiles(on);
    scheduleSync();
  });
  share->addWidget(new CameraSection(host));
  share->addWidget(new AudioSection(host));

  permissions_ = addSection(*form, "Permissions");
  addFooter(*form, "macOS keeps these in System Settings; Turn Off… opens the right place.");
  form->addStretch();

  keep(controller.observe(redraw()));
  syncNow();
}

// If access isn't given at once, records that it was asked for, which lets the next sync() offer
// Quit & Reopen. The second request is queued so that it runs after this click handler has
// returned, and is dropped if the view goes first.
void PrivacySettings::grantScreenRecording() {
  auto& controller = host_.services().controller;
  if (controller.requestScreenCaptureAccess()) return;
  controller.setAskedForScreenRecording(true);
  QMetaObject::invokeMethod(
      this, [&controller] { controller.requestScreenRecording(); }, Qt::QueuedConnection);
}

// Requests access only while the choice is undetermined; in other states it opens the matching
// settings pane instead.
void PrivacySettings::requestMedia(HostControllerModel::MediaType type) {
  auto& controller = host_.services().controller;
  const bool video = type == HostControllerModel::MediaType::video;
  const auto status = video ? controller.cameraAccess() : controller.microphoneAccess();
  if (status == Authorization::notDetermined)
    controller.requestMediaAccess(type);
  else
    controller.openPrivacySettings(video ? "Privacy_Camera" : "Privacy_Microphone");
}

void PrivacySettings::sync() {
  auto& controller = host_.services().controller;
  clipboard_->setChecked(controller.syncsClipboard());
  files_->setChecked(controller.receivesFiles());

  auto refreshed = [this](std::function<void()> run) {
    return [this, run = std::move(run)] {
      run();
      scheduleSync();
    };
  };
  auto pane = [&controller, refreshed](std::string anchor) {
    return refreshed([&controller, anchor] { controller.openPrivacySettings(anchor); });
  };
  // Fills the relaunch slot of rows with offersRelaunch false, where make() doesn't use it.
  const auto nothing = [] {};
  std::vector<PermissionRow> rows;
  rows.push_back({"Screen Recording", controller.hasScreenRecording(), refreshed([this] { grantScreenRecording(); }),
                  pane("Privacy_ScreenCapture"), controller.askedForScreenRecording(),
                  refreshed([&controller] { controller.relaunch(); })});
  rows.push_back({"Accessibility (control input)", controller.hasAccessibility(),
                  refreshed([&controller] { controller.promptForAccessibility(); }), pane("Privacy_Accessibility"),
                  false, nothing});
  // Listed when sharing is on or access is already held, so access can still be turned off here
  // after sharing is switched off.
  if (controller.sharesCamera() || controller.cameraAccess() == Authorization::authorized)
    rows.push_back({"Camera (for the iPad or iPhone camera)", controller.cameraAccess() == Authorization::authorized,
                    refreshed([this] { requestMedia(HostControllerModel::MediaType::video); }), pane("Privacy_Camera"),
                    false, nothing});
  if (controller.sendsSound() || controller.microphoneAccess() == Authorization::authorized)
    rows.push_back({"Microphone (for the Mac's sound on the iPad or iPhone)",
                    controller.microphoneAccess() == Authorization::authorized,
                    refreshed([this] { requestMedia(HostControllerModel::MediaType::audio); }),
                    pane("Privacy_Microphone"), false, nothing});
  const auto notificationSettings = refreshed([&controller] { controller.openNotificationSettings(); });
  // An unknown answer counts as allowed, so the row shows the green mark and Turn Off… instead of
  // a warning. Both buttons lead to the same settings.
  rows.push_back({"Notifications", controller.notificationsAllowed().value_or(true), notificationSettings,
                  notificationSettings, false, nothing});

  clearLayout(*permissions_);
  for (const auto& row : rows) permissions_->addWidget(row.make());
}

}  // namespace tarnwick
