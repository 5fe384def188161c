#pragma once
// The audio server's side of the plug-in interface: loads a plug-in library
// (dlopen, the factory its information file names, QueryInterface,
// Initialize), serves it the host interface with its storage, reads the
// properties of its objects and runs its IO operations.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Audio/AudioServerPlugIn.h"
#include "Platform/Audio/PlugInStorage.h"

namespace tarnwick::audio {

// One device of a plug-in as the audio server publishes it.
struct AudioDeviceDescription {
  AudioObjectID device = 0;
  AudioObjectID stream = 0;
  std::string uid;
  std::string name;
  bool isInput = false;  // applications record from it
  bool isHidden = false;
  bool canBeDefault = false;  // the system may choose it as its default device
  uint32_t channels = 0;
  double sampleRate = 0;
};

class AudioPlugInHost {
 public:
  using PropertyListener =
      std::function<void(AudioObjectID object, const std::vector<AudioObjectPropertyAddress>& addresses)>;

  // Loads and initialises the plug-in at libraryPath; throws
  // Failure<AudioError> (plugIn) with a sentence naming what failed.
  AudioPlugInHost(const std::string& libraryPath, PlugInStorage& storage, PropertyListener listener);
  ~AudioPlugInHost();
  AudioPlugInHost(const AudioPlugInHost&) = delete;
  AudioPlugInHost& operator=(const AudioPlugInHost&) = delete;

  // The status Initialize returned (0, or for example a ring that could not
  // be allocated); the plug-in is still usable for its properties.
  OSStatus initializeStatus() const { return initializeStatus_; }

  std::vector<AudioDeviceDescription> devices() const;

  bool readWord(AudioObjectID object, uint32_t selector, uint32_t scope, uint32_t& value) const;
  std::vector<uint32_t> readList(AudioObjectID object, uint32_t selector, uint32_t scope) const;
  std::string readString(AudioObjectID object, uint32_t selector) const;

  OSStatus startIO(AudioObjectID device);
  OSStatus stopIO(AudioObjectID device);
  OSStatus zeroTimeStamp(AudioObjectID device, double& sampleTime, uint64_t& hostTime) const;
  // One IO operation of one cycle (will-do checked by the caller).
  OSStatus doIO(const AudioDeviceDescription& device, uint32_t operation, uint32_t frames,
                const AudioServerPlugInIOCycleInfo& cycle, float* buffer);
  bool willDo(AudioObjectID device, uint32_t operation) const;

 private:
  static AudioPlugInHost& self(AudioServerPlugInHostRef host);
  static OSStatus propertiesChanged(AudioServerPlugInHostRef, AudioObjectID, uint32_t,
                                    const AudioObjectPropertyAddress*);
  static OSStatus copyFromStorage(AudioServerPlugInHostRef, AudioValueRef, AudioValueRef*);
  static OSStatus writeToStorage(AudioServerPlugInHostRef, AudioValueRef, AudioValueRef);
  static OSStatus deleteFromStorage(AudioServerPlugInHostRef, AudioValueRef);

  // The host reference handed to the plug-in points at binding_.table,
  // which leads back to this object.
  struct Binding {
    AudioServerPlugInHostInterface table;
    AudioPlugInHost* owner;
  };
  Binding binding_;
  PlugInStorage& storage_;
  PropertyListener listener_;
  void* library_ = nullptr;
  AudioServerPlugInDriverRef driver_ = nullptr;
  OSStatus initializeStatus_ = 0;
};

}  // namespace tarnwick::audio
