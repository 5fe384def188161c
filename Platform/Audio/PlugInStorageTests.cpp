/*
 * Checks the storage through real files in a temporary folder. One test writes with one instance
 * and reads with a second, standing in for a restart; the other feeds a handwritten file with
 * broken lines between good ones. References from the create functions and from copy are released
 * by the test itself.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Platform/Audio/PlugInStorage.h"

namespace tarnwick::audio {
namespace {

class PlugInStorageTest : public ::testing::Test {
 protected:
  // The process ID keeps test processes that run at the same time out of each other's folders.
  PlugInStorageTest()
      : folder_(std::filesystem::temp_directory_path() / ("PlugInStorageTests-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(folder_);
  }
  ~PlugInStorageTest() override { std::filesystem::remove_all(folder_); }
  // The fixture doesn't create "nested", so a first write also shows that saving makes the missing
  // folder.
  std::filesystem::path file() const { return folder_ / "nested" / "TarnwickAudio.storage"; }

  std::filesystem::path folder_;
};

TEST_F(PlugInStorageTest, ValuesSurviveARestart) {
  {
    PlugInStorage storage(file());
    AudioValueRef volume = AudioNumberCreateFloat32(0.3f);
    // Seven bytes: a, tab, b, backslash, c, line break, d. This covers each character that is
    // escaped.
    AudioValueRef text = AudioStringCreate("a\tb\\c\nd", 7);
    EXPECT_TRUE(storage.write("volume", volume));
    EXPECT_TRUE(storage.write("odd\tkey", text));
    AudioValueRelease(volume);
    AudioValueRelease(text);
    AudioValueRef uuid = AudioUUIDCreate(AudioUUIDBytes{{1}});
    EXPECT_FALSE(storage.write("uuid", uuid));  // not a storable kind
    AudioValueRelease(uuid);
  }
  PlugInStorage storage(file());
  AudioValueRef volume = storage.copy("volume");
  float number = 0;
  ASSERT_TRUE(AudioNumberGetFloat32(volume, &number));
  EXPECT_EQ(number, 0.3f);
  // The getter also reads float64 values, as the other test shows, so the stored type is checked
  // separately.
  EXPECT_EQ(volume->u.number.type, uint32_t(kAudioNumberFloat32));
  AudioValueRelease(volume);
  AudioValueRef text = storage.copy("odd\tkey");
  ASSERT_TRUE(AudioValueIsString(text));
  EXPECT_EQ(std::string(text->u.string.bytes, text->u.string.length), "a\tb\\c\nd");
  AudioValueRelease(text);
  EXPECT_EQ(storage.copy("uuid"), nullptr);

  EXPECT_TRUE(storage.remove("volume"));
  // A fresh instance reads the file again, which shows that the removal reached the disk.
  EXPECT_EQ(PlugInStorage(file()).copy("volume"), nullptr);
}

TEST_F(PlugInStorageTest, DamagedLinesAreSkipped) {
  std::filesystem::create_directories(file().parent_path());
  // In order: a number that doesn't parse, a line without tabs, an unknown escape in the key, a
  // good line, a number above the int32 limit of 2147483647, and a good last line.
  std::ofstream(file()) << "volume\tfloat32\tloud\nnothing here\nbad\\q\tstring\tx\nkept\tfloat64\t0.25\n"
                           "big\tsint32\t99999999999\nname\tstring\tok\n";
  PlugInStorage storage(file());
  EXPECT_EQ(storage.copy("volume"), nullptr);
  EXPECT_EQ(storage.copy("big"), nullptr);
  AudioValueRef kept = storage.copy("kept");
  float number = 0;
  ASSERT_TRUE(AudioNumberGetFloat32(kept, &number));
  EXPECT_EQ(number, 0.25f);
  AudioValueRelease(kept);
  AudioValueRef name = storage.copy("name");
  EXPECT_TRUE(AudioValueIsString(name));
  AudioValueRelease(name);
}

}  // namespace
}  // namespace tarnwick::audio
