// Factory, reference counting, start-up, stored volume, IO sessions and the
// zero time stamps of the driver.

#include <cmath>
#include <limits>

#include "Base/ProductIdentifiers.h"
#include "TarnwickAudio/DriverTestSupport.h"

namespace tarnwick::audio::testing {
namespace {

constexpr AudioUUIDBytes typeUUID = kAudioServerPlugInTypeUUIDBytes;
constexpr AudioUUIDBytes driverUUID = kAudioServerPlugInDriverInterfaceUUIDBytes;
constexpr AudioUUIDBytes unknownUUID = kIUnknownUUIDBytes;
// Matches none of the identifiers above, for the paths that must refuse.
constexpr AudioUUIDBytes otherUUID = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};

using Lifecycle = DriverTest;

// A refused request, whether for another type or for null, must leave the count at 0; a successful
// one hands out the driver together with one reference.
TEST_F(Lifecycle, FactoryServesOnlyThePlugInType) {
  AudioValueRef other = AudioUUIDCreate(otherUUID);
  EXPECT_EQ(driver_.create(other), nullptr);
  EXPECT_EQ(driver_.referenceCount(), 0u);
  EXPECT_EQ(driver_.create(nullptr), nullptr);
  AudioValueRelease(other);

  AudioValueRef type = AudioUUIDCreate(typeUUID);
  EXPECT_EQ(driver_.create(type), driver_.reference());
  EXPECT_EQ(driver_.referenceCount(), 1u);
  AudioValueRelease(type);
}

TEST_F(Lifecycle, QueryInterfaceAndReferenceCountsThroughTheTable) {
  AudioServerPlugInDriverRef ref = driver_.reference();
  // The reference points to a pointer to the table, so two dereferences reach the entries, as they
  // do for the host.
  AudioServerPlugInDriverInterface& table = **ref;
  EXPECT_EQ(table.reserved, nullptr);

  struct Case {
    AudioUUIDBytes uuid;
    HRESULT status;
    bool handsOut;
  };
  const Case cases[] = {{driverUUID, 0, true}, {unknownUUID, 0, true}, {otherUUID, E_NOINTERFACE, false}};
  uint32_t expected = 0;
  for (const Case& c : cases) {
    // Starts as a non-null value, so a refusal passes only if the call really writes null.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(table.QueryInterface(ref, c.uuid, &out), c.status);
    EXPECT_EQ(out, c.handsOut ? static_cast<void*>(ref) : nullptr);
    if (c.handsOut) ++expected;
    EXPECT_EQ(driver_.referenceCount(), expected);
  }
  // The two successful queries above left the count at 2, so this makes it 3.
  EXPECT_EQ(table.AddRef(ref), 3u);
  EXPECT_EQ(table.Release(ref), 2u);
  EXPECT_EQ(table.Release(ref), 1u);
  EXPECT_EQ(table.Release(ref), 0u);
  EXPECT_EQ(table.Release(ref), 0u);  // never below zero
  EXPECT_EQ(driver_.referenceCount(), 0u);
}

TEST_F(Lifecycle, UnsupportedAndTrivialSlots) {
  AudioServerPlugInDriverRef ref = driver_.reference();
  AudioServerPlugInDriverInterface& table = **ref;
  AudioObjectID device = 0;
  // Null arguments will do here, because these slots answer with a constant and read none of them.
  EXPECT_EQ(table.CreateDevice(ref, nullptr, nullptr, &device), kAudioHardwareUnsupportedOperationError);
  EXPECT_EQ(table.DestroyDevice(ref, speakersDevice), kAudioHardwareUnsupportedOperationError);
  EXPECT_EQ(table.AddDeviceClient(ref, speakersDevice, nullptr), 0);
  EXPECT_EQ(table.PerformDeviceConfigurationChange(ref, speakersDevice, 0, nullptr), 0);
  EXPECT_EQ(table.AbortDeviceConfigurationChange(ref, speakersDevice, 0, nullptr), 0);
  EXPECT_EQ(table.BeginIOOperation(ref, speakersDevice, 0, 0, 0, nullptr), 0);
  EXPECT_EQ(table.EndIOOperation(ref, speakersDevice, 0, 0, 0, nullptr), 0);
}

// The device table spells its identifiers out instead of using the shared constants; this test
// notices when the two drift apart.
TEST_F(Lifecycle, DeviceUIDsUseTheSharedIdentifierPrefix) {
  for (const DeviceRecord& device : deviceTable)
    EXPECT_TRUE(std::string_view(device.uid).starts_with(std::string(ProductIdentifiers::prefix) + ".audio."));
  EXPECT_EQ(plugInBundleIdentifier, ProductIdentifiers::audioPlugIn);
}

TEST_F(Lifecycle, AppNameComesFromTheInformationFileOfThePlugInsBundle) {
  // Covers a comment line and an equals sign both with and without spaces around it. The
  // identifier has to be the plug-in's own for the name to count.
  writeInformation("# test\nIdentifier = org.tarnwick.host.audio\nTarnwickAppName=Acme Sound\n");
  ASSERT_EQ(initialize(), 0);
  EXPECT_EQ(string(plugInObject, kAudioObjectPropertyManufacturer), "Acme Sound");
  EXPECT_EQ(string(microphoneFeedDevice, kAudioObjectPropertyName), "Acme Sound Microphone Feed");
}

TEST_F(Lifecycle, AppNameDefaultsWithoutAMatchingInformationFile) {
  // The file is well formed but names another bundle, so its app name must be ignored in favour of
  // the default.
  writeInformation("Identifier=org.example.other\nTarnwickAppName=Acme\n");
  ASSERT_EQ(initialize(), 0);
  EXPECT_EQ(string(speakersDevice, kAudioObjectPropertyManufacturer), "Tarnwick");
  EXPECT_EQ(string(microphoneFeedDevice, kAudioObjectPropertyName), "Tarnwick Microphone Feed");
}

// The volume stays within 0 to 1: 1.7 becomes 1, -0.2 becomes 0 and the infinities go to the
// nearer end. NaN has no nearer end and becomes 0. A value that is not a number counts as nothing
// stored and leaves full volume.
TEST_F(Lifecycle, StoredVolumeIsClampedAndWrongTypesAreIgnored) {
  struct Case {
    const char* name;
    AudioValueRef stored;
    float volume;
  };
  const Case cases[] = {
      {"nothing stored", nullptr, 1.0f},
      {"0.3", AudioNumberCreateFloat32(0.3f), 0.3f},
      {"1.7", AudioNumberCreateFloat32(1.7f), 1.0f},
      {"-0.2", AudioNumberCreateFloat32(-0.2f), 0.0f},
      {"0.5 as Float64", AudioNumberCreateFloat64(0.5), 0.5f},
      {"NaN", AudioNumberCreateFloat32(std::numeric_limits<float>::quiet_NaN()), 0.0f},
      {"+infinity", AudioNumberCreateFloat32(std::numeric_limits<float>::infinity()), 1.0f},
      {"-infinity", AudioNumberCreateFloat64(-std::numeric_limits<double>::infinity()), 0.0f},
      {"a string", AudioStringCreate("0.4", 3), 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new host and driver for each case keep one case's volume from showing up in the next.
    FakeAudioServerHost host;
    host.store("volume", c.stored);
    TarnwickAudioDriver driver(environment());
    ASSERT_EQ(driver.initialize(host.reference()), 0);
    EXPECT_EQ(driver.volume(), c.volume);
    EXPECT_FALSE(driver.muted());
  }
}

TEST_F(Lifecycle, FailedStorageReadKeepsFullVolume) {
  // A usable 0.2 is in storage, so the full volume below can only come from the failed read.
  host_.store("volume", AudioNumberCreateFloat32(0.2f));
  host_.failReads(true);
  ASSERT_EQ(initialize(), 0);
  EXPECT_EQ(driver_.volume(), 1.0f);
}

TEST_F(Lifecycle, RemovingASpeakersClientStoresTheVolume) {
  EXPECT_EQ(driver_.removeDeviceClient(speakersDevice), 0);  // no host yet: nothing written
  ASSERT_EQ(initialize(), 0);
  ASSERT_EQ(setFloat(speakersVolume, kAudioLevelControlPropertyScalarValue, 0.25f), 0);
  // Only the speakers have a volume control, so losing a microphone client writes nothing.
  EXPECT_EQ(driver_.removeDeviceClient(microphoneDevice), 0);
  EXPECT_EQ(host_.writes(), 0);
  EXPECT_EQ(driver_.removeDeviceClient(speakersDevice), 0);
  ASSERT_EQ(host_.writes(), 1);
  float stored = 0;
  ASSERT_TRUE(AudioNumberGetFloat32(host_.stored("volume"), &stored));
  // The type is checked as well as the value, since a stored Float64 could also be read as a
  // Float32.
  EXPECT_EQ(host_.stored("volume")->u.number.type, uint32_t(kAudioNumberFloat32));
  // 0.25 has an exact binary form, so comparing for equality is sound.
  EXPECT_EQ(stored, 0.25f);
}

TEST_F(Lifecycle, RingAllocationFailureIsReportedAndIOStaysSilent) {
  TarnwickAudioDriver::Environment failing = environment();
  // Makes the allocation fail, which initialize must report while leaving an object that can still
  // be called.
  failing.allocateZeroed = [](size_t, size_t) -> void* { return nullptr; };
  TarnwickAudioDriver driver(failing);
  EXPECT_EQ(driver.initialize(host_.reference()), kAudioHardwareUnspecifiedError);

  // The objects still answer, and IO neither crashes nor yields data.
  const AudioObjectPropertyAddress classAddress = address(kAudioObjectPropertyClass);
  EXPECT_TRUE(driver.hasProperty(speakersDevice, &classAddress));
  // Four stereo frames, filled with ones so that the read below must actively write silence to
  // pass.
  float frames[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  AudioServerPlugInIOCycleInfo cycle{};
  EXPECT_EQ(driver.doIOOperation(speakersDevice, kAudioServerPlugInIOOperationWriteMix, 4, &cycle, frames), 0);
  // Without a ring the write is accepted, but the write position must not move.
  EXPECT_EQ(driver.pipe(PipeId::sound).writeSampleTime(), 0.0);
  cycle.inputTime.sampleTime = 0;
  EXPECT_EQ(driver.doIOOperation(speakersTapDevice, kAudioServerPlugInIOOperationReadInput, 4, &cycle, frames), 0);
  for (float sample : frames) EXPECT_EQ(sample, 0.0f);
}

// Starts nest per device. The count goes 0, 1, 2, 1, 0 here, and only the steps from 0 to 1 and
// from 1 to 0 notify the host, hence two notifications for four calls.
TEST_F(Lifecycle, RunningStateIsAnnouncedOnFirstStartAndLastStop) {
  ASSERT_EQ(initialize(), 0);
  EXPECT_EQ(driver_.stopIO(speakersDevice), 0);  // without a start: stays 0, says nothing
  EXPECT_TRUE(host_.notifications().empty());
  EXPECT_EQ(word(speakersDevice, kAudioDevicePropertyDeviceIsRunning), 0u);

  EXPECT_EQ(driver_.startIO(speakersDevice), 0);
  EXPECT_EQ(word(speakersDevice, kAudioDevicePropertyDeviceIsRunning), 1u);
  EXPECT_EQ(driver_.startIO(speakersDevice), 0);
  EXPECT_EQ(driver_.stopIO(speakersDevice), 0);
  EXPECT_EQ(word(speakersDevice, kAudioDevicePropertyDeviceIsRunning), 1u);
  EXPECT_EQ(driver_.stopIO(speakersDevice), 0);
  EXPECT_EQ(word(speakersDevice, kAudioDevicePropertyDeviceIsRunning), 0u);
  // Another device's running state is not affected by the speakers.
  EXPECT_EQ(word(microphoneDevice, kAudioDevicePropertyDeviceIsRunning), 0u);

  ASSERT_EQ(host_.notifications().size(), 2u);
  for (const auto& n : host_.notifications()) {
    EXPECT_EQ(n.object, uint32_t(speakersDevice));
    ASSERT_EQ(n.addresses.size(), 1u);
    EXPECT_EQ(n.addresses[0].selector, uint32_t(kAudioDevicePropertyDeviceIsRunning));
    EXPECT_EQ(n.addresses[0].scope, uint32_t(kAudioObjectPropertyScopeGlobal));
    EXPECT_EQ(n.addresses[0].element, 0u);
  }
  // A stream is a valid object but not a device, so it is refused just like the unknown id 99.
  EXPECT_EQ(driver_.startIO(speakersStream), kAudioHardwareBadObjectError);
  EXPECT_EQ(driver_.stopIO(99), kAudioHardwareBadObjectError);
}

TEST_F(Lifecycle, ZeroTimeStampsStepByPeriods) {
  clock_.setTimebase({125, 3});  // host ticks of 41.67 ns
  // Set before initialize, so this instant becomes the anchor from which the periods are counted.
  clock_.set(5'000'000);
  ASSERT_EQ(initialize(), 0);
  // At 48 kHz a frame lasts 20,833.33 ns, and a tick lasts 125/3 ns, so a frame is 500 ticks and a
  // period of 16,384 frames is 8,192,000 ticks.
  const double ticksPerFrame = 20833.333333333332 * 3 / 125;
  const double period = ticksPerFrame * 16384;

  struct Case {
    double elapsed;  // host ticks after the anchor
    double sampleTime;
    uint64_t hostTime;
  };
  // Time stamps move in whole periods. One tick before the first period ends, the answer is still
  // the anchor; after 2.5 periods it is the start of the third, sample 32,768 at host time
  // 5,000,000 + 16,384,000 = 21,384,000.
  const Case cases[] = {
      {0, 0, 5'000'000},
      {period - 1, 0, 5'000'000},
      {period, 16384, 5'000'000 + uint64_t(period)},
      {2.5 * period, 32768, 5'000'000 + uint64_t(2 * period)},
  };
  for (const Case& c : cases) {
    // Rounded up so that a fractional tick cannot place the clock just before the boundary being
    // tested.
    clock_.set(5'000'000 + uint64_t(std::ceil(c.elapsed)));
    double sampleTime = -1;
    uint64_t hostTime = 0, seed = 0;
    ASSERT_EQ(driver_.getZeroTimeStamp(&sampleTime, &hostTime, &seed), 0);
    EXPECT_EQ(sampleTime, c.sampleTime) << c.elapsed;
    EXPECT_EQ(hostTime, c.hostTime) << c.elapsed;
    // The seed stays the same throughout, which tells the host that the timeline is continuous.
    EXPECT_EQ(seed, 1u);
  }
}

// Asking before there is an anchor still succeeds. Only the sample time is fixed by this test, not
// the host time.
TEST_F(Lifecycle, ZeroTimeStampBeforeInitializeStaysAtZero) {
  double sampleTime = -1;
  uint64_t hostTime = 7, seed = 0;
  ASSERT_EQ(driver_.getZeroTimeStamp(&sampleTime, &hostTime, &seed), 0);
  EXPECT_EQ(sampleTime, 0.0);
}

// Devices that applications play to accept only the mix write, and devices they record from only
// the input read. Another operation or an unknown device is answered with false, not with an error
// status.
TEST_F(Lifecycle, WillDoIOOperationByDirection) {
  struct Case {
    AudioObjectID device;
    uint32_t operation;
    bool willDo;
  };
  const Case cases[] = {
      {speakersDevice, kAudioServerPlugInIOOperationWriteMix, true},
      {speakersDevice, kAudioServerPlugInIOOperationReadInput, false},
      {speakersTapDevice, kAudioServerPlugInIOOperationReadInput, true},
      {speakersTapDevice, kAudioServerPlugInIOOperationWriteMix, false},
      {microphoneDevice, kAudioServerPlugInIOOperationReadInput, true},
      {microphoneFeedDevice, kAudioServerPlugInIOOperationWriteMix, true},
      {microphoneFeedDevice, TW_FOURCC('m', 'i', 'x', 'o'), false},
      {42, kAudioServerPlugInIOOperationWriteMix, false},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of the expected answer, so the case fails if the driver leaves it
    // unwritten.
    bool willDo = !c.willDo, inPlace = false;
    EXPECT_EQ(driver_.willDoIOOperation(c.device, c.operation, &willDo, &inPlace), 0);
    EXPECT_EQ(willDo, c.willDo) << c.device;
    // In-place is reported even for operations that are declined.
    EXPECT_TRUE(inPlace);
  }
}

}  // namespace
}  // namespace tarnwick::audio::testing
