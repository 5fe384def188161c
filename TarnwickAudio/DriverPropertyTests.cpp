// The property tree: existence by scope, sizes, values, errors and setting.

#include <cmath>
#include <cstring>
#include <limits>

#include "TarnwickAudio/DriverTestSupport.h"

namespace tarnwick::audio::testing {
namespace {

// Exercises the driver's property calls through a fixture that initializes a driver and records
// the notifications its host receives. A large table checks existence, size and raw words
// together, and smaller tests cover strings, formats, truncated lists, UID lookup, error codes and
// writes. Many expected values are literal numbers rather than driver constants, so a changed id
// or size shows up as a failure. Control tests write through the driver and then read the value
// back, because the stored number may differ from the one given.
constexpr uint32_t global = kAudioObjectPropertyScopeGlobal;
constexpr uint32_t input = kAudioObjectPropertyScopeInput;
constexpr uint32_t output = kAudioObjectPropertyScopeOutput;
constexpr uint32_t absent = 0xffffffff;  // marks "no such property"

// One property query with its expected answer. An absent size expects the existence check and the
// size query both to refuse the property.
struct Row {
  AudioObjectID object;
  uint32_t selector;
  uint32_t scope;
  uint32_t size;                // reported by GetPropertyDataSize, or absent
  std::vector<uint32_t> words;  // the value as 32-bit words (empty: not compared)
};

// Takes the highest byte first, so that a selector prints in failure messages as its four letters
// in reading order.
std::string fourCC(uint32_t code) { return {char(code >> 24), char(code >> 16), char(code >> 8), char(code)}; }

class Properties : public DriverTest {
 protected:
  // A failed assertion here makes the framework skip the test body, so no test runs against a
  // driver that did not start.
  void SetUp() override { ASSERT_EQ(initialize(), 0); }
};

TEST_F(Properties, Table) {
  // Ids and sizes are written out: 2, 6, 8 and 10 are the devices, 3 and 9 the speakers' and
  // microphone's streams, 4 and 5 the controls. A size of 0 means a property that exists with an
  // empty list, while absent means none at all. The stereo layout row has 13 words, three for the
  // header and five per channel, which makes the 52 bytes. Its words 1 and 2 are the left and
  // right labels, and 42 in the mono row is the mono label.
  const Row rows[] = {
      {plugInObject, kAudioObjectPropertyBaseClass, global, 4, {kAudioObjectClassID}},
      {plugInObject, kAudioObjectPropertyClass, output, 4, {kAudioPlugInClassID}},
      {plugInObject, kAudioObjectPropertyOwner, global, 4, {0}},
      {plugInObject, kAudioObjectPropertyManufacturer, global, 8, {}},
      {plugInObject, kAudioObjectPropertyOwnedObjects, global, 16, {2, 6, 8, 10}},
      {plugInObject, kAudioPlugInPropertyDeviceList, input, 16, {2, 6, 8, 10}},
      {plugInObject, kAudioPlugInPropertyTranslateUIDToDevice, global, 4, {}},
      {plugInObject, kAudioPlugInPropertyResourceBundle, global, 8, {}},
      {plugInObject, kAudioObjectPropertyName, global, absent, {}},
      {plugInObject, kAudioDevicePropertyDeviceUID, global, absent, {}},

      {speakersDevice, kAudioObjectPropertyClass, global, 4, {kAudioDeviceClassID}},
      {speakersDevice, kAudioObjectPropertyOwner, global, 4, {1}},
      {speakersDevice, kAudioObjectPropertyOwnedObjects, global, 12, {3, 4, 5}},
      {speakersDevice, kAudioObjectPropertyOwnedObjects, output, 12, {3, 4, 5}},
      {speakersDevice, kAudioObjectPropertyOwnedObjects, input, 0, {}},
      {microphoneDevice, kAudioObjectPropertyOwnedObjects, output, 0, {}},
      {microphoneDevice, kAudioObjectPropertyOwnedObjects, input, 4, {9}},
      {speakersDevice, kAudioDevicePropertyTransportType, global, 4, {kAudioDeviceTransportTypeVirtual}},
      {speakersTapDevice, kAudioDevicePropertyRelatedDevices, global, 4, {6}},
      {microphoneDevice, kAudioDevicePropertyClockDomain, global, 4, {clockDomain}},
      {microphoneFeedDevice, kAudioDevicePropertyClockDomain, global, 4, {clockDomain}},
      {speakersDevice, kAudioDevicePropertyDeviceIsAlive, global, 4, {1}},
      {speakersDevice, kAudioDevicePropertyDeviceCanBeDefaultDevice, global, 4, {1}},
      {speakersDevice, kAudioDevicePropertyDeviceCanBeDefaultDevice, output, 4, {1}},
      {speakersDevice, kAudioDevicePropertyDeviceCanBeDefaultDevice, input, absent, {}},
      {speakersTapDevice, kAudioDevicePropertyDeviceCanBeDefaultDevice, input, 4, {0}},
      {microphoneDevice, kAudioDevicePropertyDeviceCanBeDefaultSystemDevice, input, 4, {1}},
      {microphoneFeedDevice, kAudioDevicePropertyDeviceCanBeDefaultSystemDevice, output, 4, {0}},
      {microphoneDevice, kAudioDevicePropertyLatency, output, absent, {}},
      {microphoneDevice, kAudioDevicePropertySafetyOffset, input, 4, {64}},
      {speakersDevice, kAudioDevicePropertyStreams, output, 4, {3}},
      {speakersDevice, kAudioDevicePropertyStreams, input, 0, {}},
      {speakersDevice, kAudioObjectPropertyControlList, input, 8, {4, 5}},
      {microphoneDevice, kAudioObjectPropertyControlList, global, 0, {}},
      {speakersDevice, kAudioDevicePropertyNominalSampleRate, global, 8, {}},
      {speakersDevice, kAudioDevicePropertyAvailableNominalSampleRates, global, 16, {}},
      {speakersTapDevice, kAudioDevicePropertyIsHidden, global, 4, {1}},
      {microphoneFeedDevice, kAudioDevicePropertyIsHidden, global, 4, {1}},
      {microphoneDevice, kAudioDevicePropertyIsHidden, global, 4, {0}},
      {speakersDevice, kAudioDevicePropertyPreferredChannelsForStereo, output, 8, {1, 2}},
      {microphoneDevice, kAudioDevicePropertyPreferredChannelsForStereo, input, 8, {1, 1}},
      {microphoneDevice, kAudioDevicePropertyPreferredChannelsForStereo, output, absent, {}},
      {microphoneDevice, kAudioDevicePropertyPreferredChannelLayout, input, 32, {0, 0, 1, 42, 0, 0, 0, 0}},
      {speakersDevice, kAudioDevicePropertyPreferredChannelLayout, global, 52, {0, 0, 2, 1, 0, 0, 0, 0, 2, 0, 0, 0, 0}},
      {speakersDevice, kAudioDevicePropertyZeroTimeStampPeriod, global, 4, {16384}},
      {speakersDevice, kAudioDevicePropertyClockIsStable, global, 4, {1}},
      {speakersDevice, kAudioLevelControlPropertyScalarValue, global, absent, {}},

      {speakersStream, kAudioObjectPropertyClass, global, 4, {kAudioStreamClassID}},
      {speakersStream, kAudioObjectPropertyOwner, global, 4, {2}},
      {microphoneStream, kAudioObjectPropertyOwner, global, 4, {8}},
      {speakersStream, kAudioObjectPropertyOwnedObjects, global, 0, {}},
      {speakersStream, kAudioStreamPropertyDirection, global, 4, {0}},
      {speakersTapStream, kAudioStreamPropertyDirection, global, 4, {1}},
      {microphoneStream, kAudioStreamPropertyTerminalType, global, 4, {kAudioStreamTerminalTypeMicrophone}},
      {microphoneFeedStream, kAudioStreamPropertyTerminalType, global, 4, {kAudioStreamTerminalTypeSpeaker}},
      {speakersStream, kAudioStreamPropertyStartingChannel, global, 4, {1}},
      {speakersStream, kAudioStreamPropertyIsActive, global, 4, {1}},
      {speakersStream, kAudioStreamPropertyVirtualFormat, global, 40, {}},
      {microphoneStream, kAudioStreamPropertyAvailablePhysicalFormats, global, 56, {}},
      {speakersStream, kAudioDevicePropertyDeviceUID, global, absent, {}},

      {speakersVolume, kAudioObjectPropertyBaseClass, global, 4, {kAudioLevelControlClassID}},
      {speakersVolume, kAudioObjectPropertyClass, global, 4, {kAudioVolumeControlClassID}},
      {speakersMute, kAudioObjectPropertyBaseClass, global, 4, {kAudioBooleanControlClassID}},
      {speakersMute, kAudioObjectPropertyClass, global, 4, {kAudioMuteControlClassID}},
      {speakersMute, kAudioObjectPropertyOwner, global, 4, {2}},
      {speakersVolume, kAudioControlPropertyScope, global, 4, {kAudioObjectPropertyScopeOutput}},
      {speakersMute, kAudioControlPropertyElement, global, 4, {0}},
      {speakersMute, kAudioBooleanControlPropertyValue, global, 4, {0}},
      {speakersVolume, kAudioLevelControlPropertyDecibelRange, global, 16, {}},
      {speakersVolume, kAudioBooleanControlPropertyValue, global, absent, {}},
      {speakersMute, kAudioLevelControlPropertyScalarValue, global, absent, {}},
  };
  for (const Row& row : rows) {
    // Names object, selector and scope in each failure, since the rows share the same assertions.
    SCOPED_TRACE(std::to_string(row.object) + " '" + fourCC(row.selector) + "' '" + fourCC(row.scope) + "'");
    const AudioObjectPropertyAddress a = address(row.selector, row.scope);
    // Existence and the size query are asked separately, so a row fails if the two disagree.
    EXPECT_EQ(driver_.hasProperty(row.object, &a), row.size != absent);
    uint32_t size = 0;
    const OSStatus status = driver_.getPropertyDataSize(row.object, &a, 0, nullptr, &size);
    if (row.size == absent) {
      EXPECT_EQ(status, kAudioHardwareUnknownPropertyError);
      // Without a value there is nothing more to compare, and the reads below would only fail.
      continue;
    }
    ASSERT_EQ(status, 0);
    EXPECT_EQ(size, row.size);
    // Skips rows whose value is a reference, holds doubles, needs input or is an empty list;
    // several of these are checked in the tests below.
    if (row.words.empty()) continue;
    // Two spare words leave room for a value longer than expected, which then shows in copied
    // instead of being cut off. The filler is not zero, so a word that the driver failed to write
    // cannot pass for an expected 0.
    std::vector<uint32_t> words(row.words.size() + 2, 0xdeadbeef);
    uint32_t copied = 0;
    ASSERT_EQ(driver_.getPropertyData(row.object, &a, 0, nullptr, uint32_t(words.size() * 4), &copied, words.data()),
              0);
    EXPECT_EQ(copied, row.size);
    // Drops the two spare words so that only the value itself is compared.
    words.resize(row.words.size());
    EXPECT_EQ(words, row.words);
  }
}

// Covers the values that the table leaves out because they are references, doubles or larger
// structures.
TEST_F(Properties, StringsAndFormats) {
  EXPECT_EQ(string(plugInObject, kAudioObjectPropertyManufacturer), "Tarnwick");
  EXPECT_EQ(string(plugInObject, kAudioPlugInPropertyResourceBundle), "");
  // Device names are put together from the app name and the table's own name, so the two devices
  // here check both the joining space and a name of two words.
  EXPECT_EQ(string(speakersDevice, kAudioObjectPropertyName), "Tarnwick Speakers");
  EXPECT_EQ(string(microphoneFeedDevice, kAudioObjectPropertyName), "Tarnwick Microphone Feed");
  EXPECT_EQ(string(speakersTapDevice, kAudioDevicePropertyDeviceUID), "org.tarnwick.audio.speakers-tap");
  EXPECT_EQ(string(microphoneDevice, kAudioDevicePropertyModelUID), "org.tarnwick.audio.model");

  const AudioObjectPropertyAddress rate = address(kAudioDevicePropertyNominalSampleRate);
  double sampleRate = 0;
  uint32_t size = 0;
  // The rate is a double, so exactly 8 bytes are offered; the call would refuse fewer.
  ASSERT_EQ(driver_.getPropertyData(speakersDevice, &rate, 0, nullptr, 8, &size, &sampleRate), 0);
  EXPECT_EQ(sampleRate, 48000.0);

  const AudioObjectPropertyAddress formats = address(kAudioStreamPropertyAvailableVirtualFormats);
  AudioStreamRangedDescription ranged{};
  // 56 bytes are the 40 of the stream description plus two doubles for the rate range, which is an
  // exact fit for the structure.
  ASSERT_EQ(driver_.getPropertyData(microphoneStream, &formats, 0, nullptr, 56, &size, &ranged), 0);
  EXPECT_EQ(ranged.format.sampleRate, 48000.0);
  EXPECT_EQ(ranged.format.formatID, uint32_t(kAudioFormatLinearPCM));
  EXPECT_EQ(ranged.format.formatFlags, 9u);
  // One mono frame is one 32-bit sample, hence 1 × 32 / 8 = 4 bytes.
  EXPECT_EQ(ranged.format.bytesPerFrame, 4u);
  EXPECT_EQ(ranged.format.channelsPerFrame, 1u);
  EXPECT_EQ(ranged.format.bitsPerChannel, 32u);
  // Minimum and maximum are equal because the stream runs at a single rate.
  EXPECT_EQ(ranged.sampleRateRange.minimum, 48000.0);
  EXPECT_EQ(ranged.sampleRateRange.maximum, 48000.0);

  const AudioObjectPropertyAddress range = address(kAudioLevelControlPropertyDecibelRange);
  AudioValueRange decibels{};
  ASSERT_EQ(driver_.getPropertyData(speakersVolume, &range, 0, nullptr, 16, &size, &decibels), 0);
  // These ends are the ones to which the volume test below expects out-of-range decibels to be
  // pulled.
  EXPECT_EQ(decibels.minimum, -96.0);
  EXPECT_EQ(decibels.maximum, 0.0);
}

TEST_F(Properties, ListsCopyWhatFits) {
  // Room for two of the four devices gives the first two in table order, and the call still
  // succeeds.
  EXPECT_EQ(list(plugInObject, kAudioPlugInPropertyDeviceList, global, 2), (std::vector<uint32_t>{2, 6}));
  const AudioObjectPropertyAddress devices = address(kAudioPlugInPropertyDeviceList);
  // Both start with values the driver should not leave or produce: size has to change from 99 to
  // 0, while entry has to stay as it is.
  uint32_t entry = 0xdeadbeef, size = 99;
  // Three bytes cannot hold a single 4-byte id, so nothing is copied, yet the status is 0 because
  // lists accept any room.
  EXPECT_EQ(driver_.getPropertyData(plugInObject, &devices, 0, nullptr, 3, &size, &entry), 0);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(entry, 0xdeadbeefu);
}

// Checks the lookup from UID to device id, including the misses, which succeed with device 0
// instead of returning an error.
TEST_F(Properties, TranslatesUIDs) {
  const AudioObjectPropertyAddress a = address(kAudioPlugInPropertyTranslateUIDToDevice);
  struct Case {
    std::string uid;
    uint32_t device;
  };
  // The misses differ from a real UID in small ways: a capital M shows that case counts, and one
  // extra letter shows that a matching beginning is not enough.
  const Case cases[] = {{"org.tarnwick.audio.speakers-tap", 6},
                        {"org.tarnwick.audio.microphone", 8},
                        {"org.tarnwick.audio.Microphone", 0},
                        {"org.tarnwick.audio.speakers-tapx", 0},
                        {"", 0}};
  for (const Case& c : cases) {
    // The test owns this string and releases it at the end of each round; the driver only reads it
    // during the call.
    AudioValueRef uid = AudioStringCreate(c.uid.data(), c.uid.size());
    uint32_t device = 0xdeadbeef, size = 0;
    // The qualifier is the address of the reference, not the reference itself, and its size is
    // that of a pointer. The device starts with a filler so that an expected 0 must really have
    // been written.
    EXPECT_EQ(driver_.getPropertyData(plugInObject, &a, sizeof uid, &uid, 4, &size, &device), 0) << c.uid;
    EXPECT_EQ(device, c.device) << c.uid;
    AudioValueRelease(uid);
  }
  uint32_t device = 0, size = 0;
  // Without a qualifier there is no UID to look up, and this is reported as a size error rather
  // than as an unknown device.
  EXPECT_EQ(driver_.getPropertyData(plugInObject, &a, 0, nullptr, 4, &size, &device),
            kAudioHardwareBadPropertySizeError);
  AudioValueRef uid = AudioStringCreate("x", 1);
  // The string is valid, but a stated size of 4 is smaller than a pointer, so the driver must
  // refuse before it reads the reference.
  EXPECT_EQ(driver_.getPropertyData(plugInObject, &a, 4, &uid, 4, &size, &device), kAudioHardwareBadPropertySizeError);
  AudioValueRelease(uid);
}

// Pins down which error wins in each situation. Null arguments come first, then the missing
// object, then the missing property, and a buffer that is too small comes last.
TEST_F(Properties, Errors) {
  const AudioObjectPropertyAddress name = address(kAudioObjectPropertyName);
  const AudioObjectPropertyAddress klass = address(kAudioObjectPropertyClass);
  const AudioObjectPropertyAddress layout = address(kAudioDevicePropertyPreferredChannelLayout);
  uint32_t size = 0, word = 0;
  // Large enough for the 52-byte layout, so offering 51 bytes tests the stated size and not the
  // real room. The set calls use it as a source of zeros.
  unsigned char buffer[64] = {};
  bool settable = false;
  struct Case {
    const char* what;
    OSStatus status;
    OSStatus expected;
  };
  // The calls run in order while the array is built, and the loop afterwards only compares their
  // results. Objects 1 to 5 are the plug-in, the speakers, their stream, the volume and the mute;
  // 0, 12, 77 and 99 do not exist. A missing object is a bad object for the two getters, but an
  // unknown property for the settable query and for writes. Each short size is just below a limit
  // or within it: 3 of 4, 51 of 52, 39 of 40.
  const Case cases[] = {
      {"size: null address", driver_.getPropertyDataSize(2, nullptr, 0, nullptr, &size),
       kAudioHardwareIllegalOperationError},
      {"size: null out-size", driver_.getPropertyDataSize(2, &klass, 0, nullptr, nullptr),
       kAudioHardwareIllegalOperationError},
      {"size: no object", driver_.getPropertyDataSize(12, &klass, 0, nullptr, &size), kAudioHardwareBadObjectError},
      {"size: no property", driver_.getPropertyDataSize(1, &name, 0, nullptr, &size),
       kAudioHardwareUnknownPropertyError},
      {"data: null address", driver_.getPropertyData(2, nullptr, 0, nullptr, 4, &size, &word),
       kAudioHardwareIllegalOperationError},
      {"data: null out-size", driver_.getPropertyData(2, &klass, 0, nullptr, 4, nullptr, &word),
       kAudioHardwareIllegalOperationError},
      {"data: null out-data", driver_.getPropertyData(2, &klass, 0, nullptr, 4, &size, nullptr),
       kAudioHardwareIllegalOperationError},
      {"data: no object", driver_.getPropertyData(0, &klass, 0, nullptr, 4, &size, &word),
       kAudioHardwareBadObjectError},
      {"data: too small", driver_.getPropertyData(2, &klass, 0, nullptr, 3, &size, &word),
       kAudioHardwareBadPropertySizeError},
      {"data: layout too small", driver_.getPropertyData(2, &layout, 0, nullptr, 51, &size, buffer),
       kAudioHardwareBadPropertySizeError},
      {"settable: no property", driver_.isPropertySettable(1, &name, &settable), kAudioHardwareUnknownPropertyError},
      {"settable: no object", driver_.isPropertySettable(99, &klass, &settable), kAudioHardwareUnknownPropertyError},
      {"set: null address", driver_.setPropertyData(4, nullptr, 4, &word), kAudioHardwareIllegalOperationError},
      {"set: null data", set(4, kAudioLevelControlPropertyScalarValue, nullptr), kAudioHardwareIllegalOperationError},
      {"set: device", set(2, kAudioDevicePropertyNominalSampleRate, buffer, 8), kAudioHardwareUnknownPropertyError},
      {"set: plug-in", set(1, kAudioObjectPropertyName, buffer, 8), kAudioHardwareUnknownPropertyError},
      {"set: no object", set(77, kAudioLevelControlPropertyScalarValue, buffer), kAudioHardwareUnknownPropertyError},
      {"set: mute on volume", set(4, kAudioBooleanControlPropertyValue, buffer), kAudioHardwareUnknownPropertyError},
      {"set: volume on mute", set(5, kAudioLevelControlPropertyScalarValue, buffer),
       kAudioHardwareUnknownPropertyError},
      {"set: control range", set(4, kAudioLevelControlPropertyDecibelRange, buffer, 16),
       kAudioHardwareUnknownPropertyError},
      {"set: short volume", set(4, kAudioLevelControlPropertyScalarValue, buffer, 3),
       kAudioHardwareBadPropertySizeError},
      {"set: short mute", set(5, kAudioBooleanControlPropertyValue, buffer, 2), kAudioHardwareBadPropertySizeError},
      {"set: stream direction", set(3, kAudioStreamPropertyDirection, buffer), kAudioHardwareUnknownPropertyError},
      {"set: short format", set(3, kAudioStreamPropertyVirtualFormat, buffer, 39), kAudioHardwareBadPropertySizeError},
  };
  for (const Case& c : cases) EXPECT_EQ(c.status, c.expected) << c.what;
  EXPECT_EQ(word, 0u);  // nothing was written on a failed size check
  // The refused writes above must not reach the host, as a notification would announce a change
  // that never took place.
  EXPECT_TRUE(host_.notifications().empty());
}

// Three control values can be changed. The other rows name properties that do exist, so the query
// has to succeed and answer false instead of returning an error.
TEST_F(Properties, OnlyTheControlValuesAreSettable) {
  struct Case {
    AudioObjectID object;
    uint32_t selector;
    bool settable;
  };
  const Case cases[] = {
      {4, kAudioLevelControlPropertyScalarValue, true}, {4, kAudioLevelControlPropertyDecibelValue, true},
      {5, kAudioBooleanControlPropertyValue, true},     {4, kAudioLevelControlPropertyDecibelRange, false},
      {3, kAudioStreamPropertyVirtualFormat, false},    {2, kAudioDevicePropertyNominalSampleRate, false}};
  for (const Case& c : cases) {
    const AudioObjectPropertyAddress a = address(c.selector);
    // Starts as the opposite of the expected answer, so the check fails if the driver leaves the
    // flag untouched.
    bool settable = !c.settable;
    ASSERT_EQ(driver_.isPropertySettable(c.object, &a, &settable), 0);
    EXPECT_EQ(settable, c.settable) << c.object << " " << fourCC(c.selector);
  }
}

// Repeating a value is no reason to stay silent: the host is told after each accepted write,
// whether or not the value changed.
TEST_F(Properties, SettingControlsNotifiesEveryTime) {
  // Any non-zero word has to mute; 7 also shows that the value is normalized, because it reads
  // back as 1 below.
  const uint32_t on = 7;
  ASSERT_EQ(set(speakersMute, kAudioBooleanControlPropertyValue, &on), 0);
  ASSERT_EQ(set(speakersMute, kAudioBooleanControlPropertyValue, &on), 0);
  EXPECT_TRUE(driver_.muted());
  EXPECT_EQ(word(speakersMute, kAudioBooleanControlPropertyValue), 1u);
  // A scalar write comes last so that its notification, which carries two addresses, can be told
  // from the two mute ones.
  ASSERT_EQ(setFloat(speakersVolume, kAudioLevelControlPropertyScalarValue, 0.5f), 0);

  const auto& n = host_.notifications();
  // Two mute writes and one volume write make three notifications, in the order of the calls. The
  // size is asserted first because the elements are indexed below.
  ASSERT_EQ(n.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(n[i].object, uint32_t(speakersMute));
    ASSERT_EQ(n[i].addresses.size(), 1u);
    EXPECT_EQ(n[i].addresses[0].selector, uint32_t(kAudioBooleanControlPropertyValue));
    EXPECT_EQ(n[i].addresses[0].scope, uint32_t(kAudioObjectPropertyScopeGlobal));
  }
  EXPECT_EQ(n[2].object, uint32_t(speakersVolume));
  // The volume sends one notification with two addresses, scalar first, since its decibel value
  // changes along with it.
  ASSERT_EQ(n[2].addresses.size(), 2u);
  EXPECT_EQ(n[2].addresses[0].selector, uint32_t(kAudioLevelControlPropertyScalarValue));
  EXPECT_EQ(n[2].addresses[1].selector, uint32_t(kAudioLevelControlPropertyDecibelValue));
}

TEST_F(Properties, SettingWithoutAHostChangesTheValueQuietly) {
  // A second driver that is never initialized, unlike the one in the fixture, so it has no host to
  // notify when the value changes.
  TarnwickAudioDriver driver(environment());
  const float half = 0.5f;
  const AudioObjectPropertyAddress a = address(kAudioLevelControlPropertyScalarValue);
  EXPECT_EQ(driver.setPropertyData(speakersVolume, &a, 4, &half), 0);
  // An exact comparison works because 0.5 has an exact float form and clamping leaves it
  // unchanged.
  EXPECT_EQ(driver.volume(), 0.5f);
}

// Checks the stored volume through both of its views, and then the two conversion queries, with
// the same kinds of awkward input: out of range, infinite and not a number.
TEST_F(Properties, VolumeValuesAndConversions) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    uint32_t selector;
    float given;
    float scalar;
    float decibels;
  };
  // Each row gives one written number and the pair that must be read back. Too large a value ends
  // at 1.0 and 0 dB, too small a value at 0.0 and -96 dB, and a NaN counts as the quiet end. The
  // inner rows fit 40 × log10(scalar): 0.5 gives -12.0412 dB, and -6.0206 dB gives 0.7071.
  const Case cases[] = {
      {kAudioLevelControlPropertyScalarValue, 0.5f, 0.5f, -12.0412f},
      {kAudioLevelControlPropertyScalarValue, 1.5f, 1.0f, 0.0f},
      {kAudioLevelControlPropertyScalarValue, -3.0f, 0.0f, -96.0f},
      {kAudioLevelControlPropertyScalarValue, nan, 0.0f, -96.0f},
      {kAudioLevelControlPropertyScalarValue, inf, 1.0f, 0.0f},
      {kAudioLevelControlPropertyDecibelValue, -6.0206f, 0.7071f, -6.0206f},
      {kAudioLevelControlPropertyDecibelValue, 6.0f, 1.0f, 0.0f},
      {kAudioLevelControlPropertyDecibelValue, -200.0f, 0.0f, -96.0f},
      {kAudioLevelControlPropertyDecibelValue, nan, 0.0f, -96.0f},
      {kAudioLevelControlPropertyDecibelValue, -inf, 0.0f, -96.0f},
      {kAudioLevelControlPropertyDecibelValue, inf, 1.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fourCC(c.selector) + " " + std::to_string(c.given));
    ASSERT_EQ(setFloat(speakersVolume, c.selector, c.given), 0);
    // Reads both views after writing only one, so an error in either direction of the conversion
    // shows. The tolerances cover the rounding of expected numbers such as 0.7071.
    EXPECT_NEAR(number(speakersVolume, kAudioLevelControlPropertyScalarValue), c.scalar, 1e-4);
    EXPECT_NEAR(number(speakersVolume, kAudioLevelControlPropertyDecibelValue), c.decibels, 1e-3);
  }

  struct Conversion {
    uint32_t selector;
    float in;
    float out;
  };
  // Decibels at or below -96 become exactly 0 rather than a tiny scalar, and values above the top
  // end are limited before or during the conversion, so 1.5 gives 0 dB.
  const Conversion conversions[] = {
      {kAudioLevelControlPropertyConvertDecibelsToScalar, -96.0f, 0.0f},
      {kAudioLevelControlPropertyConvertDecibelsToScalar, -200.0f, 0.0f},
      {kAudioLevelControlPropertyConvertDecibelsToScalar, 0.0f, 1.0f},
      {kAudioLevelControlPropertyConvertDecibelsToScalar, 6.0f, 1.0f},
      {kAudioLevelControlPropertyConvertDecibelsToScalar, -6.0206f, 0.7071f},
      {kAudioLevelControlPropertyConvertDecibelsToScalar, nan, 0.0f},
      {kAudioLevelControlPropertyConvertScalarToDecibels, 0.0f, -96.0f},
      {kAudioLevelControlPropertyConvertScalarToDecibels, 1.0f, 0.0f},
      {kAudioLevelControlPropertyConvertScalarToDecibels, 1.5f, 0.0f},
      {kAudioLevelControlPropertyConvertScalarToDecibels, 0.5f, -12.0412f},
      {kAudioLevelControlPropertyConvertScalarToDecibels, nan, -96.0f},
  };
  for (const Conversion& c : conversions) {
    const AudioObjectPropertyAddress a = address(c.selector);
    // Serves as input and output: the driver reads the number to convert from the buffer and
    // leaves the result in its place.
    float value = c.in;
    uint32_t size = 0;
    ASSERT_EQ(driver_.getPropertyData(speakersVolume, &a, 0, nullptr, 4, &size, &value), 0);
    EXPECT_NEAR(value, c.out, 1e-3) << fourCC(c.selector) << " " << c.in;
  }
}

// A write can only confirm the format a stream already has. Sizes of 40 are the full stream
// description, and the fields not set here stay zero.
TEST_F(Properties, StreamFormatsAreFixed) {
  AudioStreamBasicDescription format{};
  // The channel count is right for the speakers, so the refusal comes from the rate alone.
  format.sampleRate = 44100;
  format.channelsPerFrame = 2;
  EXPECT_EQ(set(speakersStream, kAudioStreamPropertyVirtualFormat, &format, 40), kAudioDeviceUnsupportedFormatError);
  format.sampleRate = 48000;
  // Correcting only the rate is enough for both the virtual and the physical format to be
  // accepted.
  EXPECT_EQ(set(speakersStream, kAudioStreamPropertyVirtualFormat, &format, 40), 0);
  EXPECT_EQ(set(speakersStream, kAudioStreamPropertyPhysicalFormat, &format, 40), 0);
  // The same two-channel format that the speakers accepted is refused here, because the microphone
  // stream is mono.
  EXPECT_EQ(set(microphoneStream, kAudioStreamPropertyPhysicalFormat, &format, 40), kAudioDeviceUnsupportedFormatError);
  format.channelsPerFrame = 1;
  EXPECT_EQ(set(microphoneStream, kAudioStreamPropertyPhysicalFormat, &format, 40), 0);
  // Accepted writes stay silent as well, since confirming a format changes nothing that the host
  // would need to read again.
  EXPECT_TRUE(host_.notifications().empty());
}

}  // namespace
}  // namespace tarnwick::audio::testing
