/*
 * Gives tests a complete host platform made of in-process doubles. Code under test reaches them
 * through the HostEnvironment getters, while the test holds the same objects as public members, to
 * set their answers before a call and read what they recorded after it. Power and transport go
 * through pointers, so a test can swap them. The files belong under a temporary folder that is
 * made with the environment and deleted with it.
 */
#pragma once
// The host's platform environment for tests: in-memory keychain and
// settings, recording notifications, power and advertiser, a captured
// system log, a settable interface table and computer name, the fake
// transport (unless a test puts a real one, loopback TLS, in its place), an
// in-memory display system, scripted capture, encoders and decoder,
// recording input, fake sound devices, no cameras, scripted companions and
// updater, and the session doubles. One object swaps the whole platform.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "Platform/AudioDevices/Fake/FakeAudioDevices.h"
#include "Platform/Camera/Fake/EmptyCameraSystem.h"
#include "Platform/Capture/Fake/ScriptedScreenCapture.h"
#include "Platform/Cursor/Fake/FakeCursorSource.h"
#include "Platform/Desktop/Fake/CapturingSystemLog.h"
#include "Platform/Desktop/Fake/MemoryKeychain.h"
#include "Platform/Desktop/Fake/RecordingDownloadMarking.h"
#include "Platform/Desktop/Fake/RecordingNotificationCenter.h"
#include "Platform/Desktop/Fake/RecordingPowerManagement.h"
#include "Platform/Desktop/Fake/RecordingSessionLogOut.h"
#include "Platform/Discovery/Fake/RecordingServiceDiscovery.h"
#include "Platform/Display/Fake/FakeDisplaySystem.h"
#include "Platform/Extensions/Fake/ScriptedExtensionRequests.h"
#include "Platform/Input/Fake/FakeWindowList.h"
#include "Platform/Input/Fake/RecordingInputEventSink.h"
#include "Platform/Network/Fake/FakeNetworkInterfaces.h"
#include "Platform/Pasteboard/Fake/MemoryPasteboard.h"
#include "Platform/Session/Fake/ManualDisplayPowerEvents.h"
#include "Platform/Session/Fake/ManualQuitRequests.h"
#include "Platform/Session/Fake/MemoryLoginItem.h"
#include "Platform/Session/Fake/RecordingRelauncher.h"
#include "Platform/Session/Fake/RecordingSystemSettings.h"
#include "Platform/Settings/Fake/MemorySettingsStore.h"
#include "Platform/Update/Fake/ScriptedSoftwareUpdater.h"
#include "Platform/Video/Fake/ScriptedVideoEncoder.h"
#include "Platform/VideoDecode/Fake/ScriptedVideoDecompression.h"
#include "TarnwickHost/HostEnvironment.h"
#include "TarnwickHost/Testing/FakeTransport.h"

namespace tarnwick::testing {

// Unlocked until a test sets the flag; each query reads it anew.
struct SettableScreenLockProbe final : ScreenLockProbe {
  bool locked = false;
  bool screenIsLocked() override { return locked; }
};

// Most getters return a reference to a member, so what they hand out is valid only while the
// environment lives. It has to outlive the host code built on it.
class FakeHostEnvironment final : public HostEnvironment {
 public:
  FakeHostEnvironment() : folder(makeFolder()) {}
  ~FakeHostEnvironment() override {
    std::error_code ignored;
    // The error_code overload reports failure instead of throwing, since an exception leaving a
    // destructor would end the test program. A folder that cannot be removed is simply left
    // behind.
    std::filesystem::remove_all(folder, ignored);
  }
  // A copy would have powerInUse and transportInUse pointing into the first object, and both
  // destructors would remove the same folder.
  FakeHostEnvironment(const FakeHostEnvironment&) = delete;
  FakeHostEnvironment& operator=(const FakeHostEnvironment&) = delete;

  Keychain& keychain() override { return memoryKeychain; }
  NotificationCenter& notifications() override { return notificationCenter; }
  // Read through the pointer at each call, so a swap affects later calls, but not code that
  // already keeps the earlier reference.
  PowerManagement& power() override { return *powerInUse; }
  SettingsStore& settings() override { return memorySettings; }
  SystemLog& systemLog() override { return capturedSystemLog; }
  Transport& transport() override { return *transportInUse; }
  // The advertiser is the discovery double, so a test finds what was advertised in the discovery
  // member.
  ServiceAdvertiser& advertiser() override { return discovery; }
  NetworkInterfaces& networkInterfaces() override { return interfaces; }
  DisplaySystem& displaySystem() override { return fakeDisplays; }
  ScreenCaptureSystem& screenCapture() override { return scriptedCapture; }
  ScreenLockProbe& screenLockProbe() override { return lockProbe; }
  VideoEncoderFactory& videoEncoders() override { return scriptedEncoders; }
  VideoDecompression& videoDecompression() override { return scriptedDecompression; }
  // Each call makes a new sink that belongs to the caller. The environment keeps no pointer to it,
  // so a test cannot reach its records from here.
  std::unique_ptr<InputEventSink> makeInputSink() override { return std::make_unique<RecordingInputEventSink>(); }
  WindowList& windowList() override { return windows; }
  CursorSource& cursor() override { return fakeCursor; }
  // Returned as a pointer, unlike its neighbours, but never null in this environment.
  Pasteboard* pasteboard() override { return &memoryPasteboard; }
  DownloadMarking& downloadMarking() override { return recordingMarking; }
  AudioDevices& audioDevices() override { return fakeAudioDevices; }
  CameraSystem& cameras() override { return noCameras; }
  ExtensionRequests& extensionRequests() override { return companions; }
  LoginItem& loginItem() override { return memoryLoginItem; }
  Relauncher& relauncher() override { return recordingRelauncher; }
  SystemSettings& systemSettings() override { return recordingSystemSettings; }
  DisplayPowerEvents& displayPower() override { return manualDisplayPower; }
  QuitRequests& quitRequests() override { return manualQuitRequests; }
  SessionLogOut& sessionLogOut() override { return recordingLogOut; }
  // Neither the delegate nor the callback is kept, so the updater made here cannot call them.
  std::unique_ptr<SoftwareUpdater> makeSoftwareUpdater(SoftwareUpdaterDelegate&, std::function<void()>) override {
    return std::make_unique<ScriptedSoftwareUpdater>();
  }
  // These getters only put names together. The environment creates the root folder and none of
  // those below it, so whoever writes to "data" or "Logs" must create it first.
  std::filesystem::path executable() override { return folder / "bin" / "TarnwickHost"; }
  // The home folder is the root itself, so the data, logs, downloads and temporary folders all lie
  // inside it.
  std::filesystem::path homeFolder() override { return folder; }
  std::filesystem::path dataFolder() override { return folder / "data"; }
  std::filesystem::path logsFolder() override { return folder / "Logs"; }
  std::filesystem::path downloadsFolder() override { return folder / "Downloads"; }
  std::filesystem::path temporaryFolder() override { return folder / "tmp"; }
  std::optional<std::string> computerName() override { return name; }

  // From here on the members are public on purpose: a test sets and inspects the concrete doubles,
  // while the host sees only their interfaces.
  MemoryKeychain memoryKeychain;
  RecordingNotificationCenter notificationCenter;
  RecordingPowerManagement recordingPower;
  MemorySettingsStore memorySettings;
  CapturingSystemLog capturedSystemLog;
  FakeNetworkInterfaces interfaces;
  RecordingServiceDiscovery discovery;
  FakeTransport fakeTransport;
  FakeDisplaySystem fakeDisplays;
  ScriptedScreenCaptureSystem scriptedCapture;
  // Setting locked here changes what screenLockProbe() reports from the next query on.
  SettableScreenLockProbe lockProbe;
  ScriptedVideoEncoderFactory scriptedEncoders;
  ScriptedVideoDecompression scriptedDecompression;
  FakeWindowList windows;
  MemoryPasteboard memoryPasteboard;
  FakeCursorSource fakeCursor;
  RecordingDownloadMarking recordingMarking;
  FakeAudioDevices fakeAudioDevices;
  EmptyCameraSystem noCameras;
  ScriptedExtensionRequests companions;
  MemoryLoginItem memoryLoginItem;
  RecordingRelauncher recordingRelauncher;
  RecordingSystemSettings recordingSystemSettings;
  ManualDisplayPowerEvents manualDisplayPower;
  ManualQuitRequests manualQuitRequests;
  RecordingSessionLogOut recordingLogOut;

  // What power() and transport() hand out; the recording and fake ones by default.
  PowerManagement* powerInUse = &recordingPower;
  // Not owned: a transport a test puts here must live as long as the host may use it. The default
  // points at a member of this same object.
  Transport* transportInUse = &fakeTransport;
  // Set it to nullopt to play a computer without a name.
  std::optional<std::string> name = std::string("Studio");
  // A folder of this environment's own, so copies of the tests running at
  // once never see each other's downloads; removed with the environment.
  std::filesystem::path folder;

 private:
  static std::filesystem::path makeFolder() {
    // mkdtemp writes over the six X characters in place, so the pattern has to be a writable
    // string of our own and must end in exactly those. The result could be
    // "tarnwick-host-tests-a1B2c3".
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-host-tests-XXXXXX").string();
    // When no folder can be made the name is a fixed one, without a unique ending, and the folder
    // is not created here.
    if (::mkdtemp(pattern.data()) == nullptr) return std::filesystem::temp_directory_path() / "tarnwick-host-tests";
    // By now the pattern holds the name of the folder that was created; it turns into a path on
    // return.
    return pattern;
  }
};

}  // namespace tarnwick::testing
