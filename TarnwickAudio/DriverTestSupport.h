/*
 * Gives tests a driver whose clock they set by hand and whose host is a fake, plus helpers that
 * check a property read and return its value. The fixture builds the driver but leaves initialize
 * to the test, so clock settings and an information file have to be in place before that call. The
 * file's path is shared within the process, and the fixture's destructor removes the file and
 * clears the path, so the next test starts without one.
 */
#pragma once
// Shared pieces of the plug-in's tests: a manual host clock and a driver
// wired to the fake audio server host.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/Audio/Fake/FakeAudioServerHost.h"
#include "TarnwickAudio/TarnwickAudioDriver.h"

namespace tarnwick::audio::testing {

class ManualHostClock final : public HostClock {
 public:
  uint64_t now() const override { return now_; }
  Timebase timebase() const override { return timebase_; }
  void set(uint64_t now) { now_ = now; }
  void setTimebase(Timebase timebase) { timebase_ = timebase; }

 private:
  uint64_t now_ = 1'000'000;
  Timebase timebase_{1, 1};
};

inline AudioObjectPropertyAddress address(uint32_t selector, uint32_t scope = kAudioObjectPropertyScopeGlobal) {
  return {selector, scope, kAudioObjectPropertyElementMain};
}

// The path of an information file the current test writes, if any.
inline std::string& informationPath() {
  static std::string path;
  return path;
}

class DriverTest : public ::testing::Test {
 protected:
  // The driver is built from environment(), which takes the address of clock_. That works because
  // clock_ is declared, and so constructed, before driver_, and is destroyed after it.
  DriverTest() : driver_(environment()) {}

  TarnwickAudioDriver::Environment environment() {
    TarnwickAudioDriver::Environment environment;
    environment.clock = &clock_;
    // The path is looked up when the driver calls this, not when it is built, so writeInformation
    // may run at any time before initialize.
    environment.informationFile = [] { return informationPath(); };
    return environment;
  }

  void writeInformation(const std::string& text) {
    // The process id in the folder name keeps test processes running at the same time from
    // overwriting each other's file.
    const auto folder = std::filesystem::temp_directory_path() / ("TarnwickAudioTests-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    informationPath() = (folder / "TarnwickAudio.info").string();
    // The temporary stream closes at the end of this statement, so the text is on disk before a
    // later initialize reads it.
    std::ofstream(informationPath()) << text;
  }
  ~DriverTest() override {
    if (!informationPath().empty()) std::filesystem::remove(informationPath());
    informationPath().clear();
  }

  OSStatus initialize() { return driver_.initialize(host_.reference()); }

  uint32_t word(AudioObjectID object, uint32_t selector, uint32_t scope = kAudioObjectPropertyScopeGlobal) {
    const AudioObjectPropertyAddress a = address(selector, scope);
    // A start value that is unlikely as a real answer makes a getter that writes nothing visible
    // in the caller's comparison.
    uint32_t value = 0xdeadbeef, size = 0;
    EXPECT_EQ(driver_.getPropertyData(object, &a, 0, nullptr, 4, &size, &value), 0);
    EXPECT_EQ(size, 4u);
    return value;
  }
  float number(AudioObjectID object, uint32_t selector) {
    const AudioObjectPropertyAddress a = address(selector);
    float value = -1;
    uint32_t size = 0;
    EXPECT_EQ(driver_.getPropertyData(object, &a, 0, nullptr, 4, &size, &value), 0);
    return value;
  }
  // Offers space for room entries and shrinks the result to the bytes reported: a size of 12 gives
  // 3 entries. A smaller room tests how a list is cut short.
  std::vector<uint32_t> list(AudioObjectID object, uint32_t selector, uint32_t scope = kAudioObjectPropertyScopeGlobal,
                             uint32_t room = 16) {
    const AudioObjectPropertyAddress a = address(selector, scope);
    std::vector<uint32_t> entries(room);
    uint32_t size = 0;
    EXPECT_EQ(driver_.getPropertyData(object, &a, 0, nullptr, room * 4, &size, entries.data()), 0);
    entries.resize(size / 4);
    return entries;
  }
  std::string string(AudioObjectID object, uint32_t selector) {
    const AudioObjectPropertyAddress a = address(selector);
    AudioValueRef value = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(driver_.getPropertyData(object, &a, 0, nullptr, sizeof value, &size, &value), 0);
    EXPECT_EQ(size, 8u);
    if (!AudioValueIsString(value)) return "<not a string>";
    std::string text(value->u.string.bytes, value->u.string.length);
    // The getter hands over a reference, which is released only after the bytes have been copied
    // into text.
    AudioValueRelease(value);
    return text;
  }
  OSStatus set(AudioObjectID object, uint32_t selector, const void* data, uint32_t size = 4) {
    const AudioObjectPropertyAddress a = address(selector);
    return driver_.setPropertyData(object, &a, size, data);
  }
  OSStatus setFloat(AudioObjectID object, uint32_t selector, float value) { return set(object, selector, &value); }

  ManualHostClock clock_;
  FakeAudioServerHost host_;
  TarnwickAudioDriver driver_;
};

}  // namespace tarnwick::audio::testing
