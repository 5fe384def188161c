/*
 * Shows the sharing switches and a list of permission rows, both filled by sync() from the
 * controller's present state. Each sync describes the rows as PermissionRow values, attaches
 * remembered notes, and replaces the old row widgets with what make() returns. A button press asks
 * the controller for something and then schedules a sync, so the row follows the outcome. When
 * there was nothing to open, noteNothingOpened() stores a sentence in notes_, which outlives the
 * row widgets and is shown by the next sync.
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

const std::string screenRecordingTitle = "Screen Recording";
const std::string accessibilityTitle = "Accessibility (control input)";
const std::string cameraTitle = "Camera (for the iPad or iPhone camera)";
const std::string microphoneTitle = "Microphone (for the Mac's sound on the iPad or iPhone)";
const std::string notificationsTitle = "Notifications";

// What a row says when its button found nothing to open. On X11 every
// program may read the screen and send input, so those two have no switch.
std::string nothingToOpen(const std::string& anchor, bool granted) {
  // The X11 sentences answer a press of Turn Off…, hence the test for granted.
  // Privacy_ScreenCapture with granted false, or an empty anchor, falls through to the general
  // sentence.
  if (granted && anchor == "Privacy_ScreenCapture")
    return "Nothing to switch off here: on this desktop (X11) every program may read the screen.";
  if (granted && anchor == "Privacy_Accessibility")
    return "Nothing to switch off here: on this desktop (X11) every program may send input.";
  return "This desktop has no settings page for this.";
}
}  // namespace

// Returns a widget without a parent; the layout it is added to takes it over. The row value itself
// may be gone by the time a button is pressed, so nothing in the widget may refer back to it.
QWidget* PermissionRow::make() const {
  auto* widget = new QWidget;
  auto* lines = new QVBoxLayout(widget);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(2);
  auto* row = new QHBoxLayout;
  lines->addLayout(row);
  if (!note.empty()) lines->addWidget(plainLabel(note, TextStyle::secondaryCaption));
  row->addWidget(granted ? symbolLabel("checkmark.circle.fill", InterfaceTexts::Status::Tint::green)
                         : symbolLabel("exclamationmark.triangle.fill", InterfaceTexts::Status::Tint::orange));
  row->addWidget(plainLabel(title), 1);
  auto button = [&](std::string_view text, const std::function<void()>& run, std::string_view help) {
    auto* pressed = new QPushButton(buttonTitle(text));
    if (!help.empty()) pressed->setToolTip(qtText(help));
    // The callback is copied into the connection: sync() keeps its rows in a local vector that is
    // destroyed long before a click can come.
    QObject::connect(pressed, &QPushButton::clicked, pressed, [run] { run(); });
    row->addWidget(pressed);
  };
  // A missing permission gets Grant…, preceded by Quit & Reopen where offered. One in force gets
  // Turn Off…, or no button if turnOff is empty.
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
  // Connected to clicked, which Qt sends for the user's presses and not for setChecked(). sync()
  // can therefore set the box from the controller without writing the same value back.
  connect(clipboard_, &QCheckBox::clicked, this, [this, &controller](bool on) {
    controller.setSyncsClipboard(on);
    scheduleSync();
  });
  files_ = addSwitch(
      *share, "Receive files",
      "Files sent from your iPad or iPhone are saved in " + host.services().downloadsName + ", as with AirDrop.");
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

void PrivacySettings::noteNothingOpened(const std::string& title, bool granted, const std::string& anchor) {
  // Keyed by title, so a second press replaces the first note. This does not redraw; callers see
  // to it that a sync follows.
  notes_[title] = {granted, nothingToOpen(anchor, granted)};
}

void PrivacySettings::grantScreenRecording() {
  auto& controller = host_.services().controller;
  if (controller.requestScreenCaptureAccess()) return;
  // Remembering the request makes the next sync offer Quit & Reopen in this row. The rest runs
  // from the event loop, after the button's own handler has returned, and is dropped if this view
  // is destroyed first.
  controller.setAskedForScreenRecording(true);
  // The request ends in the screen-recording settings, which this desktop
  // does not have when access is still missing afterwards.
  QMetaObject::invokeMethod(
      this,
      [this, &controller] {
        // Runs after the click that queued it, so it schedules its own sync for the note; the one
        // scheduled by the click may already be over.
        controller.requestScreenRecording();
        if (!controller.hasScreenRecording()) {
          noteNothingOpened(screenRecordingTitle, false, "Privacy_ScreenCapture");
          scheduleSync();
        }
      },
      Qt::QueuedConnection);
}

void PrivacySettings::requestMedia(HostControllerModel::MediaType type) {
  auto& controller = host_.services().controller;
  const bool video = type == HostControllerModel::MediaType::video;
  const auto status = video ? controller.cameraAccess() : controller.microphoneAccess();
  const std::string anchor = video ? "Privacy_Camera" : "Privacy_Microphone";
  // The system is asked while no decision has been made; after that, the way to change the answer
  // is the settings page. The status is read at the press, not taken from the row, so the note
  // records the state as it is now.
  if (status == Authorization::notDetermined)
    controller.requestMediaAccess(type);
  else if (!controller.openPrivacySettings(anchor))
    noteNothingOpened(video ? cameraTitle : microphoneTitle, status == Authorization::authorized, anchor);
}

void PrivacySettings::sync() {
  auto& controller = host_.services().controller;
  clipboard_->setChecked(controller.syncsClipboard());
  files_->setChecked(controller.receivesFiles());

  // Wraps a button's callback so that a sync follows it. It is scheduled, as the sync clears the
  // row that holds the pressed button.
  auto refreshed = [this](std::function<void()> run) {
    return [this, run = std::move(run)] {
      run();
      scheduleSync();
    };
  };
  // A settings page, or a note under the row when the desktop has none.
  auto pane = [this, &controller, refreshed](std::string title, bool granted, std::string anchor) {
    return refreshed([this, &controller, title, granted, anchor] {
      if (!controller.openPrivacySettings(anchor)) noteNothingOpened(title, granted, anchor);
    });
  };
  const auto nothing = [] {};
  const bool screen = controller.hasScreenRecording();
  const bool accessibility = controller.hasAccessibility();
  const bool camera = controller.cameraAccess() == Authorization::authorized;
  const bool microphone = controller.microphoneAccess() == Authorization::authorized;
  // An unknown answer counts as allowed: the row then shows the green tick and Turn Off… instead
  // of a warning.
  const bool notifications = controller.notificationsAllowed().value_or(true);
  std::vector<PermissionRow> rows;
  // The values are matched to PermissionRow's fields by position: title, granted, action, turnOff,
  // offersRelaunch, relaunch, note. A field added in the middle of the struct shifts the ones
  // after it in each row here.
  rows.push_back({screenRecordingTitle,
                  screen,
                  refreshed([this] { grantScreenRecording(); }),
                  pane(screenRecordingTitle, screen, "Privacy_ScreenCapture"),
                  controller.askedForScreenRecording(),
                  refreshed([&controller] { controller.relaunch(); }),
                  {}});
  // The permission is read again straight after the prompt, and a note is made if it is still
  // missing. The empty anchor selects the general sentence.
  rows.push_back({accessibilityTitle,
                  accessibility,
                  refreshed([this, &controller] {
                    controller.promptForAccessibility();
                    controller.refreshPermissions();
                    if (!controller.hasAccessibility()) noteNothingOpened(accessibilityTitle, false, "");
                  }),
                  pane(accessibilityTitle, accessibility, "Privacy_Accessibility"),
                  false,
                  nothing,
                  {}});
  // Access that is still granted keeps the row even with the camera no longer shared, so that it
  // can be turned off. With neither, the row is left out. The microphone row follows the same
  // rule.
  if (controller.sharesCamera() || camera)
    rows.push_back({cameraTitle,
                    camera,
                    refreshed([this] { requestMedia(HostControllerModel::MediaType::video); }),
                    pane(cameraTitle, camera, "Privacy_Camera"),
                    false,
                    nothing,
                    {}});
  if (controller.sendsSound() || microphone)
    rows.push_back({microphoneTitle,
                    microphone,
                    refreshed([this] { requestMedia(HostControllerModel::MediaType::audio); }),
                    pane(microphoneTitle, microphone, "Privacy_Microphone"),
                    false,
                    nothing,
                    {}});
  // One callback serves both Grant… and Turn Off…, since both lead to the same settings. It
  // captures the state the row was built with, so the note matches that row in the next sync.
  const auto notificationSettings = refreshed([this, &controller, notifications] {
    if (!controller.openNotificationSettings()) noteNothingOpened(notificationsTitle, notifications, "");
  });
  rows.push_back({notificationsTitle, notifications, notificationSettings, notificationSettings, false, nothing, {}});

  clearLayout(*permissions_);
  for (auto& row : rows) {
    // A note lasts while the row's state is the one it was made in.
    if (const auto note = notes_.find(row.title); note != notes_.end()) {
      // A note made while access was missing is erased once a sync finds it granted, and does not
      // return if access is later withdrawn.
      if (note->second.granted == row.granted)
        row.note = note->second.text;
      else
        notes_.erase(note);
    }
    permissions_->addWidget(row.make());
  }
}

}  // namespace tarnwick
