#pragma once
// The host's platform environment for tests: in-memory keychain and
// settings, recording notifications, power and advertiser, a captured
// system log, a settable interface table and computer name, and the fake
// transport, unless a test puts a real one (loopback TLS) in its place.

#include <filesystem>
#include <optional>
#include <string>

#include "Platform/Cursor/Fake/FakeCursorSource.h"
#include "Platform/Desktop/Fake/CapturingSystemLog.h"
#include "Platform/Desktop/Fake/MemoryKeychain.h"
#include "Platform/Desktop/Fake/RecordingDownloadMarking.h"
#include "Platform/Desktop/Fake/RecordingNotificationCenter.h"
#include "Platform/Desktop/Fake/RecordingPowerManagement.h"
#include "Platform/Discovery/Fake/RecordingServiceDiscovery.h"
#include "Platform/Input/Fake/RecordingInputEventSink.h"
#include "Platform/Network/Fake/FakeNetworkInterfaces.h"
#include "Platform/Pasteboard/Fake/MemoryPasteboard.h"
#include "Platform/Settings/Fake/MemorySettingsStore.h"
#include "TarnwickHost/HostEnvironment.h"
#include "TarnwickHost/Testing/FakeTransport.h"

namespace tarnwick::testing {

class FakeHostEnvironment final : public HostEnvironment {
 public:
  Keychain& keychain() override { return memoryKeychain; }
  NotificationCenter& notifications() override { return notificationCenter; }
  PowerManagement& power() override { return *powerInUse; }
  SettingsStore& settings() override { return memorySettings; }
  SystemLog& systemLog() override { return capturedSystemLog; }
  Transport& transport() override { return *transportInUse; }
  ServiceAdvertiser& advertiser() override { return discovery; }
  NetworkInterfaces& networkInterfaces() override { return interfaces; }
  Pasteboard* pasteboard() override { return &memoryPasteboard; }
  CursorSource& cursor() override { return fakeCursor; }
  DownloadMarking& downloadMarking() override { return recordingMarking; }
  std::unique_ptr<InputEventSink> makeInputSink() override { return std::make_unique<RecordingInputEventSink>(); }
  std::filesystem::path logsFolder() override { return folder / "Logs"; }
  std::filesystem::path downloadsFolder() override { return folder / "Downloads"; }
  std::filesystem::path temporaryFolder() override { return folder / "tmp"; }
  std::optional<std::string> computerName() override { return name; }

  MemoryKeychain memoryKeychain;
  RecordingNotificationCenter notificationCenter;
  RecordingPowerManagement recordingPower;
  MemorySettingsStore memorySettings;
  CapturingSystemLog capturedSystemLog;
  FakeNetworkInterfaces interfaces;
  RecordingServiceDiscovery discovery;
  FakeTransport fakeTransport;
  MemoryPasteboard memoryPasteboard;
  FakeCursorSource fakeCursor;
  RecordingDownloadMarking recordingMarking;

  // What power() and transport() hand out; the recording and fake ones by default.
  PowerManagement* powerInUse = &recordingPower;
  Transport* transportInUse = &fakeTransport;
  std::optional<std::string> name = std::string("Studio");
  std::filesystem::path folder = std::filesystem::temp_directory_path() / "tarnwick-host-tests";
};

}  // namespace tarnwick::testing
