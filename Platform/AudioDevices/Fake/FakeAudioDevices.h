/*
 * Implements AudioDevices in memory. Starting IO only stores the procedure in a public map, where
 * the test finds it and calls it with its own buffers; destroying the returned object takes it out
 * again. State changes reach watchers through the queue they registered, not by a direct call. The
 * maps have no lock, so calls must not overlap.
 */
#pragma once
// Sound devices for tests: a table of devices with running states and the
// three defaults, listeners called on the queue they name when a test
// changes a state, and IO whose procedures the test drives.

#include <map>
#include <mutex>

#include "Platform/AudioDevices/AudioDevices.h"

namespace tarnwick {

class FakeAudioDevices final : public AudioDevices {
 public:
  // IDs count up from 10 and aren't reused after remove, so an old ID stays unknown. With a
  // repeated uid, device() finds the one added first.
  AudioDeviceID add(const std::string& uid, bool running = false) {
    const AudioDeviceID id = nextID_++;
    devices_[id] = {uid, running};
    return id;
  }
  // Leaves defaults alone; defaultDevice gives nothing for an entry whose device is gone.
  void remove(AudioDeviceID id) { devices_.erase(id); }
  // The ID must exist, as at() throws otherwise. Watchers are notified even when the state stays
  // the same. The task carries its own copy of the callback, so it doesn't depend on the watch
  // entry.
  void setRunning(AudioDeviceID id, bool running) {
    devices_.at(id).running = running;
    for (auto& [token, watch] : watches_)
      if (watch.device == id)
        if (auto alive = token.lock()) watch.queue->post([changed = watch.changed] { changed(); });
  }
  // Starting IO fails with this status while it is set.
  std::optional<std::int32_t> failIO;
  // Makes setDefaultDevice return false and leave defaults as they are.
  bool failSetDefault = false;
  std::map<DefaultAudioDevice, AudioDeviceID> defaults;

  // The running procedures, for the test to drive.
  std::map<AudioDeviceID, InputProc> inputs;
  std::map<AudioDeviceID, OutputProc> outputs;
  // Kept after the IO ends, so a test can still read the size last asked for.
  std::map<AudioDeviceID, std::size_t> bufferFrames;

  std::optional<AudioDeviceID> device(const std::string& uid) override {
    for (const auto& [id, d] : devices_)
      if (d.uid == uid) return id;
    return std::nullopt;
  }
  std::optional<std::string> deviceUID(AudioDeviceID device) override {
    auto it = devices_.find(device);
    return it == devices_.end() ? std::nullopt : std::optional(it->second.uid);
  }
  std::optional<AudioDeviceID> defaultDevice(DefaultAudioDevice which) override {
    auto it = defaults.find(which);
    if (it == defaults.end() || !devices_.count(it->second)) return std::nullopt;
    return it->second;
  }
  bool setDefaultDevice(DefaultAudioDevice which, AudioDeviceID device) override {
    if (failSetDefault || !devices_.count(device)) return false;
    defaults[which] = device;
    return true;
  }
  std::optional<bool> isRunningSomewhere(AudioDeviceID device) override {
    auto it = devices_.find(device);
    return it == devices_.end() ? std::nullopt : std::optional(it->second.running);
  }
  // The caller gets the only strong reference and the list keeps a weak one, so dropping the token
  // ends the watch. Expired entries stay in the list and are skipped. The queue is held by pointer
  // and must outlive the watch.
  std::shared_ptr<void> watchRunning(AudioDeviceID device, SerialQueue& queue, std::function<void()> changed) override {
    auto token = std::make_shared<int>(0);
    watches_.emplace_back(token, Watch{device, &queue, std::move(changed)});
    return token;
  }
  std::size_t watchCount() const {
    std::size_t n = 0;
    for (const auto& [token, w] : watches_) n += !token.expired();
    return n;
  }
  IOResult startInput(AudioDeviceID device, std::size_t frames, InputProc proc) override {
    // The status fills the second alternative of IOResult, and nothing is recorded in the maps.
    if (failIO) return *failIO;
    inputs[device] = std::move(proc);
    bufferFrames[device] = frames;
    return std::unique_ptr<AudioIO>(new Running(*this, device));
  }
  IOResult startOutput(AudioDeviceID device, std::size_t frames, OutputProc proc) override {
    if (failIO) return *failIO;
    outputs[device] = std::move(proc);
    bufferFrames[device] = frames;
    return std::unique_ptr<AudioIO>(new Running(*this, device));
  }

 private:
  struct Device {
    std::string uid;
    bool running;
  };
  struct Watch {
    AudioDeviceID device;
    SerialQueue* queue;
    std::function<void()> changed;
  };
  // Stands for running IO: its lifetime decides how long the procedure stays in the map. It refers
  // back to the fake, which must outlive it.
  struct Running final : AudioIO {
    Running(FakeAudioDevices& owner, AudioDeviceID device) : owner(owner), device(device) {}
    ~Running() override {
      owner.inputs.erase(device);
      owner.outputs.erase(device);
    }
    FakeAudioDevices& owner;
    AudioDeviceID device;
  };
  AudioDeviceID nextID_ = 10;
  std::map<AudioDeviceID, Device> devices_;
  std::vector<std::pair<std::weak_ptr<void>, Watch>> watches_;
};

}  // namespace tarnwick
