/*
 * Adapts the audio server's C-style table of function pointers to methods of the driver object. A
 * call arrives with the driver reference as its first argument; the entry turns that into the
 * object, drops the arguments the driver has no use for and returns the method's status.
 * Operations the driver does not take part in are answered here with a constant, without touching
 * the object. The entries keep no state of their own.
 */
#include "TarnwickAudio/DriverInterface.h"

#include "TarnwickAudio/TarnwickAudioDriver.h"

namespace tarnwick::audio {

namespace {

TarnwickAudioDriver* driver(const void* reference) { return TarnwickAudioDriver::from(reference); }

HRESULT queryInterface(void* self, AudioUUIDBytes uuid, void** out) {
  // The out pointer is cleared even without an object, so a caller that ignores the status does
  // not go on with a stale pointer.
  if (!self) {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  return driver(self)->queryInterface(uuid, out);
}
uint32_t addRef(void* self) { return self ? driver(self)->addRef() : 0; }
uint32_t release(void* self) { return self ? driver(self)->release() : 0; }

}  // namespace

// A null driver reference is answered as an object that does not exist.
#define TARNWICK_DRIVER_OR(fallback) \
  if (!self) return fallback;        \
  TarnwickAudioDriver& d = *driver(self)

// Entries are matched to slots by position alone. Several neighbours share a signature, so
// swapping them would still compile and send the host's calls to the wrong operation.
AudioServerPlugInDriverInterface driverInterface = {
    nullptr,
    queryInterface,
    addRef,
    release,
    [](AudioServerPlugInDriverRef self, AudioServerPlugInHostRef host) -> OSStatus {
      TARNWICK_DRIVER_OR(kAudioHardwareBadObjectError);
      return d.initialize(host);
    },
    [](AudioServerPlugInDriverRef, AudioValueRef, const AudioServerPlugInClientInfo*, AudioObjectID*) -> OSStatus {
      // The set of devices is fixed, so creating and destroying them are both refused.
      return kAudioHardwareUnsupportedOperationError;
    },
    [](AudioServerPlugInDriverRef, AudioObjectID) -> OSStatus { return kAudioHardwareUnsupportedOperationError; },
    [](AudioServerPlugInDriverRef, AudioObjectID, const AudioServerPlugInClientInfo*) -> OSStatus { return 0; },
    [](AudioServerPlugInDriverRef self, AudioObjectID device, const AudioServerPlugInClientInfo*) -> OSStatus {
      TARNWICK_DRIVER_OR(kAudioHardwareBadObjectError);
      // The client's details are dropped; the driver learns only which device lost a client.
      return d.removeDeviceClient(device);
    },
    [](AudioServerPlugInDriverRef, AudioObjectID, uint64_t, void*) -> OSStatus { return 0; },
    [](AudioServerPlugInDriverRef, AudioObjectID, uint64_t, void*) -> OSStatus { return 0; },
    [](AudioServerPlugInDriverRef self, AudioObjectID object, pid_t, const AudioObjectPropertyAddress* address) {
      // This slot returns a bool, not a status, so a missing object reads as having no property.
      // The lambda's return type is deduced, which requires both returns to have the same type.
      TARNWICK_DRIVER_OR(false);
      return d.hasProperty(object, address);
    },
    [](AudioServerPlugInDriverRef self, AudioObjectID object, pid_t, const AudioObjectPropertyAddress* address,
       bool* out) -> OSStatus {
      TARNWICK_DRIVER_OR(kAudioHardwareBadObjectError);
      return d.isPropertySettable(object, address, out);
    },
    [](AudioServerPlugInDriverRef self, AudioObjectID object, pid_t, const AudioObjectPropertyAddress* address,
       uint32_t qualifierSize, const void* qualifier, uint32_t* outSize) -> OSStatus {
      TARNWICK_DRIVER_OR(kAudioHardwareBadObjectError);
      return d.getPropertyDataSize(object, address, qualifierSize, qualifier, outSize);
    },
    [](AudioServerPlugInDriverRef self, AudioObjectID object, pid_t, const AudioObjectPropertyAddress* address,
       uint32_t qualifierSize, const void* qualifier, uint32_t inSize, uint32_t* outSize, void* out) -> OSStatus {
      TARNWICK_DRIVER_OR(kAudioHardwareBadObjectError);
      return d.getPropertyData(object, address, qualifierSize, qualifier, inSize, outSize, out);
    },
    [](AudioServerPlugInDriverRef self, AudioObjectID object, pid_t, const AudioObjectPropertyAddress* address,
       uint32_t, const void*, uint32_t size, const void* data) -> OSStatus {
      TARNWICK_DRIVER_OR(kAudioHardwareBadObjectError);
      // The qualifier is not passed on when writing, unlike when reading a property or its size.
      return d.setPropertyData(object, address, size, data);
    },
    [](AudioServerPlugInDriverRef self, AudioObjectID device, uint32_t) -> OSStatus {
      TARNWICK_DRIVER_OR(kAudioHardwareBadObjectError);
      // The client id is dropped, so starts and stops can only be counted per device, not per
      // client.
      return d.startIO(device);
    },
    [](AudioServerPlugInDriverRef self, AudioObjectID device, uint32_t) -> OSStatus {
      TARNWICK_DRIVER_OR(kAudioHardwareBadObjectError);
      return d.stopIO(device);
    },
    [](AudioServerPlugInDriverRef self, AudioObjectID, uint32_t, double* sampleTime, uint64_t* hostTime,
       uint64_t* seed) -> OSStatus {
      TARNWICK_DRIVER_OR(kAudioHardwareBadObjectError);
      // The device is not passed on: all devices share one timeline.
      return d.getZeroTimeStamp(sampleTime, hostTime, seed);
    },
    [](AudioServerPlugInDriverRef self, AudioObjectID device, uint32_t, uint32_t operation, bool* willDo,
       bool* inPlace) -> OSStatus {
      TARNWICK_DRIVER_OR(kAudioHardwareBadObjectError);
      return d.willDoIOOperation(device, operation, willDo, inPlace);
    },
    [](AudioServerPlugInDriverRef, AudioObjectID, uint32_t, uint32_t, uint32_t,
       const AudioServerPlugInIOCycleInfo*) -> OSStatus { return 0; },
    [](AudioServerPlugInDriverRef self, AudioObjectID device, AudioObjectID, uint32_t, uint32_t operation,
       uint32_t frames, const AudioServerPlugInIOCycleInfo* cycle, void* mainBuffer, void*) -> OSStatus {
      TARNWICK_DRIVER_OR(kAudioHardwareBadObjectError);
      // The stream and the second buffer are dropped. A device has just one stream, and the work
      // is done in place on the main buffer.
      return d.doIOOperation(device, operation, frames, cycle, mainBuffer);
    },
    [](AudioServerPlugInDriverRef, AudioObjectID, uint32_t, uint32_t, uint32_t,
       const AudioServerPlugInIOCycleInfo*) -> OSStatus { return 0; },
};

#undef TARNWICK_DRIVER_OR

}  // namespace tarnwick::audio
