/*
 * Draws two sound switches and a status row from the host controller and the audio driver. A click
 * writes to one of these models, and sync then reads the shown values back, so the widgets hold no
 * setting of their own. Changes made elsewhere arrive through the two observers.
 */
#include "TarnwickHost/Interface/AudioSection.h"

#include <QCheckBox>
#include <QVBoxLayout>

#include "RemoteCore/Branding.h"
#include "TarnwickHost/Interface/HostInterface.h"

namespace tarnwick {

AudioSection::AudioSection(HostInterface& host, QWidget* parent) : ModelView(parent), host_(host) {
  const auto& services = host.services();
  auto& controller = services.controller;
  const std::string product(Branding::productName);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  sound_ = addSwitch(*layout, "Mac sound on the iPad or iPhone");
  sound_->setToolTip(qtText("While an iPad or iPhone is connected, the Mac's sound plays on it: " + product +
                            " Speakers becomes this Mac's output."));
  // clicked fires for the user's clicks but not for setChecked, so the values that sync puts in do
  // not run the setter again.
  connect(sound_, &QCheckBox::clicked, this, [this, &controller](bool on) {
    controller.setSendsSound(on);
    scheduleSync();
  });
  microphone_ = addSwitch(*layout, "iPad or iPhone microphone for Mac apps");
  microphone_->setToolTip(
      qtText("While an iPad or iPhone is connected, " + product +
             " Microphone becomes this Mac's input. It only listens while a Mac app is recording."));
  connect(microphone_, &QCheckBox::clicked, this, [this, &controller](bool on) {
    controller.setSharesMicrophone(on);
    scheduleSync();
  });
  status_ = new StatusRow([this](InterfaceTexts::Status::Action action) {
    auto& driver = host_.services().audio;
    if (action == InterfaceTexts::Status::Action::install) driver.install();
    if (action == InterfaceTexts::Status::Action::remove) driver.remove();
    // The driver calls return before their work is done, so this redraw can show a state in
    // between; the outcome arrives through the driver's observer.
    scheduleSync();
  });
  layout->addWidget(status_);

  keep(controller.observe(redraw()));
  keep(services.audio.observe(redraw()));
  // Must come after the widgets are made, because sync dereferences all three.
  syncNow();
}

void AudioSection::showEvent(QShowEvent* event) {
  ModelView::showEvent(event);
  // If the recomputed state differs, the observer registered in the constructor redraws the row,
  // so no sync is asked for here.
  host_.services().audio.refresh();
}

void AudioSection::sync() {
  const auto& controller = host_.services().controller;
  sound_->setChecked(controller.sendsSound());
  microphone_->setChecked(controller.sharesMicrophone());
  status_->set(InterfaceTexts::audioStatus(host_.services().audio.state(), controller.sendsSound(),
                                           controller.sharesMicrophone()));
}

}  // namespace tarnwick
