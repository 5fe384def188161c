/*
 * Lays out the General tab and ties its switches and buttons to the controller and the host. The
 * two switches follow the pattern of a click that sets a value and a sync that reads it back,
 * while the button rows start an action and have nothing to redraw. Whether the application runs
 * from an Applications folder decides if opening at login can be chosen at all.
 */
#include "TarnwickHost/Interface/GeneralSettings.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "RemoteCore/Branding.h"
#include "TarnwickHost/Interface/HostInterface.h"
#include "TarnwickHost/Interface/UpdatesSection.h"

namespace tarnwick {

namespace {
// Kept as a std::string so that the labels below can join it to literals with +.
const std::string appName(Branding::hostAppName);

// A labelled row whose content is one button; the label may have a second line.
QPushButton* addButtonRow(QBoxLayout& rows, std::string_view label, std::string_view second, std::string_view button) {
  // The button is returned unconnected, so the caller decides what it does; rows takes ownership
  // of the whole row. An empty second text adds no second line and leaves no gap.
  auto* row = new QHBoxLayout;
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(plainLabel(label));
  if (!second.empty()) texts->addWidget(plainLabel(second, TextStyle::secondaryCaption));
  row->addLayout(texts, 1);
  auto* pressed = new QPushButton(buttonTitle(button));
  row->addWidget(pressed, 0, Qt::AlignVCenter);
  rows.addLayout(row);
  return pressed;
}
}  // namespace

GeneralSettings::GeneralSettings(HostInterface& host, QWidget* parent) : ModelView(parent), host_(host) {
  auto& controller = host.services().controller;
  auto* form = new QVBoxLayout(this);

  auto* first = addSection(*form);
  atLogin_ = addSwitch(*first, "Open at login");
  // Connected to clicked and not to toggled: sync calls setChecked, which would otherwise register
  // or unregister the login item again whenever the drawn value changes.
  connect(atLogin_, &QCheckBox::clicked, this, [this, &controller](bool on) {
    controller.setOpensAtLogin(on);
    scheduleSync();  // shows what the login-item service now reports
  });
  moveNote_ =
      plainLabel("Move " + appName + " to the Applications folder to open it at login.", TextStyle::secondaryCaption);
  first->addWidget(moveNote_);
  staysAwake_ = addSwitch(*first, "Stay awake on power adapter",
                          "Keeps this Mac from sleeping on its own while plugged in, so your iPad or iPhone can always "
                          "connect. With the lid closed, it stays awake once one has connected; closing the lid at "
                          "other times still sleeps it.");
  connect(staysAwake_, &QCheckBox::clicked, this, [this, &controller](bool on) {
    controller.setStaysAwakeOnPower(on);
    scheduleSync();
  });

  form->addWidget(new UpdatesSection(host));

  auto* guide = addSection(*form);
  // Goes through the host, which hides the tray panel and shows the one kept guide window instead
  // of making another.
  connect(addButtonRow(*guide, "Setup guide", "", "Open…"), &QPushButton::clicked, this,
          [this] { host_.openSetupWindow(); });

  auto* last = addSection(*form);
  connect(addButtonRow(*last, "Restart " + appName,
                       "For when something isn't working. A connected device reconnects by itself.", "Restart"),
          &QPushButton::clicked, this, [&controller] { controller.restart(); });
  auto* quit = addButtonRow(*last, "Quit " + appName, "Devices can't connect until it's opened again.", "Quit");
  connect(quit, &QPushButton::clicked, this, [this] { host_.quit(); });
  auto* shortcut = new QShortcut(QKeySequence::Quit, this);
  shortcut->setContext(Qt::WindowShortcut);
  // The shortcut clicks the button instead of calling quit itself, so the key and the button share
  // one path.
  connect(shortcut, &QShortcut::activated, quit, &QPushButton::click);
  form->addStretch();

  keep(controller.observe(redraw()));
  // Must stay after the layout is filled: sync may call setVisible(true) on the note, and a label
  // without a parent would then open as a window of its own.
  syncNow();
}

void GeneralSettings::sync() {
  const auto& controller = host_.services().controller;
  const bool inApplications = controller.isInstalledInApplications();
  atLogin_->setChecked(controller.opensAtLogin());
  // The switch is enabled exactly when the note is hidden. A disabled switch still shows the
  // reported login state.
  atLogin_->setEnabled(inApplications);
  moveNote_->setVisible(!inApplications);
  staysAwake_->setChecked(controller.staysAwakeOnPower());
}

}  // namespace tarnwick
