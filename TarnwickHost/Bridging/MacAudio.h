#pragma once
// Joins one streaming session to the plug-in's devices. With the Mac's sound
// in use, "Speakers" becomes the default output and, while some program plays
// to it, "Speakers Tap" is read, encoded and sent as audio messages; with the
// device's microphone in use, "Microphone" becomes the default input and,
// while some program records from it, the device is asked for its microphone
// and what arrives plays into "Microphone Feed". When the session ends the
// previous defaults come back five seconds later unless another session
// started.
//
// start, stop and settingsChanged return at once; their work, the running
// listeners and the delayed restore run on the queue "TarnwickHost.audio".
// The tap and feed callbacks run on the sound system's IO thread: the tap
// takes `lock_` briefly, the feed only the jitter buffer's own lock. It is
// what host control sees of sound (control::SoundBridge).

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "Base/SerialQueue.h"
#include "Base/ThreadSafety.h"
#include "Platform/AudioDevices/AudioDevices.h"
#include "Platform/Settings/SettingsStore.h"
#include "RemoteCore/AudioJitterBuffer.h"
#include "RemoteCore/AudioPacketEncoder.h"
#include "RemoteCore/HostFeatures.h"
#include "RemoteCore/MessageChannel.h"
#include "TarnwickHost/Bridging/AudioRouting.h"
#include "TarnwickHost/Control/Services/Bridging.h"

namespace tarnwick {

class MacAudio final : public control::SoundBridge {
 public:
  // Mac sound is skipped while more than this many bytes wait in the channel.
  static constexpr std::int64_t queueBudget = 0x2FFFFF;
  static constexpr std::size_t bufferFrames = 480;
  static constexpr double restoreDelay = 5.0;

  // Without a queue it makes its own thread queue "TarnwickHost.audio".
  MacAudio(AudioDevices& devices, SettingsStore& defaults, AudioRouting::LogLine logLine,
           std::shared_ptr<SerialQueue> queue = nullptr);
  ~MacAudio() override;
  MacAudio(const MacAudio&) = delete;
  MacAudio& operator=(const MacAudio&) = delete;

  void start(std::shared_ptr<MessageChannel> channel, HostFeatures features) override;
  void stop(const std::shared_ptr<MessageChannel>& channel) override;
  void settingsChanged() override;
  // The device's microphone: the session pushes its packets here.
  AudioJitterBuffer& microphone() override { return microphone_; }
  // Whether `channel`'s microphone packets are wanted now: it is the session
  // served, with the microphone feature, and a program records.
  bool wantsMicrophone(const std::shared_ptr<MessageChannel>& channel) const override;
  SerialQueue& queue() { return *queue_; }

  // For tests and the log: Mac-sound packets sent since the tap opened.
  std::int64_t packetsSent() const;

 private:
  void teardown();
  void configure(std::shared_ptr<MessageChannel> channel, HostFeatures features);
  void watch(std::string_view uid, void (MacAudio::*demand)(bool));
  bool readRunning(std::string_view uid);
  void tapDemand(bool running);
  void microphoneDemand(bool running);
  void openTap();
  void closeTap();
  void openFeed();
  void closeFeed();
  void tapIO(const float* samples, std::size_t frames, std::uint32_t channels);

  AudioDevices& devices_;
  SettingsStore& defaults_;
  AudioRouting::LogLine logLine_;

  mutable Mutex lock_;
  std::shared_ptr<MessageChannel> channel_ TARNWICK_GUARDED_BY(lock_);
  HostFeatures features_ TARNWICK_GUARDED_BY(lock_);
  bool microphoneWanted_ TARNWICK_GUARDED_BY(lock_) = false;
  std::int64_t packetsSent_ TARNWICK_GUARDED_BY(lock_) = 0;

  // On the queue only (the tap's IO reads soundEncoder_, replaced only while the tap is closed).
  std::vector<std::shared_ptr<void>> listeners_;
  std::unique_ptr<AudioIO> tap_;
  std::unique_ptr<AudioIO> feed_;
  std::unique_ptr<AudioPacketEncoder> soundEncoder_;
  DelayedTask pendingRestore_;

  AudioJitterBuffer microphone_{1, 48000, 0.04, 0.2};
  std::shared_ptr<SerialQueue> queue_;  // last: destroyed first, after the IO is closed
};

}  // namespace tarnwick
