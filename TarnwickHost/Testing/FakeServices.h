/*
 * Stands in for the parts of the machine that host control drives, counting calls and giving
 * answers a test has set, with no real display, camera or sound driver behind them. The display
 * keeper moves a kept display between held and in use and can remove it, which the virtual display
 * counts. The camera feed remembers which channel it serves, so the end of another session leaves
 * it alone. The remaining doubles mostly count calls and return their hints.
 */
#pragma once
// Doubles of the subsystems host control drives: a virtual display and a
// display keeper that record what is done to them, and camera, sound and
// driver managers with settable hints. Main-queue objects; not thread-safe
// except where a lock is noted.

#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "TarnwickHost/Control/Services/Bridging.h"
#include "TarnwickHost/Control/Services/Displays.h"

namespace tarnwick::testing {

class FakeVirtualDisplay final : public control::SessionDisplay {
 public:
  explicit FakeVirtualDisplay(std::uint32_t id = 7, std::int64_t rate = 60) : id_(id), rate_(rate) {}

  std::uint32_t id() const override { return id_; }
  std::int64_t refreshRateHz() const override { return rate_; }
  std::uint32_t displayID() const { return id_; }
  void setIsIdle(bool idle) override { isIdle = idle; }
  // The sizes asked for are ignored, and a reshape set to fail is counted too. As with every asio
  // awaitable, the body runs only once it is awaited, so a call that is dropped counts nothing.
  asio::awaitable<bool> reshape(std::int64_t, std::int64_t, std::int64_t, std::int64_t) override {
    ++reshapes;
    co_return reshapeSucceeds;
  }
  asio::awaitable<void> remove() override {
    ++removals;
    co_return;
  }
  void mirror() override { ++mirrors; }
  void unmirror() override { ++unmirrors; }

  bool isIdle = false;
  bool reshapeSucceeds = true;
  int reshapes = 0;
  int removals = 0;
  int mirrors = 0;
  int unmirrors = 0;

 private:
  std::uint32_t id_;
  std::int64_t rate_;
};

class FakeDisplayKeeper final : public control::DisplayKeeping {
 public:
  void setStaysAwake(std::function<bool()> query) override { staysAwake = std::move(query); }
  std::optional<control::KeptDisplay> heldDisplay() const override { return keptDisplay; }
  std::optional<control::KeptDisplay> takeHeldDisplay() override {
    // Counts only when a display was really held; taking from an empty keeper leaves the number as
    // it is.
    if (keptDisplay) ++expiriesCancelled;
    // The exchange empties the keeper as it answers, so a second take gets nullopt.
    return std::exchange(keptDisplay, std::nullopt);
  }
  void use(control::KeptDisplay display) override { inUse = std::move(display); }
  asio::awaitable<void> keep(control::KeptDisplay display) override {
    // A display is either in use or kept: keeping one ends the use.
    inUse.reset();
    keptDisplay = std::move(display);
    co_return;
  }
  asio::awaitable<void> discard() override {
    // Goes through takeHeldDisplay, so a discard also raises expiriesCancelled. A kept entry may
    // hold no display, hence the second check before remove.
    if (auto taken = takeHeldDisplay(); taken && taken->display) co_await taken->display->remove();
  }
  void handOver(bool force) override { handOvers.push_back(force); }
  asio::awaitable<void> pickUp() override {
    ++pickUps;
    co_return;
  }

  std::function<bool()> staysAwake;
  std::optional<control::KeptDisplay> keptDisplay;
  std::optional<control::KeptDisplay> inUse;
  int expiriesCancelled = 0;
  std::vector<bool> handOvers;
  int pickUps = 0;
};

class FakeCameraFeed final : public control::CameraBridge {
 public:
  void accept(std::shared_ptr<MessageChannel> channel) override {
    std::lock_guard guard(mutex_);
    channel_ = std::move(channel);
  }
  void receiveCamera(const VideoPacket&, const std::shared_ptr<MessageChannel>&) override { ++packets; }
  void receiveCameraStop(const std::shared_ptr<MessageChannel>&) override { ++stops; }
  void endSession(const std::shared_ptr<MessageChannel>& channel) override {
    std::lock_guard guard(mutex_);
    // Only the channel being served can end the feed. If channel B was accepted after A, the late
    // end of A changes nothing.
    if (channel_ != channel) return;
    channel_.reset();
    reset();
  }
  bool switchOff() override {
    // Read before reset clears it, so the answer tells whether the camera was on. The reset is
    // counted either way, and the channel stays.
    const bool had = camera;
    reset();
    return had;
  }
  std::shared_ptr<MessageChannel> channel() {
    std::lock_guard guard(mutex_);
    return channel_;
  }

  bool camera = false;
  int resets = 0;
  int packets = 0;
  int stops = 0;

 private:
  // Must not take mutex_: endSession calls it with that lock held, and locking twice would
  // deadlock.
  void reset() {
    camera = false;
    ++resets;
  }

  std::mutex mutex_;
  std::shared_ptr<MessageChannel> channel_;
};

class FakeMacAudio final : public control::SoundBridge {
 public:
  void start(std::shared_ptr<MessageChannel>, HostFeatures) override { ++starts; }
  void stop(const std::shared_ptr<MessageChannel>&) override { ++stops; }
  void settingsChanged() override { ++settingsChanges; }
  // There is no buffer to return a reference to, so a test that gets here fails with a clear
  // message.
  AudioJitterBuffer& microphone() override { throw std::logic_error("test: no microphone buffer"); }
  bool wantsMicrophone(const std::shared_ptr<MessageChannel>&) const override {
    ++microphoneQuestions;
    return false;
  }

  int starts = 0;
  int stops = 0;
  int settingsChanges = 0;
  // Mutable because the question is a const method and is counted all the same.
  mutable int microphoneQuestions = 0;
};

class FakeAudioInstallation final : public control::AudioInstallation {
 public:
  void refresh() override { ++refreshes; }
  std::optional<std::string> setupHint() const override { return hint; }

  std::optional<std::string> hint;
  int refreshes = 0;
};

class FakeCameraExtension final : public control::CameraActivation {
 public:
  void activate() override { ++activations; }
  void deactivate() override { ++deactivations; }
  std::optional<std::string> setupHint() const override { return hint; }

  std::optional<std::string> hint;
  int activations = 0;
  int deactivations = 0;
};

// One of each, ready to hand to a controller.
struct FakeServices {
  // Plain members, so the bundle must outlive any controller that was given references to them.
  FakeDisplayKeeper displays;
  FakeCameraExtension cameraExtension;
  FakeCameraFeed cameraFeed;
  FakeMacAudio macAudio;
  FakeAudioInstallation audioDriver;
};

}  // namespace tarnwick::testing
