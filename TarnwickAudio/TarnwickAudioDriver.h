#pragma once
// The plug-in's driver object: reference counting, start-up, the property
// tree of its fixed objects, and the IO path of its two loopback pipes.
//
// The audio server calls property operations from its own threads beside
// the IO operations of its real-time threads. One mutex guards the
// reference count and the devices' IO counts and is never held while the
// host is called; volume, mute and the pipes' write positions are atomic.

#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>

#include "Platform/Audio/AudioServerPlugIn.h"
#include "TarnwickAudio/DeviceTable.h"
#include "TarnwickAudio/HostClock.h"
#include "TarnwickAudio/LoopbackPipe.h"

namespace tarnwick::audio {

class TarnwickAudioDriver {
 public:
  // What the driver takes from its surroundings; the loadable library gives
  // the real ones, tests give fakes.
  struct Environment {
    const HostClock* clock = &monotonicHostClock();
    // Path of the information file beside the loaded library.
    std::string (*informationFile)() = nullptr;
    void* (*allocateZeroed)(size_t count, size_t size) = nullptr;  // calloc when null
  };

  explicit TarnwickAudioDriver(Environment environment);
  ~TarnwickAudioDriver();
  TarnwickAudioDriver(const TarnwickAudioDriver&) = delete;
  TarnwickAudioDriver& operator=(const TarnwickAudioDriver&) = delete;

  // The driver reference handed to the audio server: a pointer to a pointer
  // to the interface table.
  AudioServerPlugInDriverRef reference() { return reinterpret_cast<AudioServerPlugInDriverRef>(&object_); }
  static TarnwickAudioDriver* from(const void* reference);

  // The factory: the driver reference with one reference counted, or null.
  void* create(AudioValueRef requestedType);
  uint32_t referenceCount();

  HRESULT queryInterface(AudioUUIDBytes uuid, void** out);
  uint32_t addRef();
  uint32_t release();
  OSStatus initialize(AudioServerPlugInHostRef host);
  OSStatus removeDeviceClient(AudioObjectID device);

  bool hasProperty(AudioObjectID object, const AudioObjectPropertyAddress* address) const;
  OSStatus isPropertySettable(AudioObjectID object, const AudioObjectPropertyAddress* address, bool* out) const;
  OSStatus getPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress* address, uint32_t qualifierSize,
                               const void* qualifier, uint32_t* outSize) const;
  OSStatus getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address, uint32_t qualifierSize,
                           const void* qualifier, uint32_t inSize, uint32_t* outSize, void* outData) const;
  OSStatus setPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address, uint32_t size,
                           const void* data);

  OSStatus startIO(AudioObjectID device);
  OSStatus stopIO(AudioObjectID device);
  OSStatus getZeroTimeStamp(double* outSampleTime, uint64_t* outHostTime, uint64_t* outSeed) const;
  OSStatus willDoIOOperation(AudioObjectID device, uint32_t operation, bool* outWillDo, bool* outInPlace) const;
  OSStatus doIOOperation(AudioObjectID device, uint32_t operation, uint32_t frames,
                         const AudioServerPlugInIOCycleInfo* cycle, void* mainBuffer);

  float volume() const { return volume_.load(); }
  bool muted() const { return mute_.load(); }
  const LoopbackPipe& pipe(PipeId id) const { return id == PipeId::sound ? soundPipe_ : microphonePipe_; }

 private:
  struct Value;
  struct DriverObject {
    AudioServerPlugInDriverInterface* table;
    TarnwickAudioDriver* self;
  };

  bool describe(AudioObjectID object, const AudioObjectPropertyAddress& address, Value& value) const;
  bool describePlugIn(uint32_t selector, Value& value) const;
  bool describeDevice(const DeviceRecord& device, const AudioObjectPropertyAddress& address, Value& value) const;
  bool describeStream(const DeviceRecord& device, uint32_t selector, Value& value) const;
  bool describeControl(AudioObjectID control, uint32_t selector, Value& value) const;
  OSStatus setControl(AudioObjectID control, uint32_t selector, uint32_t size, const void* data);
  void notify(AudioObjectID object, const AudioObjectPropertyAddress* addresses, uint32_t count) const;
  LoopbackPipe& pipeOf(const DeviceRecord& device) {
    return device.pipe == PipeId::sound ? soundPipe_ : microphonePipe_;
  }
  AudioValueRef appName() const { return appName_ ? appName_ : &defaultAppName_; }
  size_t deviceIndex(const DeviceRecord& device) const { return size_t(&device - deviceTable.data()); }

  static const AudioValue defaultAppName_;

  DriverObject object_;
  Environment environment_;

  mutable std::mutex mutex_;  // guards referenceCount_ and ioCounts_
  uint32_t referenceCount_ = 0;
  std::array<uint32_t, deviceTable.size()> ioCounts_{};

  std::atomic<AudioServerPlugInHostRef> host_{nullptr};
  AudioValueRef appName_ = nullptr;  // set once by initialize
  double ticksPerFrame_ = 0;
  uint64_t anchorHostTime_ = 0;

  std::atomic<float> volume_{1.0f};
  std::atomic<bool> mute_{false};
  LoopbackPipe soundPipe_{2};
  LoopbackPipe microphonePipe_{1};
};

}  // namespace tarnwick::audio
