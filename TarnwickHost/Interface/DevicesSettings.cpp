#include "TarnwickHost/Interface/DevicesSettings.h"

#include <QDate>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "TarnwickHost/Interface/HostInterface.h"

namespace tarnwick {

// The locale's long date without the weekday and with the month's short
// name: the locale's own order and words ("Jan 1, 2026", "1. Jan. 2026",
// "1 janv. 2026").
QString DevicesSettings::pairingDate(std::chrono::system_clock::time_point at, const QLocale& locale) {
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  const QDate date = QDateTime::fromMSecsSinceEpoch(milliseconds).date();
  QString format = locale.dateFormat(QLocale::LongFormat);
  static const QRegularExpression weekday(QStringLiteral("dddd[,.]?\\s*|[,.]?\\s*dddd"));
  format.remove(weekday);
  format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
  return locale.toString(date, format.trimmed());
}

DevicesSettings::DevicesSettings(HostInterface& host, QWidget* parent) : ModelView(parent), host_(host) {
  auto* form = new QVBoxLayout(this);
  rows_ = addSection(*form, "Paired devices");
  addFooter(*form,
            "A removed device can't connect again until it's paired with a new code. Pair from the menu bar "
            "icon.");
  form->addStretch();
  keep(host.services().controller.observe(redraw()));
  syncNow();
}

void DevicesSettings::sync() {
  auto& controller = host_.services().controller;
  clearLayout(*rows_);
  const auto devices = controller.pairedDevices();
  if (devices.empty()) rows_->addWidget(plainLabel("None yet", TextStyle::secondary));
  const auto active = controller.activeDeviceID();
  for (const auto& device : devices) {
    auto* row = new QHBoxLayout;
    row->addWidget(symbolLabel("ipad.landscape", InterfaceTexts::Status::Tint::secondary, 20), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(plainLabel(device.name));
    if (active == device.id) {
      auto* connected = plainLabel("Connected now", TextStyle::caption);
      QPalette palette = connected->palette();
      palette.setColor(QPalette::WindowText, tintColor(InterfaceTexts::Status::Tint::green));
      connected->setPalette(palette);
      texts->addWidget(connected);
    } else {
      texts->addWidget(plainLabel("Paired " + pairingDate(device.pairedAt).toStdString(), TextStyle::secondaryCaption));
    }
    row->addLayout(texts, 1);
    auto* remove = new QPushButton(buttonTitle("Remove"));
    markDestructive(*remove);
    remove->setAccessibleName(qtText("Remove " + device.name));
    connect(remove, &QPushButton::clicked, this, [this, &controller, id = device.id] {
      controller.removePairedDevice(id);
      scheduleSync();
    });
    row->addWidget(remove, 0, Qt::AlignVCenter);
    rows_->addLayout(row);
  }
}

}  // namespace tarnwick
