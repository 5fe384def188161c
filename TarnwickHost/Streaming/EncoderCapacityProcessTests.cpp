/*
 * Checks the text protocol on its own and then across a real child process. The first test feeds
 * printed lines straight back into parse. The fixture writes a small shell script that plays the
 * copy, and its tests run that script through measureInCopy, first directly and then as the
 * measurement of an EncoderCapacityProbe. Log lines from both the copy and the probe land in one
 * shared list, so their order can be compared.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "Base/ManualQueue.h"
#include "Platform/Settings/Fake/MemorySettingsStore.h"
#include "Platform/Video/Fake/ScriptedVideoEncoder.h"
#include "TarnwickHost/Streaming/EncoderCapacityProbe.h"
#include "TarnwickHost/Streaming/EncoderCapacityProcess.h"
#include "tests/Support/ChildProcess.h"

namespace tarnwick {
namespace {

namespace process = EncoderCapacityProcess;

// Covers the round trip, a finding without a figure, and malformed encoders and figures.
TEST(EncoderCapacityProcess, WhatTheCopyPrintsReadsBackAndOtherLinesAreSkipped) {
  const std::string printed =
      "x265 [info]: HEVC encoder version 3.5\n" + process::logOutput("hevc encoder with lowLatency rate control") +
      process::logOutput("two\nlines") + process::resultOutput(217.40625) + "x265 [info]: frame I: 1\n";
  const auto output = process::parse(printed);
  EXPECT_EQ(output.logLines, (std::vector<std::string>{"hevc encoder with lowLatency rate control", "two lines"}));
  EXPECT_EQ(output.megapixelsPerSecond, 217.40625);
  EXPECT_TRUE(output.hardwareEncoders.empty());

  // The figure is absent here, so the encoders must come back without any result line being
  // printed.
  const std::vector<VideoEncoding::HardwareEncoder> found{{VideoCodec::hevc, "hevc_vaapi"},
                                                          {VideoCodec::h264, "h264_vaapi"}};
  EXPECT_EQ(process::parse(process::findingOutput({found, std::nullopt})).hardwareEncoders, found);
  EXPECT_EQ(process::findingOutput({{}, std::nullopt}), "tarnwick-capacity-hardware\n");
  // Three ways to be refused: a codec that is not known, a word with no colon, and a codec with no
  // name after it.
  EXPECT_TRUE(process::parse("tarnwick-capacity-hardware vp9:x av1 hevc:\n").hardwareEncoders.empty());

  EXPECT_EQ(process::resultOutput(std::nullopt), "");
  // The first two hold no number, "12x" has text left over, "inf" and "nan" are not finite, and
  // the last two are not above zero.
  for (const char* figure : {"", "abc", "12x", "inf", "nan", "-3", "0"})
    EXPECT_FALSE(process::parse(std::string("tarnwick-capacity-result ") + figure + "\n").megapixelsPerSecond)
        << figure;
}

class EncoderCapacityCopyTest : public ::testing::Test {
 protected:
  // A stand-in for the host program: checks its argument, prints what a
  // copy prints (and an encoder library's note on standard error) and exits
  // with `status`.
  std::string program(int status, const std::string& figure = "186.624") {
    // The status is part of the file name, so program(0) and program(1) can exist side by side in
    // one test, while a second call with the same status overwrites the first script.
    const std::string path = folder_.path() + "/copy-" + std::to_string(status);
    std::ofstream(path) << "#!/bin/sh\n"
                        << "[ \"$1\" = " << process::argument << " ] || exit 3\n"
                        << "echo 'x265 [info]: using cpu capabilities' >&2\n"
                        << "echo 'tarnwick-capacity-log hevc encoder with lowLatency rate control'\n"
                        << "echo 'tarnwick-capacity-hardware hevc:hevc_vaapi'\n"
                        << "echo 'tarnwick-capacity-result " << figure << "'\n"
                        << "exit " << status << "\n";
    ::chmod(path.c_str(), 0700);
    return path;
  }
  std::vector<std::string> lines_;
  // Captures the fixture, so whatever holds a copy of it must not call it after the test ends.
  std::function<void(std::string_view)> log_ = [this](std::string_view line) { lines_.emplace_back(line); };
  testing::TemporaryFolder folder_{"EncoderCapacityCopy"};
};

TEST_F(EncoderCapacityCopyTest, TheCopysFindingCountsOnlyWhenItSucceeds) {
  const auto finding = process::measureInCopy(program(0), log_);
  EXPECT_EQ(finding.megapixelsPerSecond, 186.624);
  EXPECT_EQ(finding.hardwareEncoders, (std::vector<VideoEncoding::HardwareEncoder>{{VideoCodec::hevc, "hevc_vaapi"}}));
  EXPECT_EQ(lines_, std::vector<std::string>{"hevc encoder with lowLatency rate control"});

  // Emptied so that the count below covers the failing run alone.
  lines_.clear();
  // The script prints the same encoder and figure as before and differs only in its exit status,
  // so the empty finding comes from that status.
  const auto failed = process::measureInCopy(program(1), log_);
  EXPECT_FALSE(failed.megapixelsPerSecond);
  EXPECT_TRUE(failed.hardwareEncoders.empty());
  EXPECT_EQ(lines_.size(), 1u);  // its log lines still reach the log
  EXPECT_FALSE(process::measureInCopy(folder_.path() + "/missing", log_).megapixelsPerSecond);
}

TEST_F(EncoderCapacityCopyTest, TheProbeStoresTheCopysFigureWithoutAnEncoderOfItsOwn) {
  ManualQueue utility{"utility"};
  MemorySettingsStore settings;
  ScriptedVideoEncoderFactory unused;
  EncoderCapacityProbe probe(settings, unused, {"Model9,1", "Debian 12 (6.1)"}, log_, utility.clock());
  // The lambda below holds this string by reference, so it has to outlive runUntilIdle.
  const std::string copy = program(0, "373.248");
  // Set before probing starts, so that the probe uses the copy instead of the factory.
  probe.measureWith([&] { return process::measureInCopy(copy, log_); });
  probe.probeEncoderCapacity(utility);
  utility.runUntilIdle();
  EXPECT_TRUE(probe.hardwareHEVC());
  EXPECT_EQ(probe.encoderCapacityKey(), "encoderMegapixelsPerSecond-Model9,1-Debian 12 (6.1)-lowLatency-hevc");
  EXPECT_EQ(probe.cachedEncoderCapacity(), 373.248);
  // The copy's line comes first, then the probe's own summary, which shows 373.248 as 373.
  EXPECT_EQ(lines_, (std::vector<std::string>{"hevc encoder with lowLatency rate control",
                                              "Video encoder: 373 megapixels a second"}));
  // No attempts recorded means the probe asked this factory for no encoder.
  EXPECT_TRUE(unused.attempts.empty());
}

}  // namespace
}  // namespace tarnwick
