#include "TarnwickHost/Interface/UpdatesSection.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "TarnwickHost/Interface/HostInterface.h"

namespace tarnwick {

UpdatesSection::UpdatesSection(HostInterface& host, QWidget* parent) : ModelView(parent), host_(host) {
  auto& updates = host.services().updates;
  auto* form = new QVBoxLayout(this);
  form->setContentsMargins(0, 0, 0, 0);
  auto* rows = addSection(*form, "Updates");
  checks_ = addSwitch(*rows, "Check for updates automatically");
  connect(checks_, &QCheckBox::clicked, this, [this, &updates](bool on) {
    updates.setChecksAutomatically(on);
    scheduleSync();
  });
  installs_ = addSwitch(*rows, "Download and install updates automatically",
                        "An update installs once no device has been connected for a couple of minutes.");
  connect(installs_, &QCheckBox::clicked, this, [this, &updates](bool on) {
    updates.setInstallsAutomatically(on);
    scheduleSync();
  });
  auto* version = new QHBoxLayout;
  version->addWidget(plainLabel("Version " + host.services().version), 1);
  auto* check = new QPushButton(buttonTitle("Check Now"));
  connect(check, &QPushButton::clicked, this, [this] { host_.checkForUpdatesNow(); });
  version->addWidget(check);
  rows->addLayout(version);
  progress_ = plainLabel("", TextStyle::secondaryCaption);
  rows->addWidget(progress_);

  keep(updates.observe(redraw()));
  syncNow();
}

void UpdatesSection::sync() {
  const auto& updates = host_.services().updates;
  checks_->setChecked(updates.checksAutomatically());
  installs_->setChecked(updates.installsAutomatically());
  installs_->setEnabled(updates.checksAutomatically());
  const auto& progress = updates.progress();
  progress_->setVisible(progress.has_value());
  if (progress) setPlainText(*progress_, InterfaceTexts::updateProgressText(*progress));
}

}  // namespace tarnwick
