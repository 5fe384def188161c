#pragma once
// The settings window's Devices tab: the paired devices, which one is
// connected now, and "Remove" for each.

#include <QLocale>
#include <chrono>

#include "TarnwickHost/Interface/ViewSupport.h"

class QVBoxLayout;

namespace tarnwick {

class HostInterface;

class DevicesSettings final : public ModelView {
 public:
  explicit DevicesSettings(HostInterface& host, QWidget* parent = nullptr);

  // A pairing date in `locale`'s own abbreviated form, without the time of day.
  static QString pairingDate(std::chrono::system_clock::time_point at, const QLocale& locale = QLocale());

 protected:
  void sync() override;

 private:
  HostInterface& host_;
  QVBoxLayout* rows_;
};

}  // namespace tarnwick
