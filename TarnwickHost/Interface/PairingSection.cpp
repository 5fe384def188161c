/*
 * Switches between a button that opens a pairing window and a block with its code, countdown and
 * cancel button. Clicks change the controller, and sync() then shows whichever state the
 * controller reports. While the block is shown a one-second timer calls tick(), which rewrites
 * only the countdown, so the rest isn't redrawn every second.
 */
#include "TarnwickHost/Interface/PairingSection.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "TarnwickHost/Interface/HostInterface.h"

namespace tarnwick {

PairingSection::PairingSection(HostInterface& host, QWidget* parent) : ModelView(parent), host_(host) {
  auto& controller = host.services().controller;
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);

  codeBlock_ = new QWidget;
  auto* block = new QVBoxLayout(codeBlock_);
  block->setContentsMargins(0, 0, 0, 0);
  block->addWidget(plainLabel("Enter this code on the iPad or iPhone", TextStyle::secondaryCaption));
  code_ = plainLabel("", TextStyle::body);
  QFont codeFont(QStringLiteral("monospace"));
  codeFont.setStyleHint(QFont::Monospace);
  codeFont.setPixelSize(28);
  codeFont.setWeight(QFont::DemiBold);
  code_->setFont(codeFont);
  block->addWidget(code_);
  auto* row = new QHBoxLayout;
  countdown_ = plainLabel("", TextStyle::secondaryCaption);
  QFont digits = countdown_->font();
  digits.setFamily(QStringLiteral("monospace"));
  digits.setStyleHint(QFont::Monospace);
  countdown_->setFont(digits);
  countdown_->setWordWrap(false);
  row->addWidget(countdown_);
  row->addStretch();
  auto* cancel = new QPushButton(buttonTitle("Cancel"));
  connect(cancel, &QPushButton::clicked, this, [this, &controller] {
    controller.closePairingWindow();
    scheduleSync();
  });
  row->addWidget(cancel);
  block->addLayout(row);
  layout->addWidget(codeBlock_);

  pair_ = new QPushButton(buttonTitle("Pair New Device…"));
  connect(pair_, &QPushButton::clicked, this, [this, &controller] {
    controller.openPairingWindow();
    scheduleSync();
  });
  layout->addWidget(pair_, 0, Qt::AlignLeft);

  link_ = new QPushButton;
  link_->setFlat(true);
  link_->setCursor(Qt::PointingHandCursor);
  link_->setStyleSheet(
      QStringLiteral("QPushButton { color: palette(link); border: none; padding: 0; text-align: left; }"));
  applyStyle(*link_, TextStyle::caption);
  connect(link_, &QPushButton::clicked, this, [this] { host_.openSettingsWindow(SettingsTab::devices); });
  layout->addWidget(link_, 0, Qt::AlignLeft);

  timer_ = new QTimer(this);
  timer_->setInterval(1000);
  connect(timer_, &QTimer::timeout, this, [this] { tick(); });

  keep(controller.observe(redraw()));
  syncNow();
}

void PairingSection::sync() {
  const auto& controller = host_.services().controller;
  const auto code = controller.pairingCode();
  // Needs both the code and the deadline: without a deadline there is nothing to count down to,
  // and the pair button is shown instead.
  const bool open = code && controller.pairingDeadline();
  codeBlock_->setVisible(open);
  pair_->setVisible(!open);
  // While connections are refused the button can still be visible but can't open a window.
  pair_->setEnabled(controller.allowConnections());
  if (open) {
    setPlainText(*code_, InterfaceTexts::pairingCodeDisplay(*code));
    code_->setAccessibleName(qtText(InterfaceTexts::pairingCodeAccessibilityLabel(*code)));
    // Fills in the countdown now, as the timer's first timeout is a second away.
    tick();
    // Starting a running QTimer begins its interval afresh, so frequent syncs would keep putting
    // the next tick off.
    if (!timer_->isActive()) timer_->start();
  } else {
    timer_->stop();
  }
  link_->setText(buttonTitle(InterfaceTexts::pairedDevicesLinkTitle(controller.pairedDevices().size())));
}

void PairingSection::tick() {
  const auto deadline = host_.services().controller.pairingDeadline();
  // A timeout may find the deadline already gone; the text then stays until sync() hides the block
  // and stops the timer.
  if (deadline) setPlainText(*countdown_, InterfaceTexts::countdownText(*deadline, host_.services().now()));
}

}  // namespace tarnwick
