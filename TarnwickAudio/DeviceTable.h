#pragma once
// The plug-in's fixed objects: one plug-in object owning four devices, each
// with one stream, and the volume and mute controls of "Speakers". Ids never
// change and no object is created at run time.

#include <array>
#include <cstdint>

#include "Platform/Audio/AudioServerPlugIn.h"

namespace tarnwick::audio {

enum ObjectId : AudioObjectID {
  plugInObject = 1,
  speakersDevice = 2,
  speakersStream = 3,
  speakersVolume = 4,
  speakersMute = 5,
  speakersTapDevice = 6,
  speakersTapStream = 7,
  microphoneDevice = 8,
  microphoneStream = 9,
  microphoneFeedDevice = 10,
  microphoneFeedStream = 11,
};

enum class PipeId { sound, microphone };

struct DeviceRecord {
  AudioObjectID device;
  AudioObjectID stream;
  AudioObjectID volumeControl;  // 0 = none
  AudioObjectID muteControl;    // 0 = none
  const char* name;
  const char* uid;
  bool isInput;  // applications record from it
  bool isHidden;
  uint32_t channels;
  PipeId pipe;
};

// The UIDs are the identifier prefix "org.tarnwick" (Base/ProductIdentifiers.h)
// followed by ".audio.<device>"; spelled out here so the plug-in needs no
// other code of the project.
inline constexpr const char* modelUID = "org.tarnwick.audio.model";
inline constexpr const char* plugInBundleIdentifier = "org.tarnwick.host.audio";

inline constexpr std::array<DeviceRecord, 4> deviceTable{{
    {speakersDevice, speakersStream, speakersVolume, speakersMute, "Speakers", "org.tarnwick.audio.speakers", false,
     false, 2, PipeId::sound},
    {speakersTapDevice, speakersTapStream, 0, 0, "Speakers Tap", "org.tarnwick.audio.speakers-tap", true, true, 2,
     PipeId::sound},
    {microphoneDevice, microphoneStream, 0, 0, "Microphone", "org.tarnwick.audio.microphone", true, false, 1,
     PipeId::microphone},
    {microphoneFeedDevice, microphoneFeedStream, 0, 0, "Microphone Feed", "org.tarnwick.audio.microphone-feed", false,
     true, 1, PipeId::microphone},
}};

// Any fixed non-zero number shared by the four devices.
inline constexpr uint32_t clockDomain = 0x54574b41;  // "TWKA"
inline constexpr uint32_t safetyOffsetFrames = 64;
inline constexpr uint32_t zeroTimeStampPeriod = 16384;
inline constexpr double sampleRate = 48000.0;

inline const DeviceRecord* findDevice(AudioObjectID id) {
  for (const DeviceRecord& record : deviceTable)
    if (record.device == id) return &record;
  return nullptr;
}

inline AudioStreamBasicDescription streamFormat(uint32_t channels) {
  AudioStreamBasicDescription format{};
  format.sampleRate = sampleRate;
  format.formatID = kAudioFormatLinearPCM;
  format.formatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
  format.bytesPerPacket = 4 * channels;
  format.framesPerPacket = 1;
  format.bytesPerFrame = 4 * channels;
  format.channelsPerFrame = channels;
  format.bitsPerChannel = 32;
  return format;
}

}  // namespace tarnwick::audio
