/*
 * Builds the page once in the constructor; after that sync() brings it up to date from the
 * controller. A press of Add, or Return in the entry, runs add(), which hands the text to the
 * controller, keeps the returned error in error_ and syncs at once. sync() discards the range rows
 * and makes them again, while the entry, its button and the error label stand outside ranges_ and
 * so keep their state.
 */
#include "TarnwickHost/Interface/NetworkSettings.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "RemoteCore/NetworkAccess.h"
#include "TarnwickHost/Interface/HostInterface.h"

namespace tarnwick {

namespace {
// The text without spaces and tabs at either end.
QString trimmedOfBlanks(const QString& text) {
  qsizetype start = 0, end = text.size();
  while (start < end && (text[start] == ' ' || text[start] == '\t')) ++start;
  while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return text.mid(start, end - start);
}
}  // namespace

NetworkSettings::NetworkSettings(HostInterface& host, QWidget* parent) : ModelView(parent), host_(host) {
  auto* form = new QVBoxLayout(this);
  auto* summary = addSection(*form);
  auto* access = new QHBoxLayout;
  access->addWidget(plainLabel("Network access"), 1);
  summaryTitle_ = plainLabel("", TextStyle::secondary);
  summaryTitle_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  access->addWidget(summaryTitle_, 1);
  summary->addLayout(access);
  summaryText_ = plainLabel("", TextStyle::secondaryCaption);
  summary->addWidget(summaryText_);

  auto* vpn = addSection(*form, "VPN access");
  ranges_ = new QVBoxLayout;
  vpn->addLayout(ranges_);
  auto* entry = new QHBoxLayout;
  newRange_ = new QLineEdit;
  newRange_->setPlaceholderText(QStringLiteral("10.6.0.0/24"));
  newRange_->setAccessibleName(QStringLiteral("Range"));
  entry->addWidget(newRange_, 1);
  add_ = new QPushButton(buttonTitle("Add"));
  entry->addWidget(add_);
  vpn->addLayout(entry);
  errorLabel_ = plainLabel("", TextStyle::caption);
  QPalette red = errorLabel_->palette();
  red.setColor(QPalette::WindowText, QColor(0xD7, 0x00, 0x15));
  errorLabel_->setPalette(red);
  vpn->addWidget(errorLabel_);
  addFooter(*form,
            "To connect from outside your network, add the address range your VPN gives devices, e.g. your WireGuard "
            "subnet. Devices still need to be paired.");
  form->addStretch();

  connect(add_, &QPushButton::clicked, this, [this] { add(); });
  connect(newRange_, &QLineEdit::returnPressed, this, [this] { add(); });  // also while Add is disabled
  connect(newRange_, &QLineEdit::textChanged, this, [this] { scheduleSync(); });

  keep(host.services().controller.observe(redraw()));
  syncNow();
}

void NetworkSettings::add() {
  // An empty result means the range was accepted. The entry is cleared in that case alone, so a
  // refused range stays there to be corrected. The error then stands until the next attempt, since
  // typing schedules a sync but leaves error_ as it is.
  error_ = host_.services().controller.addTrustedRange(newRange_->text().toStdString());
  if (!error_) newRange_->clear();
  syncNow();
}

void NetworkSettings::sync() {
  auto& controller = host_.services().controller;
  const NetworkAccess access{controller.trustedRanges()};
  setPlainText(*summaryTitle_, access.summaryTitle());
  setPlainText(*summaryText_, access.summaryText());
  clearLayout(*ranges_);
  for (const auto& range : access.trustedRanges) {
    const std::string description = range.description();
    auto* row = new QHBoxLayout;
    auto* text = plainLabel(description);
    text->setFont(QFont(QStringLiteral("monospace")));
    row->addWidget(text, 1);
    auto* remove = new QPushButton(buttonTitle("Remove"));
    markDestructive(*remove);
    remove->setAccessibleName(qtText("Remove " + description));
    // The range is captured by value because the loop variable refers into access, which ends with
    // this sync. The refresh is scheduled rather than run here, since it clears the row whose
    // button is still sending this signal.
    connect(remove, &QPushButton::clicked, this, [this, &controller, range] {
      controller.removeTrustedRange(range);
      scheduleSync();
    });
    row->addWidget(remove);
    ranges_->addLayout(row);
  }
  // Trimming decides just whether Add can be pressed; add() passes the text on as typed.
  add_->setEnabled(!trimmedOfBlanks(newRange_->text()).isEmpty());
  errorLabel_->setVisible(error_.has_value());
  if (error_) setPlainText(*errorLabel_, *error_);
}

}  // namespace tarnwick
