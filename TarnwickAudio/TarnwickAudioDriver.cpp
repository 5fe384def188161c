/*
 * Carries the driver's lifetime, clock and sample transport. The server gets a counted reference
 * from create or queryInterface, initialize then sets the clock anchor, the rings and the stored
 * volume, and doIOOperation moves samples between a device's buffer and its pipe. Reference and IO
 * counts change under mutex_, while volume and mute are atomics, so doIOOperation takes no lock
 * itself. Until initialize has run, the pipes have no ring and time stamps do not advance.
 */
#include "TarnwickAudio/TarnwickAudioDriver.h"

#include <cmath>
#include <cstdlib>

#include "Platform/Audio/PlugInInfo.h"
#include "TarnwickAudio/DriverInterface.h"
#include "TarnwickAudio/VolumeConversion.h"

namespace tarnwick::audio {

namespace {
// Nanoseconds of one frame at 48000 Hz.
constexpr double nanosecondsPerFrame = 20833.333333333332;

// Both the load in initialize and the save in removeDeviceClient use this key, so changing it
// would leave volumes saved earlier unread.
const AudioValue volumeKey = AUDIO_CONSTANT_STRING("volume");

bool sameUUID(const AudioUUIDBytes& a, const AudioUUIDBytes& b) {
  for (int i = 0; i < 16; ++i)
    if (a.bytes[i] != b.bytes[i]) return false;
  return true;
}
}  // namespace

const AudioValue TarnwickAudioDriver::defaultAppName_ = AUDIO_CONSTANT_STRING("Tarnwick");

TarnwickAudioDriver::TarnwickAudioDriver(Environment environment)
    : object_{&driverInterface, this}, environment_(environment) {
  // Filling in the allocator and clock here lets later code use them without a null check. The
  // information file callback may stay empty, and initialize tests for that.
  if (!environment_.allocateZeroed) environment_.allocateZeroed = std::calloc;
  if (!environment_.clock) environment_.clock = &monotonicHostClock();
}

TarnwickAudioDriver::~TarnwickAudioDriver() { AudioValueRelease(appName_); }

// The reference points at a DriverObject whose self the constructor set to this, so a driver must
// keep its address while a host holds the reference.
TarnwickAudioDriver* TarnwickAudioDriver::from(const void* reference) {
  return static_cast<const DriverObject*>(reference)->self;
}

void* TarnwickAudioDriver::create(AudioValueRef requestedType) {
  if (!AudioUUIDEqual(requestedType, AudioUUIDBytes kAudioServerPlugInTypeUUIDBytes)) return nullptr;
  std::lock_guard lock(mutex_);
  ++referenceCount_;
  return reference();
}

uint32_t TarnwickAudioDriver::referenceCount() {
  std::lock_guard lock(mutex_);
  return referenceCount_;
}

// A match adds a reference that the caller has to give back with release. On a mismatch the output
// is set to null and the count is unchanged.
HRESULT TarnwickAudioDriver::queryInterface(AudioUUIDBytes uuid, void** out) {
  if (!out) return E_NOINTERFACE;
  if (sameUUID(uuid, AudioUUIDBytes kIUnknownUUIDBytes) ||
      sameUUID(uuid, AudioUUIDBytes kAudioServerPlugInDriverInterfaceUUIDBytes)) {
    std::lock_guard lock(mutex_);
    ++referenceCount_;
    *out = reference();
    return 0;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

uint32_t TarnwickAudioDriver::addRef() {
  std::lock_guard lock(mutex_);
  return ++referenceCount_;
}

// An extra release leaves the count at 0 instead of wrapping round. Reaching 0 destroys nothing,
// so create can hand out the same driver again.
uint32_t TarnwickAudioDriver::release() {
  std::lock_guard lock(mutex_);
  if (referenceCount_ > 0) --referenceCount_;
  return referenceCount_;
}

OSStatus TarnwickAudioDriver::initialize(AudioServerPlugInHostRef host) {
  host_.store(host);

  // The display name from the information file of the plug-in's own bundle.
  if (!appName_ && environment_.informationFile) {
    // The name is taken only if the file carries this plug-in's own identifier, so another
    // bundle's file cannot rename the devices.
    if (const auto info = PlugInInfo::read(environment_.informationFile());
        info && PlugInInfo::value(*info, "Identifier") == plugInBundleIdentifier) {
      if (const auto name = PlugInInfo::value(*info, "TarnwickAppName"))
        appName_ = AudioStringCreate(name->data(), name->size());
    }
  }

  const HostClock::Timebase timebase = environment_.clock->timebase();
  // Converts the frame length from nanoseconds to host ticks, so the fraction is inverted. At 1/1
  // a frame is about 20833.33 ticks; at 125/3 it is 20833.33 * 3 / 125 = 500. A numerator of 0
  // gives 0, which getZeroTimeStamp treats as no period.
  ticksPerFrame_ =
      timebase.numerator ? nanosecondsPerFrame * double(timebase.denominator) / double(timebase.numerator) : 0;
  anchorHostTime_ = environment_.clock->now();

  // Both allocations are tried before either result counts, so one failure still leaves the other
  // pipe usable and the volume is loaded before the error is returned.
  const bool soundRing = soundPipe_.allocate(environment_.allocateZeroed);
  const bool microphoneRing = microphonePipe_.allocate(environment_.allocateZeroed);

  if (host && host->CopyFromStorage) {
    AudioValueRef stored = nullptr;
    if (host->CopyFromStorage(host, &volumeKey, &stored) == 0 && stored) {
      if (AudioValueIsNumber(stored)) {
        float number = 1.0f;
        // A number that does not convert counts as full volume, while a stored value of another
        // type leaves volume_ as it was.
        if (!AudioNumberGetFloat32(stored, &number)) number = 1.0f;
        volume_.store(clampedScalar(number));
      }
      AudioValueRelease(stored);
    }
  }
  return soundRing && microphoneRing ? 0 : kAudioHardwareUnspecifiedError;
}

// Saves the volume whenever a client leaves the speakers, not only the last one. The status is 0
// for other devices too, and also when nothing could be stored.
OSStatus TarnwickAudioDriver::removeDeviceClient(AudioObjectID device) {
  AudioServerPlugInHostRef host = host_.load();
  if (device == speakersDevice && host && host->WriteToStorage) {
    if (AudioValueRef number = AudioNumberCreateFloat32(volume_.load())) {
      host->WriteToStorage(host, &volumeKey, number);
      AudioValueRelease(number);
    }
  }
  return 0;
}

void TarnwickAudioDriver::notify(AudioObjectID object, const AudioObjectPropertyAddress* addresses,
                                 uint32_t count) const {
  AudioServerPlugInHostRef host = host_.load();
  if (host && host->PropertiesChanged) host->PropertiesChanged(host, object, count, addresses);
}

OSStatus TarnwickAudioDriver::startIO(AudioObjectID device) {
  const DeviceRecord* record = findDevice(device);
  if (!record) return kAudioHardwareBadObjectError;
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    // Only the step from 0 to 1 changes whether the device runs, so a second start sends no
    // notification. The lock ends before notify, as a host calling back into a method that takes
    // mutex_ would otherwise wait on this thread.
    first = ioCounts_[deviceIndex(*record)]++ == 0;
  }
  if (first) {
    const AudioObjectPropertyAddress running{kAudioDevicePropertyDeviceIsRunning, kAudioObjectPropertyScopeGlobal,
                                             kAudioObjectPropertyElementMain};
    notify(device, &running, 1);
  }
  return 0;
}

OSStatus TarnwickAudioDriver::stopIO(AudioObjectID device) {
  const DeviceRecord* record = findDevice(device);
  if (!record) return kAudioHardwareBadObjectError;
  bool last = false;
  {
    std::lock_guard lock(mutex_);
    uint32_t& count = ioCounts_[deviceIndex(*record)];
    // A stop without a matching start leaves the count at 0 and notifies nobody; going from 2 to 1
    // is silent as well.
    if (count > 0) last = --count == 0;
  }
  if (last) {
    const AudioObjectPropertyAddress running{kAudioDevicePropertyDeviceIsRunning, kAudioObjectPropertyScopeGlobal,
                                             kAudioObjectPropertyElementMain};
    notify(device, &running, 1);
  }
  return 0;
}

// Reports the latest whole period boundary: after 2.5 periods it gives the sample and host time of
// boundary 2. Each boundary is computed from the anchor, not from the previous one, so rounding
// errors do not add up.
OSStatus TarnwickAudioDriver::getZeroTimeStamp(double* outSampleTime, uint64_t* outHostTime, uint64_t* outSeed) const {
  if (!outSampleTime || !outHostTime || !outSeed) return kAudioHardwareIllegalOperationError;
  const double period = ticksPerFrame_ * zeroTimeStampPeriod;
  const uint64_t now = environment_.clock->now();
  // Before initialize (no period) and before the anchor the clock stands at 0.
  const double elapsed = now > anchorHostTime_ ? double(now - anchorHostTime_) : 0.0;
  const double periods = period > 0 ? std::floor(elapsed / period) : 0.0;
  *outSampleTime = periods * zeroTimeStampPeriod;
  *outHostTime = anchorHostTime_ + uint64_t(periods * period);
  *outSeed = 1;
  return 0;
}

// An unknown device is answered with false and status 0, not with an error. Operations are in
// place because doIOOperation works on the main buffer alone.
OSStatus TarnwickAudioDriver::willDoIOOperation(AudioObjectID device, uint32_t operation, bool* outWillDo,
                                                bool* outInPlace) const {
  if (!outWillDo || !outInPlace) return kAudioHardwareIllegalOperationError;
  const DeviceRecord* record = findDevice(device);
  *outWillDo = record && ((operation == kAudioServerPlugInIOOperationReadInput && record->isInput) ||
                          (operation == kAudioServerPlugInIOOperationWriteMix && !record->isInput));
  *outInPlace = true;
  return 0;
}

OSStatus TarnwickAudioDriver::doIOOperation(AudioObjectID device, uint32_t operation, uint32_t frames,
                                            const AudioServerPlugInIOCycleInfo* cycle, void* mainBuffer) {
  const DeviceRecord* record = findDevice(device);
  if (!record || !mainBuffer) return kAudioHardwareBadObjectError;
  if (!cycle) return kAudioHardwareIllegalOperationError;
  LoopbackPipe& pipe = pipeOf(*record);
  if (operation == kAudioServerPlugInIOOperationReadInput && record->isInput) {
    pipe.readInput(cycle->inputTime.sampleTime, frames, static_cast<float*>(mainBuffer));
  } else if (operation == kAudioServerPlugInIOOperationWriteMix && !record->isInput) {
    float gain = 1.0f;
    if (record->volumeControl) {
      // Volume and mute are read once per call, so a whole block gets one gain. Relaxed order is
      // enough because neither value announces other data.
      const float volume = volume_.load(std::memory_order_relaxed);
      // Squaring makes low settings quieter than a linear scale would: 0.5 gives 0.25 and 0.1
      // gives 0.01.
      gain = mute_.load(std::memory_order_relaxed) ? 0.0f : volume * volume;
    }
    pipe.writeMix(cycle->outputTime.sampleTime, frames, static_cast<const float*>(mainBuffer), gain);
  }
  return 0;
}

}  // namespace tarnwick::audio
