#pragma once
// The panel's pairing section: "Pair New Device…", or while a pairing window
// is open its code in large type with a countdown and "Cancel"; below, the
// link to the paired devices in the settings window.

#include "TarnwickHost/Interface/ViewSupport.h"

class QPushButton;
class QTimer;

namespace tarnwick {

class HostInterface;

class PairingSection final : public ModelView {
 public:
  explicit PairingSection(HostInterface& host, QWidget* parent = nullptr);

 protected:
  void sync() override;

 private:
  void tick();

  HostInterface& host_;
  QWidget* codeBlock_;
  QLabel* code_;
  QLabel* countdown_;
  QPushButton* pair_;
  QPushButton* link_;
  QTimer* timer_;
};

}  // namespace tarnwick
