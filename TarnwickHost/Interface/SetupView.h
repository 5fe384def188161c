#pragma once
// The setup guide: four numbered steps (screen recording, control, the app
// on the device, pairing), each showing whether it is done, the pairing
// code while one is open, the open-at-login checkbox and a footer button
// ("Done" or "Finish Later") that finishes the guide. The view is its own
// window ("Set Up " + the application's name), titled and closable only.

#include <functional>

#include "TarnwickHost/Interface/ViewSupport.h"

class QCheckBox;
class QPushButton;

namespace tarnwick {

class HostInterface;

// One numbered step: a badge, the title and detail, and an accessory shown
// only while the step is not done.
class SetupStep final : public QWidget {
 public:
  SetupStep(int number, QWidget* accessory, QWidget* parent = nullptr);
  void set(bool done, const std::string& title, const std::string& detail);
  bool isDone() const { return done_; }

 private:
  int number_;
  bool done_ = false;
  QLabel* badge_;
  QLabel* title_;
  QLabel* detail_;
  QWidget* accessory_;
};

class SetupView final : public ModelView {
 public:
  SetupView(HostInterface& host, std::function<void()> done, QWidget* parent = nullptr);

  SetupStep& step(int number) { return *steps_[number - 1]; }

 protected:
  void sync() override;
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void allowScreenRecording();

  HostInterface& host_;
  std::function<void()> done_;
  SetupStep* steps_[4];
  QPushButton* showCode_;
  QLabel* code_;
  QCheckBox* atLogin_;
  QLabel* moveNote_;
  QPushButton* footer_;
};

}  // namespace tarnwick
