#ifndef TARNWICK_PLATFORM_AUDIO_AUDIOSERVERPLUGIN_H
#define TARNWICK_PLATFORM_AUDIO_AUDIOSERVERPLUGIN_H
/*
 * The C interface between an audio server and the driver plug-in it loads.
 *
 * The server loads the plug-in library, reads the factory named in the
 * information file beside it, calls the factory with the plug-in type,
 * asks the returned object for the driver interface and initialises it
 * with its own host interface. From then on the server reads and writes
 * properties of the driver's objects and runs IO cycles on its devices.
 *
 * Values that cross the interface (strings, numbers, UUIDs) are small
 * reference-counted records. Each record carries the function that frees
 * it, so whichever side made a value, the other side can release it with
 * the inline helpers below without linking against its maker.
 *
 * Selectors, classes and statuses are four-character codes packed
 * big-endian into 32 bits, as the codes are commonly written ('bcls').
 */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TW_FOURCC(a, b, c, d) \
  ((uint32_t)(((uint32_t)(a) << 24) | ((uint32_t)(b) << 16) | ((uint32_t)(c) << 8) | (uint32_t)(d)))

typedef int32_t OSStatus;
typedef int32_t HRESULT;
typedef uint32_t AudioObjectID;

/* ---- Reference-counted values ------------------------------------------ */

typedef enum AudioValueKind { kAudioValueString = 1, kAudioValueNumber = 2, kAudioValueUUID = 3 } AudioValueKind;

typedef enum AudioNumberType {
  kAudioNumberFloat32 = 1,
  kAudioNumberFloat64 = 2,
  kAudioNumberSInt32 = 3,
  kAudioNumberSInt64 = 4
} AudioNumberType;

typedef struct AudioUUIDBytes {
  uint8_t bytes[16];
} AudioUUIDBytes;

typedef struct AudioValue AudioValue;
typedef const AudioValue* AudioValueRef;

struct AudioValue {
  uint32_t refCount;            /* changed only with atomic operations */
  uint32_t kind;                /* AudioValueKind */
  void (*destroy)(AudioValue*); /* null for constant values, which are never freed */
  union {
    struct {
      const char* bytes; /* UTF-8, not necessarily terminated */
      size_t length;
    } string;
    struct {
      uint32_t type; /* AudioNumberType */
      union {
        float float32;
        double float64;
        int32_t sint32;
        int64_t sint64;
      } value;
    } number;
    AudioUUIDBytes uuid;
  } u;
};

/* A constant string value for static storage: AUDIO_CONSTANT_STRING("text"). */
#define AUDIO_CONSTANT_STRING(text)         \
  {                                         \
    0, kAudioValueString, NULL, {           \
      .string = {(text), sizeof(text) - 1 } \
    }                                       \
  }

static inline AudioValueRef AudioValueRetain(AudioValueRef value) {
  if (value && value->destroy) __atomic_fetch_add(&((AudioValue*)value)->refCount, 1, __ATOMIC_RELAXED);
  return value;
}

static inline void AudioValueRelease(AudioValueRef value) {
  if (!value || !value->destroy) return;
  if (__atomic_fetch_sub(&((AudioValue*)value)->refCount, 1, __ATOMIC_ACQ_REL) == 1) value->destroy((AudioValue*)value);
}

static inline void AudioValueFreeRecord(AudioValue* value) { free(value); }

/* A new record of a kind with one reference; extra bytes follow it. */
static inline AudioValue* AudioValueAllocate(uint32_t kind, size_t extra) {
  AudioValue* value = (AudioValue*)malloc(sizeof(AudioValue) + extra);
  if (!value) return NULL;
  value->refCount = 1;
  value->kind = kind;
  value->destroy = AudioValueFreeRecord;
  return value;
}

/* A string value whose text follows the record in the same allocation. */
static inline AudioValueRef AudioStringCreate(const char* bytes, size_t length) {
  AudioValue* value = AudioValueAllocate(kAudioValueString, length + 1);
  if (!value) return NULL;
  char* text = (char*)(value + 1);
  if (length) memcpy(text, bytes, length);
  text[length] = 0;
  value->u.string.bytes = text;
  value->u.string.length = length;
  return value;
}

static inline AudioValueRef AudioNumberCreateFloat32(float number) {
  AudioValue* value = AudioValueAllocate(kAudioValueNumber, 0);
  if (!value) return NULL;
  value->u.number.type = kAudioNumberFloat32;
  value->u.number.value.float32 = number;
  return value;
}

static inline AudioValueRef AudioNumberCreateFloat64(double number) {
  AudioValue* value = AudioValueAllocate(kAudioValueNumber, 0);
  if (!value) return NULL;
  value->u.number.type = kAudioNumberFloat64;
  value->u.number.value.float64 = number;
  return value;
}

static inline AudioValueRef AudioUUIDCreate(AudioUUIDBytes bytes) {
  AudioValue* value = AudioValueAllocate(kAudioValueUUID, 0);
  if (!value) return NULL;
  value->u.uuid = bytes;
  return value;
}

static inline bool AudioValueIsString(AudioValueRef value) { return value && value->kind == kAudioValueString; }
static inline bool AudioValueIsNumber(AudioValueRef value) { return value && value->kind == kAudioValueNumber; }

/* Exact, case-sensitive comparison of two string values. */
static inline bool AudioStringEqual(AudioValueRef a, AudioValueRef b) {
  return AudioValueIsString(a) && AudioValueIsString(b) && a->u.string.length == b->u.string.length &&
         (a->u.string.length == 0 || memcmp(a->u.string.bytes, b->u.string.bytes, a->u.string.length) == 0);
}

static inline bool AudioUUIDEqual(AudioValueRef value, AudioUUIDBytes bytes) {
  return value && value->kind == kAudioValueUUID && memcmp(value->u.uuid.bytes, bytes.bytes, 16) == 0;
}

/* Reads a number as a 32-bit float; false (and *out untouched) when the
 * value is not a number. Wider types are converted. */
static inline bool AudioNumberGetFloat32(AudioValueRef value, float* out) {
  if (!AudioValueIsNumber(value)) return false;
  switch (value->u.number.type) {
    case kAudioNumberFloat32: *out = value->u.number.value.float32; return true;
    case kAudioNumberFloat64: *out = (float)value->u.number.value.float64; return true;
    case kAudioNumberSInt32: *out = (float)value->u.number.value.sint32; return true;
    case kAudioNumberSInt64: *out = (float)value->u.number.value.sint64; return true;
    default: return false;
  }
}

/* ---- Identifiers ------------------------------------------------------- */

/* The plug-in type that the factory is asked for, and the driver interface
 * that QueryInterface hands out. Chosen for this interface. */
#define kAudioServerPlugInTypeUUIDBytes                                                                \
  {                                                                                                    \
    { 0x6b, 0x2f, 0x0e, 0x41, 0x93, 0x1c, 0x4d, 0x57, 0xa8, 0x0c, 0x5e, 0x21, 0x7d, 0x64, 0xb9, 0x03 } \
  }
#define kAudioServerPlugInDriverInterfaceUUIDBytes                                                     \
  {                                                                                                    \
    { 0xd4, 0x18, 0x72, 0x5a, 0x0b, 0x6e, 0x4f, 0x3d, 0x91, 0x27, 0x3c, 0xe0, 0x58, 0xa1, 0x46, 0xf2 } \
  }
/* The generic "unknown" interface every object answers: the usual COM value
 * 00000000-0000-0000-C000-000000000046. */
#define kIUnknownUUIDBytes                                   \
  {                                                          \
    { 0, 0, 0, 0, 0, 0, 0, 0, 0xc0, 0, 0, 0, 0, 0, 0, 0x46 } \
  }

/* Text form of the plug-in type, as the information file names it. */
#define kAudioServerPlugInTypeUUIDString "6B2F0E41-931C-4D57-A80C-5E217D64B903"

/* ---- Statuses ---------------------------------------------------------- */

enum {
  kAudioHardwareNoError = 0,
  kAudioHardwareUnspecifiedError = TW_FOURCC('w', 'h', 'a', 't'),
  kAudioHardwareUnknownPropertyError = TW_FOURCC('w', 'h', 'o', '?'),
  kAudioHardwareBadPropertySizeError = TW_FOURCC('!', 's', 'i', 'z'),
  kAudioHardwareIllegalOperationError = TW_FOURCC('n', 'o', 'p', 'e'),
  kAudioHardwareBadObjectError = TW_FOURCC('!', 'o', 'b', 'j'),
  kAudioHardwareUnsupportedOperationError = TW_FOURCC('u', 'n', 'o', 'p'),
  kAudioDeviceUnsupportedFormatError = TW_FOURCC('!', 'd', 'a', 't')
};
#define E_NOINTERFACE ((HRESULT)0x80000004)

/* ---- Object model ------------------------------------------------------ */

enum { kAudioObjectUnknown = 0, kAudioObjectPlugInObject = 1 };

/* Classes. */
enum {
  kAudioObjectClassID = TW_FOURCC('a', 'o', 'b', 'j'),
  kAudioPlugInClassID = TW_FOURCC('a', 'p', 'l', 'g'),
  kAudioDeviceClassID = TW_FOURCC('a', 'd', 'e', 'v'),
  kAudioStreamClassID = TW_FOURCC('a', 's', 't', 'r'),
  kAudioLevelControlClassID = TW_FOURCC('l', 'e', 'v', 'l'),
  kAudioVolumeControlClassID = TW_FOURCC('v', 'l', 'm', 'e'),
  kAudioBooleanControlClassID = TW_FOURCC('t', 'o', 'g', 'l'),
  kAudioMuteControlClassID = TW_FOURCC('m', 'u', 't', 'e')
};

/* Scopes and the main element. */
enum {
  kAudioObjectPropertyScopeGlobal = TW_FOURCC('g', 'l', 'o', 'b'),
  kAudioObjectPropertyScopeInput = TW_FOURCC('i', 'n', 'p', 't'),
  kAudioObjectPropertyScopeOutput = TW_FOURCC('o', 'u', 't', 'p'),
  kAudioObjectPropertyElementMain = 0
};

/* Selectors. */
enum {
  /* every object */
  kAudioObjectPropertyBaseClass = TW_FOURCC('b', 'c', 'l', 's'),
  kAudioObjectPropertyClass = TW_FOURCC('c', 'l', 'a', 's'),
  kAudioObjectPropertyOwner = TW_FOURCC('s', 't', 'd', 'v'),
  kAudioObjectPropertyName = TW_FOURCC('l', 'n', 'a', 'm'),
  kAudioObjectPropertyManufacturer = TW_FOURCC('l', 'm', 'a', 'k'),
  kAudioObjectPropertyOwnedObjects = TW_FOURCC('o', 'w', 'n', 'd'),
  /* plug-in */
  kAudioPlugInPropertyDeviceList = TW_FOURCC('d', 'e', 'v', '#'),
  kAudioPlugInPropertyTranslateUIDToDevice = TW_FOURCC('u', 'i', 'd', 'd'),
  kAudioPlugInPropertyResourceBundle = TW_FOURCC('r', 's', 'r', 'c'),
  /* devices */
  kAudioDevicePropertyDeviceUID = TW_FOURCC('u', 'i', 'd', ' '),
  kAudioDevicePropertyModelUID = TW_FOURCC('m', 'u', 'i', 'd'),
  kAudioDevicePropertyTransportType = TW_FOURCC('t', 'r', 'a', 'n'),
  kAudioDevicePropertyRelatedDevices = TW_FOURCC('a', 'k', 'i', 'n'),
  kAudioDevicePropertyClockDomain = TW_FOURCC('c', 'l', 'k', 'd'),
  kAudioDevicePropertyDeviceIsAlive = TW_FOURCC('l', 'i', 'v', 'n'),
  kAudioDevicePropertyDeviceIsRunning = TW_FOURCC('g', 'o', 'i', 'n'),
  kAudioDevicePropertyDeviceCanBeDefaultDevice = TW_FOURCC('d', 'f', 'l', 't'),
  kAudioDevicePropertyDeviceCanBeDefaultSystemDevice = TW_FOURCC('s', 'f', 'l', 't'),
  kAudioDevicePropertyLatency = TW_FOURCC('l', 't', 'n', 'c'),
  kAudioDevicePropertySafetyOffset = TW_FOURCC('s', 'a', 'f', 't'),
  kAudioDevicePropertyStreams = TW_FOURCC('s', 't', 'm', '#'),
  kAudioObjectPropertyControlList = TW_FOURCC('c', 't', 'r', 'l'),
  kAudioDevicePropertyNominalSampleRate = TW_FOURCC('n', 's', 'r', 't'),
  kAudioDevicePropertyAvailableNominalSampleRates = TW_FOURCC('n', 's', 'r', '#'),
  kAudioDevicePropertyIsHidden = TW_FOURCC('h', 'i', 'd', 'n'),
  kAudioDevicePropertyPreferredChannelsForStereo = TW_FOURCC('d', 'c', 'h', '2'),
  kAudioDevicePropertyPreferredChannelLayout = TW_FOURCC('s', 'r', 'n', 'd'),
  kAudioDevicePropertyZeroTimeStampPeriod = TW_FOURCC('r', 'i', 'n', 'g'),
  kAudioDevicePropertyClockIsStable = TW_FOURCC('c', 's', 't', 'b'),
  /* streams */
  kAudioStreamPropertyIsActive = TW_FOURCC('s', 'a', 'c', 't'),
  kAudioStreamPropertyDirection = TW_FOURCC('s', 'd', 'i', 'r'),
  kAudioStreamPropertyTerminalType = TW_FOURCC('t', 'e', 'r', 'm'),
  kAudioStreamPropertyStartingChannel = TW_FOURCC('s', 'c', 'h', 'n'),
  kAudioStreamPropertyLatency = TW_FOURCC('l', 't', 'n', 'c'),
  kAudioStreamPropertyVirtualFormat = TW_FOURCC('s', 'f', 'm', 't'),
  kAudioStreamPropertyPhysicalFormat = TW_FOURCC('p', 'f', 't', ' '),
  kAudioStreamPropertyAvailableVirtualFormats = TW_FOURCC('s', 'f', 'm', 'a'),
  kAudioStreamPropertyAvailablePhysicalFormats = TW_FOURCC('p', 'f', 't', 'a'),
  /* controls */
  kAudioControlPropertyScope = TW_FOURCC('c', 's', 'c', 'p'),
  kAudioControlPropertyElement = TW_FOURCC('c', 'e', 'l', 'm'),
  kAudioLevelControlPropertyScalarValue = TW_FOURCC('l', 'c', 's', 'v'),
  kAudioLevelControlPropertyDecibelValue = TW_FOURCC('l', 'c', 'd', 'v'),
  kAudioLevelControlPropertyDecibelRange = TW_FOURCC('l', 'c', 'd', 'r'),
  kAudioLevelControlPropertyConvertScalarToDecibels = TW_FOURCC('l', 'c', 's', 'd'),
  kAudioLevelControlPropertyConvertDecibelsToScalar = TW_FOURCC('l', 'c', 'd', 's'),
  kAudioBooleanControlPropertyValue = TW_FOURCC('b', 'c', 'v', 'l')
};

/* Values of some properties. */
enum {
  kAudioDeviceTransportTypeVirtual = TW_FOURCC('v', 'i', 'r', 't'),
  kAudioStreamTerminalTypeMicrophone = TW_FOURCC('m', 'i', 'c', 'r'),
  kAudioStreamTerminalTypeSpeaker = TW_FOURCC('s', 'p', 'k', 'r'),
  kAudioFormatLinearPCM = TW_FOURCC('l', 'p', 'c', 'm'),
  kAudioFormatFlagIsFloat = 1u << 0,
  kAudioFormatFlagIsPacked = 1u << 3,
  kAudioChannelLayoutTagUseChannelDescriptions = 0,
  kAudioChannelLabelLeft = 1,
  kAudioChannelLabelRight = 2,
  kAudioChannelLabelMono = 42
};

/* IO operations. */
enum {
  kAudioServerPlugInIOOperationReadInput = TW_FOURCC('r', 'e', 'a', 'd'),
  kAudioServerPlugInIOOperationWriteMix = TW_FOURCC('r', 'i', 't', 'e')
};

typedef struct AudioObjectPropertyAddress {
  uint32_t selector;
  uint32_t scope;
  uint32_t element;
} AudioObjectPropertyAddress;

typedef struct AudioValueRange {
  double minimum;
  double maximum;
} AudioValueRange;

typedef struct AudioStreamBasicDescription {
  double sampleRate;
  uint32_t formatID;
  uint32_t formatFlags;
  uint32_t bytesPerPacket;
  uint32_t framesPerPacket;
  uint32_t bytesPerFrame;
  uint32_t channelsPerFrame;
  uint32_t bitsPerChannel;
  uint32_t reserved;
} AudioStreamBasicDescription;

typedef struct AudioStreamRangedDescription {
  AudioStreamBasicDescription format;
  AudioValueRange sampleRateRange;
} AudioStreamRangedDescription;

typedef struct AudioChannelDescription {
  uint32_t channelLabel;
  uint32_t channelFlags;
  float coordinates[3];
} AudioChannelDescription;

/* Followed in memory by numberChannelDescriptions descriptions. */
typedef struct AudioChannelLayout {
  uint32_t channelLayoutTag;
  uint32_t channelBitmap;
  uint32_t numberChannelDescriptions;
} AudioChannelLayout;

typedef struct AudioTimeStamp {
  double sampleTime;
  uint64_t hostTime;
  double rateScalar;
} AudioTimeStamp;

typedef struct AudioServerPlugInIOCycleInfo {
  uint64_t ioCycleCounter;
  uint32_t nominalIOBufferFrameSize;
  AudioTimeStamp inputTime;
  AudioTimeStamp outputTime;
  AudioTimeStamp currentTime;
} AudioServerPlugInIOCycleInfo;

typedef struct AudioServerPlugInClientInfo {
  uint32_t clientID;
  pid_t processID;
} AudioServerPlugInClientInfo;

/* ---- Host interface (provided by the audio server) ---------------------- */

typedef struct AudioServerPlugInHostInterface AudioServerPlugInHostInterface;
typedef const AudioServerPlugInHostInterface* AudioServerPlugInHostRef;

struct AudioServerPlugInHostInterface {
  /* Tells the server that properties of an object changed. */
  OSStatus (*PropertiesChanged)(AudioServerPlugInHostRef host, AudioObjectID object, uint32_t numberAddresses,
                                const AudioObjectPropertyAddress* addresses);
  /* The plug-in's persistent storage. CopyFromStorage hands out a value the
   * caller releases; *outData is null when nothing is stored. */
  OSStatus (*CopyFromStorage)(AudioServerPlugInHostRef host, AudioValueRef key, AudioValueRef* outData);
  OSStatus (*WriteToStorage)(AudioServerPlugInHostRef host, AudioValueRef key, AudioValueRef data);
  OSStatus (*DeleteFromStorage)(AudioServerPlugInHostRef host, AudioValueRef key);
};

/* ---- Driver interface (provided by the plug-in) ------------------------ */

typedef struct AudioServerPlugInDriverInterface AudioServerPlugInDriverInterface;
/* The driver object: its first word points to the interface table. */
typedef AudioServerPlugInDriverInterface** AudioServerPlugInDriverRef;

struct AudioServerPlugInDriverInterface {
  void* reserved;
  HRESULT (*QueryInterface)(void* driver, AudioUUIDBytes uuid, void** outInterface);
  uint32_t (*AddRef)(void* driver);
  uint32_t (*Release)(void* driver);
  OSStatus (*Initialize)(AudioServerPlugInDriverRef driver, AudioServerPlugInHostRef host);
  OSStatus (*CreateDevice)(AudioServerPlugInDriverRef driver, AudioValueRef description,
                           const AudioServerPlugInClientInfo* clientInfo, AudioObjectID* outDevice);
  OSStatus (*DestroyDevice)(AudioServerPlugInDriverRef driver, AudioObjectID device);
  OSStatus (*AddDeviceClient)(AudioServerPlugInDriverRef driver, AudioObjectID device,
                              const AudioServerPlugInClientInfo* clientInfo);
  OSStatus (*RemoveDeviceClient)(AudioServerPlugInDriverRef driver, AudioObjectID device,
                                 const AudioServerPlugInClientInfo* clientInfo);
  OSStatus (*PerformDeviceConfigurationChange)(AudioServerPlugInDriverRef driver, AudioObjectID device, uint64_t action,
                                               void* changeInfo);
  OSStatus (*AbortDeviceConfigurationChange)(AudioServerPlugInDriverRef driver, AudioObjectID device, uint64_t action,
                                             void* changeInfo);
  bool (*HasProperty)(AudioServerPlugInDriverRef driver, AudioObjectID object, pid_t client,
                      const AudioObjectPropertyAddress* address);
  OSStatus (*IsPropertySettable)(AudioServerPlugInDriverRef driver, AudioObjectID object, pid_t client,
                                 const AudioObjectPropertyAddress* address, bool* outSettable);
  OSStatus (*GetPropertyDataSize)(AudioServerPlugInDriverRef driver, AudioObjectID object, pid_t client,
                                  const AudioObjectPropertyAddress* address, uint32_t qualifierSize,
                                  const void* qualifier, uint32_t* outSize);
  OSStatus (*GetPropertyData)(AudioServerPlugInDriverRef driver, AudioObjectID object, pid_t client,
                              const AudioObjectPropertyAddress* address, uint32_t qualifierSize, const void* qualifier,
                              uint32_t inSize, uint32_t* outSize, void* outData);
  OSStatus (*SetPropertyData)(AudioServerPlugInDriverRef driver, AudioObjectID object, pid_t client,
                              const AudioObjectPropertyAddress* address, uint32_t qualifierSize, const void* qualifier,
                              uint32_t size, const void* data);
  OSStatus (*StartIO)(AudioServerPlugInDriverRef driver, AudioObjectID device, uint32_t clientID);
  OSStatus (*StopIO)(AudioServerPlugInDriverRef driver, AudioObjectID device, uint32_t clientID);
  OSStatus (*GetZeroTimeStamp)(AudioServerPlugInDriverRef driver, AudioObjectID device, uint32_t clientID,
                               double* outSampleTime, uint64_t* outHostTime, uint64_t* outSeed);
  OSStatus (*WillDoIOOperation)(AudioServerPlugInDriverRef driver, AudioObjectID device, uint32_t clientID,
                                uint32_t operation, bool* outWillDo, bool* outWillDoInPlace);
  OSStatus (*BeginIOOperation)(AudioServerPlugInDriverRef driver, AudioObjectID device, uint32_t clientID,
                               uint32_t operation, uint32_t frameCount, const AudioServerPlugInIOCycleInfo* cycle);
  OSStatus (*DoIOOperation)(AudioServerPlugInDriverRef driver, AudioObjectID device, AudioObjectID stream,
                            uint32_t clientID, uint32_t operation, uint32_t frameCount,
                            const AudioServerPlugInIOCycleInfo* cycle, void* mainBuffer, void* secondaryBuffer);
  OSStatus (*EndIOOperation)(AudioServerPlugInDriverRef driver, AudioObjectID device, uint32_t clientID,
                             uint32_t operation, uint32_t frameCount, const AudioServerPlugInIOCycleInfo* cycle);
};

/* The factory the information file names: returns the driver object when
 * asked for kAudioServerPlugInTypeUUID, else null. */
typedef void* (*AudioServerPlugInFactory)(void* allocator, AudioValueRef requestedType);

#ifdef __cplusplus
}
#endif

#endif
