#pragma once
// The settings window's Devices tab: the paired devices, which one is
// connected now, and "Remove" for each.

#include "TarnwickHost/Interface/ViewSupport.h"

class QVBoxLayout;

namespace tarnwick {

class HostInterface;

class DevicesSettings final : public ModelView {
 public:
  explicit DevicesSettings(HostInterface& host, QWidget* parent = nullptr);

 protected:
  void sync() override;

 private:
  HostInterface& host_;
  QVBoxLayout* rows_;
};

}  // namespace tarnwick
