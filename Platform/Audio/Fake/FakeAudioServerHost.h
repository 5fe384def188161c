/*
 * Gives a plug-in a table of C callbacks to call, and gives the test methods to prepare and
 * inspect their effects. Each callback gets from the host reference back to the fake object, then
 * works on its notification list or its storage map. The map owns one reference to each value it
 * holds, and the fake must outlive any use of the reference it hands out.
 */
#pragma once
// A stand-in for the audio server's host interface: records every property
// notification and keeps the plug-in's storage in memory. Single-threaded
// use from tests.

#include <map>
#include <string>
#include <vector>

#include "Platform/Audio/AudioServerPlugIn.h"

namespace tarnwick::audio {

class FakeAudioServerHost {
 public:
  struct Notification {
    AudioObjectID object;
    std::vector<AudioObjectPropertyAddress> addresses;
  };

  FakeAudioServerHost() = default;
  ~FakeAudioServerHost() {
    // Entries left null by a deletion are harmless here, as release ignores null.
    for (auto& [key, value] : storage_) AudioValueRelease(value);
  }
  // A copy's binding would still name the original as owner, and both destructors would release
  // the same values.
  FakeAudioServerHost(const FakeAudioServerHost&) = delete;
  FakeAudioServerHost& operator=(const FakeAudioServerHost&) = delete;

  AudioServerPlugInHostRef reference() const { return &binding_.table; }

  const std::vector<Notification>& notifications() const { return notifications_; }
  void clearNotifications() { notifications_.clear(); }

  // Takes over the caller's reference.
  void store(const std::string& key, AudioValueRef value) {
    // A new key starts as null, which release ignores. Storing the same value again also works:
    // the caller's reference keeps it alive while the old one is dropped.
    AudioValueRelease(storage_[key]);
    storage_[key] = value;
  }
  // The result is borrowed: the map keeps its reference, so the caller must not release it.
  AudioValueRef stored(const std::string& key) const {
    const auto found = storage_.find(key);
    return found == storage_.end() ? nullptr : found->second;
  }
  // Counts only writes through the callback, not calls to store or deletions.
  int writes() const { return writes_; }
  void failReads(bool fail) { failReads_ = fail; }

 private:
  static FakeAudioServerHost& self(AudioServerPlugInHostRef host) {
    // The cast holds because table is the first member of Binding, so both share one address.
    return *reinterpret_cast<const Binding*>(host)->owner;
  }
  static std::string keyText(AudioValueRef key) {
    // Uses the length because the bytes need not be terminated.
    return AudioValueIsString(key) ? std::string(key->u.string.bytes, key->u.string.length) : std::string();
  }

  static OSStatus propertiesChanged(AudioServerPlugInHostRef host, AudioObjectID object, uint32_t count,
                                    const AudioObjectPropertyAddress* addresses) {
    self(host).notifications_.push_back({object, {addresses, addresses + count}});
    return 0;
  }
  // A missing key still returns 0, with *out set to null; a forced failure leaves *out untouched.
  static OSStatus copyFromStorage(AudioServerPlugInHostRef host, AudioValueRef key, AudioValueRef* out) {
    FakeAudioServerHost& fake = self(host);
    if (fake.failReads_) return kAudioHardwareUnspecifiedError;
    *out = AudioValueRetain(fake.stored(keyText(key)));
    return 0;
  }
  static OSStatus writeToStorage(AudioServerPlugInHostRef host, AudioValueRef key, AudioValueRef data) {
    // Retains first because store takes over a reference, while data still belongs to the caller.
    self(host).store(keyText(key), AudioValueRetain(data));
    ++self(host).writes_;
    return 0;
  }
  static OSStatus deleteFromStorage(AudioServerPlugInHostRef host, AudioValueRef key) {
    // The key stays in the map with a null value, which stored reports just like a missing key.
    self(host).store(keyText(key), nullptr);
    return 0;
  }

  // The host reference points at binding_.table, which leads back here.
  struct Binding {
    AudioServerPlugInHostInterface table;
    FakeAudioServerHost* owner;
  };
  // The callbacks must stand in the order of the interface's fields.
  Binding binding_{{propertiesChanged, copyFromStorage, writeToStorage, deleteFromStorage}, this};
  std::vector<Notification> notifications_;
  std::map<std::string, AudioValueRef> storage_;
  int writes_ = 0;
  bool failReads_ = false;
};

}  // namespace tarnwick::audio
