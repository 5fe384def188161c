#pragma once
// The tray panel: the status header, the warning rows with their fixes,
// "Allow connections", what the device shows, the pairing section, and a
// bottom row with "Disconnect" (during a session) and "Settings…".

#include "TarnwickHost/Interface/ViewSupport.h"

class QCheckBox;
class QComboBox;
class QPushButton;
class QVBoxLayout;

namespace tarnwick {

class HostInterface;

class HostMenu final : public ModelView {
 public:
  explicit HostMenu(HostInterface& host, QWidget* parent = nullptr);

 protected:
  void sync() override;
  void showEvent(QShowEvent* event) override;

 private:
  void runFix(InterfaceTexts::AttentionRow::Fix fix);

  HostInterface& host_;
  QLabel* statusIcon_;
  QLabel* status_;
  QVBoxLayout* attention_;
  QCheckBox* allow_;
  QComboBox* shows_;
  QPushButton* disconnect_;
};

}  // namespace tarnwick
