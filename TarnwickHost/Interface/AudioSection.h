#pragma once
// The Privacy tab's sound rows: Mac sound on the device, the device's
// microphone for Mac apps, and the audio driver's status with its button.

#include "TarnwickHost/Interface/ViewSupport.h"

class QCheckBox;

namespace tarnwick {

class HostInterface;

class AudioSection final : public ModelView {
 public:
  explicit AudioSection(HostInterface& host, QWidget* parent = nullptr);
  const StatusRow& statusRow() const { return *status_; }

 protected:
  void sync() override;
  void showEvent(QShowEvent* event) override;

 private:
  HostInterface& host_;
  QCheckBox* sound_;
  QCheckBox* microphone_;
  StatusRow* status_;
};

}  // namespace tarnwick
