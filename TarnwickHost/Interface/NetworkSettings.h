#pragma once
// The settings window's Network tab: which networks may connect, and the
// trusted address ranges with an entry row to add one. The half-typed range
// and the last error live as long as the view (the kept settings window).

#include <optional>
#include <string>

#include "TarnwickHost/Interface/ViewSupport.h"

class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace tarnwick {

class HostInterface;

class NetworkSettings final : public ModelView {
 public:
  explicit NetworkSettings(HostInterface& host, QWidget* parent = nullptr);

 protected:
  void sync() override;

 private:
  void add();

  HostInterface& host_;
  std::optional<std::string> error_;
  QLabel* summaryTitle_;
  QLabel* summaryText_;
  QVBoxLayout* ranges_;
  QLineEdit* newRange_;
  QPushButton* add_;
  QLabel* errorLabel_;
};

}  // namespace tarnwick
