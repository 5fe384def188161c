/*
 * Checks two small pieces that threads share: the switches, read from a store in memory, and the
 * box that hands over its newest value. The switch test keeps one object while the store changes
 * beneath it, so a value cached at the first read would fail it. The box is tried on one thread,
 * then with a producer and a consumer racing.
 */
#include <gtest/gtest.h>

#include <thread>

#include "Platform/Settings/Fake/MemorySettingsStore.h"
#include "TarnwickHost/Control/HostPreferences.h"
#include "TarnwickHost/Control/LatestValue.h"

namespace tarnwick {
namespace {

TEST(HostPreferences, OnlyAStoredFalseSwitchesOff) {
  MemorySettingsStore settings;
  HostPreferences preferences(settings);
  EXPECT_TRUE(preferences.receivesFiles());  // absent
  const std::pair<SettingValue, bool> cases[] = {
      {SettingValue("NO"), true}, {SettingValue(0), true},
      {SettingValue(0.0), true},  {SettingValue(SettingValue::Array{SettingValue(false)}), true},
      {SettingValue(true), true}, {SettingValue(false), false},
  };
  for (const auto& [stored, expected] : cases) {
    settings.set("receivesFiles", stored);
    EXPECT_EQ(preferences.receivesFiles(), expected);
  }
  settings.set("sendsSound", false);
  EXPECT_FALSE(preferences.sendsSound());
  EXPECT_TRUE(preferences.sharesCamera());
  EXPECT_TRUE(preferences.sharesMicrophone());
  EXPECT_TRUE(preferences.syncsClipboard());
}

TEST(LatestValue, DeliversTheNewestValueOnce) {
  LatestValue<double> box;
  EXPECT_FALSE(box.take());
  box.set(1.0);
  box.set(2.0);
  EXPECT_EQ(box.take(), 2.0);
  EXPECT_FALSE(box.take());
}

TEST(LatestValue, EachValueIsTakenAtMostOnceAcrossThreadsAndTheNewestIsNeverLost) {
  constexpr int count = 10000;
  LatestValue<int> box;
  int last = -1;
  std::thread producer([&] {
    for (int i = 0; i < count; ++i) box.set(i);
  });
  std::thread consumer([&] {
    // The consumer makes a fixed number of tries and may finish before the producer does, so the
    // last value can remain in the box.
    for (int i = 0; i < count; ++i)
      if (auto v = box.take()) {
        EXPECT_GT(*v, last);  // never the same value twice, never older
        last = *v;
      }
  });
  producer.join();
  consumer.join();
  // The last value set is delivered exactly once: to the consumer, or still waiting.
  const std::optional<int> rest = box.take();
  // If the consumer saw 9999, the box must be empty; otherwise 9999 must still be waiting in it.
  if (last == count - 1) {
    EXPECT_FALSE(rest);
  } else {
    EXPECT_EQ(rest, count - 1);
  }
  EXPECT_FALSE(box.take());
}

}  // namespace
}  // namespace tarnwick
