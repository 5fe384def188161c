#pragma once
// The General tab's update settings: automatic checks, automatic installs
// (greyed out without automatic checks), the version and "Check Now", and
// under them where the current or last update stands (the updater has no
// window of its own).

#include "TarnwickHost/Interface/ViewSupport.h"

class QCheckBox;

namespace tarnwick {

class HostInterface;

class UpdatesSection final : public ModelView {
 public:
  explicit UpdatesSection(HostInterface& host, QWidget* parent = nullptr);

 protected:
  void sync() override;

 private:
  HostInterface& host_;
  QCheckBox* checks_;
  QCheckBox* installs_;
  QLabel* progress_;
};

}  // namespace tarnwick
