// The property tree of the driver's fixed objects. Each property is first
// described (does it exist, its size and value), then the getters and the
// size query answer from the description, so size and value never disagree.

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>

#include "TarnwickAudio/TarnwickAudioDriver.h"
#include "TarnwickAudio/VolumeConversion.h"

namespace tarnwick::audio {

namespace {
// Answers queries about a small tree of audio objects: one plug-in, four devices, their streams,
// and the speakers' volume and mute controls. A query goes through describe, which picks one of
// four describe methods by object id and fills a Value with the bytes, or with how to make them.
// Strings and computed results are produced only in getPropertyData, so asking about existence or
// size hands out nothing to release. Writes go from setPropertyData to setControl, which stores
// the value and then notifies; stream formats are merely compared. Volume and mute are shared by
// both paths, and the IO counts are read under the mutex.
const AudioValue modelUIDValue = AUDIO_CONSTANT_STRING("org.tarnwick.audio.model");
const AudioValue emptyString = AUDIO_CONSTANT_STRING("");

// The order here is the order in which the plug-in reports its devices.
constexpr AudioObjectID deviceIds[] = {speakersDevice, speakersTapDevice, microphoneDevice, microphoneFeedDevice};

// Returns a pointer into deviceTable, or null when no device has this stream; the loop takes
// references so that the pointer does not refer to a copy.
const DeviceRecord* deviceOfStream(AudioObjectID id) {
  for (const DeviceRecord& record : deviceTable)
    if (record.stream == id) return &record;
  return nullptr;
}

// A zero control id in the table means that the device has no such control. The non-zero tests
// keep id 0 from matching those devices and passing as an existing object.
bool isControl(AudioObjectID id) {
  for (const DeviceRecord& record : deviceTable)
    if ((record.volumeControl && record.volumeControl == id) || (record.muteControl && record.muteControl == id))
      return true;
  return false;
}

// Lets the getters tell a bad object from an unknown property, because describe returns false for
// both.
bool objectExists(AudioObjectID id) {
  return id == plugInObject || findDevice(id) || deviceOfStream(id) || isControl(id);
}
}  // namespace

struct TarnwickAudioDriver::Value {
  // The last three kinds depend on what the caller passes in, so their description carries a size
  // only and getPropertyData computes the result.
  enum class Kind { fixed, list, string, translateUID, scalarToDecibels, decibelsToScalar };
  Kind kind = Kind::fixed;
  uint32_t size = 0;  // fixed: bytes; list: 4 × entries; the others: their fixed size
  // The largest fixed value is the ranged stream description with 40 + 16 = 56 bytes, and a list
  // may hold at most 16 entries.
  alignas(8) unsigned char bytes[64] = {};
  // Borrowed while it sits here: the reference for the caller is taken only when the data is
  // fetched, so a size query leaves the count alone.
  AudioValueRef existing = nullptr;  // a string handed out retained
  std::string text;                  // a string handed out new, when existing is null

  template <typename T>
  void fixed(const T& value) {
    // Stops the build when a new property type outgrows the buffer, since the copy below has no
    // check at run time.
    static_assert(sizeof(T) <= sizeof bytes);
    kind = Kind::fixed;
    size = sizeof(T);
    std::memcpy(bytes, &value, sizeof(T));
  }
  // The parameter type turns ids, class codes and flags into exactly 4 bytes, whatever type the
  // constant was declared with.
  void word(uint32_t value) { fixed(value); }
  // Must come before append, because it sets the kind and rewinds size, which append uses as its
  // write position. An empty list is a valid value of size 0, unlike a missing property.
  void list(std::initializer_list<uint32_t> entries) {
    kind = Kind::list;
    size = 0;
    for (uint32_t entry : entries) append(entry);
  }
  void append(uint32_t entry) {
    std::memcpy(bytes + size, &entry, 4);
    size += 4;
  }
  void string(AudioValueRef value) {
    kind = Kind::string;
    size = sizeof(AudioValueRef);
    existing = value;
  }
  // The size is that of the reference handed out, not of the characters, so it does not change
  // with the text.
  void string(std::string value) {
    kind = Kind::string;
    size = sizeof(AudioValueRef);
    text = std::move(value);
  }
  void special(Kind special, uint32_t bytesNeeded) {
    kind = special;
    size = bytesNeeded;
  }
};

// Takes no scope, so the plug-in answers alike in global, input and output scope.
bool TarnwickAudioDriver::describePlugIn(uint32_t selector, Value& value) const {
  switch (selector) {
    case kAudioObjectPropertyBaseClass: value.word(kAudioObjectClassID); return true;
    case kAudioObjectPropertyClass: value.word(kAudioPlugInClassID); return true;
    case kAudioObjectPropertyOwner: value.word(kAudioObjectUnknown); return true;
    case kAudioObjectPropertyManufacturer: value.string(appName()); return true;
    // Both selectors give the same four ids, as the plug-in owns nothing but its devices.
    case kAudioObjectPropertyOwnedObjects:
    case kAudioPlugInPropertyDeviceList:
      value.list({deviceIds[0], deviceIds[1], deviceIds[2], deviceIds[3]});
      return true;
    // Announces 4 bytes for the resulting device id; the UID to look up arrives later as the
    // qualifier of getPropertyData.
    case kAudioPlugInPropertyTranslateUIDToDevice: value.special(Value::Kind::translateUID, 4); return true;
    case kAudioPlugInPropertyResourceBundle: value.string(&emptyString); return true;
    default: return false;
  }
}

// Scope acts in three ways here: some selectors ignore it, some do not exist in the opposite
// direction, and the stream and owned-object lists merely become shorter.
bool TarnwickAudioDriver::describeDevice(const DeviceRecord& device, const AudioObjectPropertyAddress& address,
                                         Value& value) const {
  const uint32_t scope = address.scope;
  const bool global = scope == kAudioObjectPropertyScopeGlobal;
  // Global scope counts as the device's own direction. For the speakers, global and output pass
  // and input fails; for the microphone, global and input pass and output fails.
  const bool ownDirection =
      global || scope == (device.isInput ? kAudioObjectPropertyScopeInput : kAudioObjectPropertyScopeOutput);
  // Needs value to be a list already. Volume goes before mute, and a device without controls adds
  // nothing.
  const auto appendControls = [&] {
    if (device.volumeControl) value.append(device.volumeControl);
    if (device.muteControl) value.append(device.muteControl);
  };
  switch (address.selector) {
    case kAudioObjectPropertyBaseClass: value.word(kAudioObjectClassID); return true;
    case kAudioObjectPropertyClass: value.word(kAudioDeviceClassID); return true;
    case kAudioObjectPropertyOwner: value.word(plugInObject); return true;
    case kAudioObjectPropertyName: {
      const AudioValueRef name = appName();
      // Builds a new string from the app name's bytes and explicit length, giving for example
      // "Tarnwick Speakers".
      value.string(std::string(name->u.string.bytes, name->u.string.length) + " " + device.name);
      return true;
    }
    case kAudioObjectPropertyManufacturer: value.string(appName()); return true;
    case kAudioObjectPropertyOwnedObjects:
      value.list({});
      if (ownDirection) value.append(device.stream);
      // Controls belong to the output side, so the speakers own {3, 4, 5} in global or output
      // scope and nothing in input scope.
      if (global || scope == kAudioObjectPropertyScopeOutput) appendControls();
      return true;
    case kAudioDevicePropertyDeviceUID: value.string(std::string(device.uid)); return true;
    case kAudioDevicePropertyModelUID: value.string(&modelUIDValue); return true;
    case kAudioDevicePropertyTransportType: value.word(kAudioDeviceTransportTypeVirtual); return true;
    // Each device names only itself, so the host is not told that a hidden device belongs to a
    // visible one.
    case kAudioDevicePropertyRelatedDevices: value.list({device.device}); return true;
    // One shared domain for all devices tells the host that their clocks run in step.
    case kAudioDevicePropertyClockDomain: value.word(clockDomain); return true;
    case kAudioDevicePropertyDeviceIsAlive: value.word(1); return true;
    case kAudioDevicePropertyDeviceIsRunning: {
      // The counts are shared state, so this one selector takes the mutex; the volume and mute
      // queries do without it.
      std::lock_guard lock(mutex_);
      value.word(ioCounts_[deviceIndex(device)] > 0 ? 1 : 0);
      return true;
    }
    case kAudioDevicePropertyDeviceCanBeDefaultDevice:
    case kAudioDevicePropertyDeviceCanBeDefaultSystemDevice:
      // Returning false makes the property absent in the opposite direction, so the caller gets an
      // unknown-property error instead of a zero.
      if (!ownDirection) return false;
      value.word(device.isHidden ? 0 : 1);
      return true;
    case kAudioDevicePropertyLatency:
      if (!ownDirection) return false;
      value.word(0);
      return true;
    case kAudioDevicePropertySafetyOffset:
      if (!ownDirection) return false;
      value.word(safetyOffsetFrames);
      return true;
    case kAudioDevicePropertyStreams:
      value.list({});
      if (ownDirection) value.append(device.stream);
      return true;
    case kAudioObjectPropertyControlList:
      // Scope is not consulted, so the speakers list both controls even in input scope, where the
      // owned-object list is empty.
      value.list({});
      appendControls();
      return true;
    case kAudioDevicePropertyNominalSampleRate: value.fixed(sampleRate); return true;
    case kAudioDevicePropertyAvailableNominalSampleRates:
      // Equal ends make a range with a single rate.
      value.fixed(AudioValueRange{sampleRate, sampleRate});
      return true;
    case kAudioDevicePropertyIsHidden: value.word(device.isHidden ? 1 : 0); return true;
    case kAudioDevicePropertyPreferredChannelsForStereo: {
      if (!ownDirection) return false;
      // Channel numbers start at 1. A mono device names channel 1 for both sides, giving {1, 1}
      // instead of {1, 2}.
      const uint32_t channels[2] = {1, device.channels == 1 ? 1u : 2u};
      value.fixed(channels);
      return true;
    }
    case kAudioDevicePropertyPreferredChannelLayout: {
      if (!ownDirection) return false;
      AudioChannelLayout layout{kAudioChannelLayoutTagUseChannelDescriptions, 0, device.channels};
      value.kind = Value::Kind::fixed;
      // Filled by hand because the size depends on the channel count: a 12-byte header plus 20
      // bytes per channel makes 32 for mono and 52 for stereo. A third channel would need 72 and
      // no longer fit in bytes.
      value.size = uint32_t(sizeof layout + sizeof(AudioChannelDescription) * device.channels);
      std::memcpy(value.bytes, &layout, sizeof layout);
      for (uint32_t c = 0; c < device.channels; ++c) {
        AudioChannelDescription description{};
        description.channelLabel =
            device.channels == 1 ? kAudioChannelLabelMono : (c == 0 ? kAudioChannelLabelLeft : kAudioChannelLabelRight);
        // Descriptions follow the header without a gap, so the second one starts at 12 + 20 = 32.
        std::memcpy(value.bytes + sizeof layout + sizeof description * c, &description, sizeof description);
      }
      return true;
    }
    case kAudioDevicePropertyZeroTimeStampPeriod: value.word(zeroTimeStampPeriod); return true;
    case kAudioDevicePropertyClockIsStable: value.word(1); return true;
    default: return false;
  }
}

// A stream has no record of its own; owner, direction and format all come from the device that
// carries it.
bool TarnwickAudioDriver::describeStream(const DeviceRecord& device, uint32_t selector, Value& value) const {
  switch (selector) {
    case kAudioObjectPropertyBaseClass: value.word(kAudioObjectClassID); return true;
    case kAudioObjectPropertyClass: value.word(kAudioStreamClassID); return true;
    case kAudioObjectPropertyOwner: value.word(device.device); return true;
    case kAudioObjectPropertyOwnedObjects: value.list({}); return true;
    case kAudioStreamPropertyIsActive: value.word(1); return true;
    // 1 stands for input and 0 for output.
    case kAudioStreamPropertyDirection: value.word(device.isInput ? 1 : 0); return true;
    case kAudioStreamPropertyTerminalType:
      value.word(device.isInput ? kAudioStreamTerminalTypeMicrophone : kAudioStreamTerminalTypeSpeaker);
      return true;
    case kAudioStreamPropertyStartingChannel: value.word(1); return true;
    case kAudioStreamPropertyLatency: value.word(0); return true;
    // Both formats are the same, so the host sees no conversion between them.
    case kAudioStreamPropertyVirtualFormat:
    case kAudioStreamPropertyPhysicalFormat: value.fixed(streamFormat(device.channels)); return true;
    case kAudioStreamPropertyAvailableVirtualFormats:
    case kAudioStreamPropertyAvailablePhysicalFormats:
      value.fixed(AudioStreamRangedDescription{streamFormat(device.channels), {sampleRate, sampleRate}});
      return true;
    default: return false;
  }
}

// Expects an id that passed isControl: whatever is not the volume is treated as the mute. The
// owner is fixed too, so a control on another device would need changes here.
bool TarnwickAudioDriver::describeControl(AudioObjectID control, uint32_t selector, Value& value) const {
  const bool isVolume = control == speakersVolume;
  switch (selector) {
    case kAudioObjectPropertyBaseClass:
      value.word(isVolume ? kAudioLevelControlClassID : kAudioBooleanControlClassID);
      return true;
    case kAudioObjectPropertyClass:
      value.word(isVolume ? kAudioVolumeControlClassID : kAudioMuteControlClassID);
      return true;
    case kAudioObjectPropertyOwner: value.word(speakersDevice); return true;
    case kAudioObjectPropertyOwnedObjects: value.list({}); return true;
    case kAudioControlPropertyScope: value.word(kAudioObjectPropertyScopeOutput); return true;
    case kAudioControlPropertyElement: value.word(kAudioObjectPropertyElementMain); return true;
    default: break;
  }
  if (isVolume) {
    switch (selector) {
      case kAudioLevelControlPropertyScalarValue: value.fixed(volume_.load()); return true;
      // Only the scalar is stored and decibels are derived on each read, so the two views cannot
      // drift apart. A scalar of 0.5 reads as about -12.04 dB.
      case kAudioLevelControlPropertyDecibelValue: value.fixed(scalarToDecibels(volume_.load())); return true;
      case kAudioLevelControlPropertyDecibelRange:
        value.fixed(AudioValueRange{minimumDecibels, maximumDecibels});
        return true;
      case kAudioLevelControlPropertyConvertScalarToDecibels:
        value.special(Value::Kind::scalarToDecibels, 4);
        return true;
      case kAudioLevelControlPropertyConvertDecibelsToScalar:
        value.special(Value::Kind::decibelsToScalar, 4);
        return true;
      default: return false;
    }
  }
  if (selector == kAudioBooleanControlPropertyValue) {
    value.word(mute_.load() ? 1 : 0);
    return true;
  }
  return false;
}

bool TarnwickAudioDriver::describe(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                   Value& value) const {
  if (object == plugInObject) return describePlugIn(address.selector, value);
  if (const DeviceRecord* device = findDevice(object)) return describeDevice(*device, address, value);
  if (const DeviceRecord* device = deviceOfStream(object)) return describeStream(*device, address.selector, value);
  if (isControl(object)) return describeControl(object, address.selector, value);
  return false;
}

// A null address counts as no property, which lets isPropertySettable rely on this call before it
// reads the address.
bool TarnwickAudioDriver::hasProperty(AudioObjectID object, const AudioObjectPropertyAddress* address) const {
  Value value;
  return address && describe(object, *address, value);
}

OSStatus TarnwickAudioDriver::isPropertySettable(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                                 bool* out) const {
  // An unknown object also ends here, with the unknown-property error rather than the bad-object
  // one that the getters return.
  if (!hasProperty(object, address)) return kAudioHardwareUnknownPropertyError;
  if (!out) return kAudioHardwareIllegalOperationError;
  const uint32_t selector = address->selector;
  *out = (object == speakersMute && selector == kAudioBooleanControlPropertyValue) ||
         (object == speakersVolume &&
          (selector == kAudioLevelControlPropertyScalarValue || selector == kAudioLevelControlPropertyDecibelValue));
  return 0;
}

// The qualifier is ignored, so the size of a UID translation can be asked without a UID. For lists
// this is the full size, whatever room the caller has.
OSStatus TarnwickAudioDriver::getPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                                  uint32_t, const void*, uint32_t* outSize) const {
  if (!address || !outSize) return kAudioHardwareIllegalOperationError;
  if (!objectExists(object)) return kAudioHardwareBadObjectError;
  Value value;
  if (!describe(object, *address, value)) return kAudioHardwareUnknownPropertyError;
  *outSize = value.size;
  return 0;
}

OSStatus TarnwickAudioDriver::getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                              uint32_t qualifierSize, const void* qualifier, uint32_t inSize,
                                              uint32_t* outSize, void* outData) const {
  if (!address || !outSize || !outData) return kAudioHardwareIllegalOperationError;
  if (!objectExists(object)) return kAudioHardwareBadObjectError;
  Value value;
  if (!describe(object, *address, value)) return kAudioHardwareUnknownPropertyError;

  if (value.kind == Value::Kind::list) {
    // Copies whole entries only: room for 11 bytes gives two ids, or 8 bytes, and room for 3 gives
    // none. A short buffer is no error for lists.
    const uint32_t bytes = std::min(inSize / 4, value.size / 4) * 4;
    std::memcpy(outData, value.bytes, bytes);
    *outSize = bytes;
    // Returns here so that the full size at the end does not replace the number of bytes copied.
    return 0;
  }
  // Other kinds are never cut short; a larger buffer is fine, and outSize tells how much of it was
  // used.
  if (inSize < value.size) return kAudioHardwareBadPropertySizeError;
  switch (value.kind) {
    case Value::Kind::fixed: std::memcpy(outData, value.bytes, value.size); break;
    case Value::Kind::string: {
      // Either branch gives the caller a reference of its own, to be released by the caller.
      AudioValueRef string =
          value.existing ? AudioValueRetain(value.existing) : AudioStringCreate(value.text.data(), value.text.size());
      std::memcpy(outData, &string, sizeof string);
      break;
    }
    case Value::Kind::translateUID: {
      if (!qualifier || qualifierSize < sizeof(AudioValueRef)) return kAudioHardwareBadPropertySizeError;
      AudioValueRef uid = nullptr;
      std::memcpy(&uid, qualifier, sizeof uid);
      // An unmatched UID is not an error: the call succeeds and returns kAudioObjectUnknown.
      uint32_t found = kAudioObjectUnknown;
      for (const DeviceRecord& device : deviceTable) {
        const size_t length = std::strlen(device.uid);
        // Lengths are compared first, so a prefix or a longer string fails, and the byte
        // comparison makes case matter.
        if (AudioValueIsString(uid) && uid->u.string.length == length &&
            std::memcmp(uid->u.string.bytes, device.uid, length) == 0)
          found = device.device;
      }
      std::memcpy(outData, &found, 4);
      break;
    }
    case Value::Kind::scalarToDecibels:
    case Value::Kind::decibelsToScalar: {
      float number = 0;
      // The caller's buffer is input and output at once: the number to convert is read from it,
      // then overwritten with the result.
      std::memcpy(&number, outData, 4);
      number = value.kind == Value::Kind::scalarToDecibels ? scalarToDecibels(number) : decibelsToScalar(number);
      std::memcpy(outData, &number, 4);
      break;
    }
    case Value::Kind::list: break;
  }
  *outSize = value.size;
  return 0;
}

// Expects non-null data, which setPropertyData has checked. The selector is examined before the
// control, so a mute value sent to the volume is an unknown property.
OSStatus TarnwickAudioDriver::setControl(AudioObjectID control, uint32_t selector, uint32_t size, const void* data) {
  if (selector == kAudioBooleanControlPropertyValue) {
    if (control != speakersMute) return kAudioHardwareUnknownPropertyError;
    if (size < 4) return kAudioHardwareBadPropertySizeError;
    uint32_t word = 0;
    std::memcpy(&word, data, 4);
    // Any non-zero word means muted, and reads give back 1.
    mute_.exchange(word != 0);
    const AudioObjectPropertyAddress changed{kAudioBooleanControlPropertyValue, kAudioObjectPropertyScopeGlobal,
                                             kAudioObjectPropertyElementMain};
    // Sent after the store, so a listener that reads at once finds the new value, and sent even
    // when nothing changed.
    notify(speakersMute, &changed, 1);
    return 0;
  }
  if (selector == kAudioLevelControlPropertyScalarValue || selector == kAudioLevelControlPropertyDecibelValue) {
    if (control != speakersVolume) return kAudioHardwareUnknownPropertyError;
    if (size < 4) return kAudioHardwareBadPropertySizeError;
    float number = 0;
    std::memcpy(&number, data, 4);
    // Both forms end as a scalar between 0 and 1, so 6 dB is stored as 1.0.
    volume_.exchange(selector == kAudioLevelControlPropertyScalarValue ? clampedScalar(number)
                                                                       : decibelsToScalar(number));
    // One stored number backs both properties, so a write to either announces both.
    const AudioObjectPropertyAddress changed[2] = {
        {kAudioLevelControlPropertyScalarValue, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain},
        {kAudioLevelControlPropertyDecibelValue, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain}};
    notify(speakersVolume, changed, 2);
    return 0;
  }
  return kAudioHardwareUnknownPropertyError;
}

OSStatus TarnwickAudioDriver::setPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                              uint32_t size, const void* data) {
  if (!address || !data) return kAudioHardwareIllegalOperationError;
  if (isControl(object)) return setControl(object, address->selector, size, data);
  if (const DeviceRecord* device = deviceOfStream(object)) {
    if (address->selector != kAudioStreamPropertyVirtualFormat &&
        address->selector != kAudioStreamPropertyPhysicalFormat)
      return kAudioHardwareUnknownPropertyError;
    if (size < sizeof(AudioStreamBasicDescription)) return kAudioHardwareBadPropertySizeError;
    AudioStreamBasicDescription format;
    std::memcpy(&format, data, sizeof format);
    // Nothing is stored: the call succeeds only when rate and channel count already match the
    // fixed format.
    return format.sampleRate == sampleRate && format.channelsPerFrame == device->channels
               ? 0
               : kAudioDeviceUnsupportedFormatError;
  }
  return kAudioHardwareUnknownPropertyError;
}

}  // namespace tarnwick::audio
