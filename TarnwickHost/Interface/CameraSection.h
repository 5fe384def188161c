#pragma once
// The Privacy tab's camera rows: the camera switch and the extension's
// status with the step that resolves a problem.

#include "TarnwickHost/Interface/ViewSupport.h"

class QCheckBox;

namespace tarnwick {

class HostInterface;

class CameraSection final : public ModelView {
 public:
  explicit CameraSection(HostInterface& host, QWidget* parent = nullptr);
  const StatusRow& statusRow() const { return *status_; }

 protected:
  void sync() override;

 private:
  HostInterface& host_;
  QCheckBox* shares_;
  StatusRow* status_;
};

}  // namespace tarnwick
