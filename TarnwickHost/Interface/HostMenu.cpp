#include "TarnwickHost/Interface/HostMenu.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "RemoteCore/Branding.h"
#include "TarnwickHost/Interface/HostInterface.h"
#include "TarnwickHost/Interface/PairingSection.h"
#include "TarnwickHost/Interface/Symbols.h"

namespace tarnwick {

namespace {
// The line starts without a parent; adding it to the panel's layout makes the panel its owner.
QFrame* divider() {
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}
}  // namespace

HostMenu::HostMenu(HostInterface& host, QWidget* parent) : ModelView(parent), host_(host) {
  const auto& services = host.services();
  auto& controller = services.controller;
  setFixedWidth(300);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 16);
  layout->setSpacing(12);
  // The width is fixed above and the height follows the rows at that width
  // (the panel window sizes itself to both); a fixed-size constraint here
  // would replace the width by the rows' narrower preference.
  layout->setSizeConstraint(QLayout::SetNoConstraint);

  auto* header = new QVBoxLayout;
  header->setSpacing(4);
  header->addWidget(plainLabel(Branding::hostAppName, TextStyle::headline));
  auto* statusRow = new QHBoxLayout;
  statusRow->setSpacing(6);
  statusIcon_ = new QLabel;
  statusRow->addWidget(statusIcon_);
  status_ = plainLabel("");
  statusRow->addWidget(status_, 1);
  header->addLayout(statusRow);
  layout->addLayout(header);

  attention_ = new QVBoxLayout;
  attention_->setSpacing(12);
  layout->addLayout(attention_);

  allow_ = new QCheckBox(buttonTitle("Allow connections"));
  connect(allow_, &QCheckBox::clicked, this, [this, &controller](bool on) {
    controller.setAllowConnections(on);
    scheduleSync();
  });
  layout->addWidget(allow_);

  auto* showsRow = new QHBoxLayout;
  showsRow->addWidget(plainLabel("The device shows"));
  shows_ = new QComboBox;
  shows_->addItem(QStringLiteral("This Mac's screen"));
  shows_->addItem(QStringLiteral("A second display"));
  shows_->setAccessibleName(QStringLiteral("The device shows"));
  const auto help = QStringLiteral(
      "A second display extends this Mac's desktop onto the iPad or iPhone, like Sidecar. Changes apply straight "
      "away.");
  shows_->setToolTip(help);
  connect(shows_, &QComboBox::activated, this, [this, &controller](int index) {
    controller.setDisplayMode(index == 0 ? HostControllerModel::DisplayMode::mirror
                                         : HostControllerModel::DisplayMode::extend);
    scheduleSync();
  });
  showsRow->addWidget(shows_, 1);
  layout->addLayout(showsRow);

  layout->addWidget(divider());
  layout->addWidget(new PairingSection(host));
  layout->addWidget(divider());

  auto* bottom = new QHBoxLayout;
  disconnect_ = new QPushButton(buttonTitle("Disconnect"));
  markDestructive(*disconnect_);
  connect(disconnect_, &QPushButton::clicked, this, [this, &controller] {
    controller.disconnect();
    scheduleSync();
  });
  bottom->addWidget(disconnect_);
  bottom->addStretch();
  auto* settings = new QPushButton(buttonTitle("Settings…"));
  connect(settings, &QPushButton::clicked, this, [this] { host_.openSettingsWindow(); });
  bottom->addWidget(settings);
  layout->addLayout(bottom);

  keep(controller.observe(redraw()));
  keep(services.audio.observe(redraw()));
  keep(services.camera.observe(redraw()));
  keep(services.updates.observe(redraw()));
  syncNow();
}

// Permissions can change in System Settings while the panel is hidden, so they are looked up again
// whenever it is shown.
void HostMenu::showEvent(QShowEvent* event) {
  ModelView::showEvent(event);
  host_.services().controller.refreshPermissions();
}

void HostMenu::sync() {
  const auto& services = host_.services();
  const auto& controller = services.controller;
  const bool streaming = controller.isStreaming();
  const auto tint = streaming ? InterfaceTexts::Status::Tint::green : InterfaceTexts::Status::Tint::secondary;
  statusIcon_->setPixmap(symbolPixmap(streaming ? "dot.radiowaves.left.and.right" : "wifi", tintColor(tint), 14));
  setPlainText(*status_, controller.statusText());
  // Idle text takes the panel's placeholder colour; during a session it takes the same green as
  // the icon.
  QPalette palette = status_->palette();
  palette.setColor(QPalette::WindowText,
                   streaming ? tintColor(tint) : QWidget::palette().color(QPalette::PlaceholderText));
  status_->setPalette(palette);

  // The rows are thrown away and rebuilt on every sync, so a pointer to one of their buttons must
  // not be kept across a redraw.
  clearLayout(*attention_);
  const auto rows = InterfaceTexts::attentionRows(controller, services.camera.state(), services.audio.state(),
                                                  services.updates.available());
  for (const auto& row : rows) {
    auto* line = new QHBoxLayout;
    line->setSpacing(6);
    line->addWidget(symbolLabel("exclamationmark.triangle.fill", InterfaceTexts::Status::Tint::orange), 0,
                    Qt::AlignTop);
    auto* text = new QVBoxLayout;
    text->addWidget(plainLabel(row.text, TextStyle::callout));
    if (row.fix == InterfaceTexts::AttentionRow::Fix::logOut && host_.logOutUnavailable())
      text->addWidget(
          plainLabel("No log-out that asks first is offered by this desktop session; log out from its "
                     "own menu.",
                     TextStyle::secondaryCaption));
    line->addLayout(text, 1);
    auto* button = new QPushButton(buttonTitle(row.button));
    // The fix is copied into the handler because row refers into a local vector that is gone once
    // sync() returns.
    connect(button, &QPushButton::clicked, this, [this, fix = row.fix] { runFix(fix); });
    line->addWidget(button, 0, Qt::AlignTop);
    attention_->addLayout(line);
  }

  allow_->setChecked(controller.allowConnections());
  shows_->setCurrentIndex(controller.displayMode() == HostControllerModel::DisplayMode::mirror ? 0 : 1);
  disconnect_->setVisible(streaming);
}

void HostMenu::runFix(InterfaceTexts::AttentionRow::Fix fix) {
  using Fix = InterfaceTexts::AttentionRow::Fix;
  switch (fix) {
    case Fix::openPrivacySettings: host_.openSettingsWindow(SettingsTab::privacy); break;
    case Fix::logOut: host_.requestLogOut(); break;
    case Fix::openCameraExtensionSettings: host_.openCameraExtensionSettings(); break;
    case Fix::installAudioDriver: host_.services().audio.install(); break;
    case Fix::showAvailableUpdate: host_.showAvailableUpdate(); break;
  }
  // Scheduled and not run on the spot, because the pressed button belongs to a row that sync()
  // clears. The constructor observes no log-out state, so this redraw is also what brings up the
  // note about a missing log-out.
  scheduleSync();
}

}  // namespace tarnwick
