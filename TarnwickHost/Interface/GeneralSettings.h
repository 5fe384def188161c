#pragma once
// The settings window's General tab: open at login, stay awake on power,
// the update settings, the setup guide, restart and quit.

#include "TarnwickHost/Interface/ViewSupport.h"

class QCheckBox;

namespace tarnwick {

class HostInterface;

class GeneralSettings final : public ModelView {
 public:
  explicit GeneralSettings(HostInterface& host, QWidget* parent = nullptr);

 protected:
  void sync() override;

 private:
  HostInterface& host_;
  QCheckBox* atLogin_;
  QLabel* moveNote_;
  QCheckBox* staysAwake_;
};

}  // namespace tarnwick
