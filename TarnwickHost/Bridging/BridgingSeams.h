/*
 * Calls pass straight through on the caller's thread, so the queue and locking rules of the
 * concrete objects apply to callers of the seam as well. The adapters hold plain references and
 * own nothing, so those objects must outlive them. Two places do more than forward: clearing the
 * camera channel becomes a detach, and the routing picks its route table from an enum.
 */
#pragma once
// The sound and camera bridging as host control sees it: each adapter
// forwards the seam's calls to the one concrete object it is given.

#include <memory>
#include <span>
#include <stdexcept>

#include "TarnwickHost/Bridging/AudioDriver.h"
#include "TarnwickHost/Bridging/AudioRouting.h"
#include "TarnwickHost/Bridging/CameraExtension.h"
#include "TarnwickHost/Bridging/CameraFeed.h"
#include "TarnwickHost/Bridging/MacAudio.h"
#include "TarnwickHost/Control/Log.h"
#include "TarnwickHost/Control/Services/Bridging.h"

namespace tarnwick {

// In the feed, handle, cameraStopped, detach and reset take no lock although they share its state,
// so callers hold lock() around them and around setChannel. accept locks for itself and must be
// called without it, since a std::mutex can't be locked twice by one thread.
class CameraFeedSeam final : public control::CameraFeed {
 public:
  explicit CameraFeedSeam(tarnwick::CameraFeed& feed) : feed_(feed) {}
  std::mutex& lock() override { return feed_.lock(); }
  std::shared_ptr<MessageChannel> channel() const override { return feed_.channel(); }
  // Only ever cleared through the seam; a session is made current by accept.
  void setChannel(std::shared_ptr<MessageChannel> channel) override {
    // Setting a channel directly would skip the reset and the permission request that accept
    // performs.
    if (channel) throw std::logic_error("a camera session is made current by accept");
    // detach acts only on the channel that is current, so it is handed exactly that one; it also
    // resets the decoder and closes the camera. With no session nothing happens.
    if (auto current = feed_.channel()) feed_.detach(current);
  }
  bool hasCamera() const override { return feed_.isCameraOpen(); }
  void accept(std::shared_ptr<MessageChannel> channel) override { feed_.accept(std::move(channel)); }
  void handle(const VideoPacket& packet, const std::shared_ptr<MessageChannel>& channel) override {
    feed_.handle(packet, channel);
  }
  void cameraStopped(const std::shared_ptr<MessageChannel>& channel) override { feed_.cameraStopped(channel); }
  void reset() override { feed_.reset(); }

 private:
  tarnwick::CameraFeed& feed_;
};

// microphone() passes on the concrete object's own buffer by reference, so callers work on the
// same buffer as the audio object.
class MacAudioSeam final : public control::MacAudio {
 public:
  explicit MacAudioSeam(tarnwick::MacAudio& audio) : audio_(audio) {}
  void start(std::shared_ptr<MessageChannel> channel, HostFeatures features) override {
    audio_.start(std::move(channel), features);
  }
  void stop(const std::shared_ptr<MessageChannel>& channel) override { audio_.stop(channel); }
  void settingsChanged() override { audio_.settingsChanged(); }
  AudioJitterBuffer& microphone() override { return audio_.microphone(); }
  bool wantsMicrophone(const std::shared_ptr<MessageChannel>& channel) override {
    return audio_.wantsMicrophone(channel);
  }

 private:
  tarnwick::MacAudio& audio_;
};

class AudioDriverSeam final : public control::AudioDriver {
 public:
  explicit AudioDriverSeam(tarnwick::AudioDriver& driver) : driver_(driver) {}
  void refresh() override { driver_.refresh(); }
  std::optional<std::string> setupHint() const override { return driver_.setupHint(); }

 private:
  tarnwick::AudioDriver& driver_;
};

// The extension asserts that activate and deactivate run on the main queue, and setupHint reads
// its state without a lock, so all three belong on that queue.
class CameraExtensionSeam final : public control::CameraExtension {
 public:
  explicit CameraExtensionSeam(tarnwick::CameraExtension& extension) : extension_(extension) {}
  void activate() override { extension_.activate(); }
  void deactivate() override { extension_.deactivate(); }
  std::optional<std::string> setupHint() const override { return extension_.setupHint(); }

 private:
  tarnwick::CameraExtension& extension_;
};

// The default-device routing behind host control's seam.
class AudioRoutingSeam final : public control::AudioRouting {
 public:
  AudioRoutingSeam(AudioDevices& devices, SettingsStore& settings) : devices_(devices), settings_(settings) {}
  void apply(control::AudioRoutes routes, bool toOurs) override {
    // The tables are arrays of different lengths, two routes and one, so both are turned into
    // spans to give the conditional a single type. The spans stay valid because the tables are
    // namespace constants.
    const auto table = routes == control::AudioRoutes::sound
                           ? std::span<const tarnwick::AudioRouting::Route>(tarnwick::AudioRouting::soundRoutes)
                           : std::span<const tarnwick::AudioRouting::Route>(tarnwick::AudioRouting::microphoneRoutes);
    tarnwick::AudioRouting::apply(devices_, settings_, table, toOurs, logLine);
  }

 private:
  static void logLine(std::string_view m) { log(m); }
  AudioDevices& devices_;
  SettingsStore& settings_;
};

}  // namespace tarnwick
