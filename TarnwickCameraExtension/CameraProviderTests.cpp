/*
 * Drives the camera provider, its device and its two streams on a manual clock and a manual queue,
 * with fakes for the camera runtime and the publisher, so exact tick times and frame counts can be
 * asserted. A test calls make() before it touches the camera, because device() and sink()
 * dereference what make() built. Work posted to the queue runs when the test calls runUntilIdle()
 * or advance(); the frames sent, the pending requests and the notifications can then be read from
 * the fakes' lists. The publishing tests add a publisher to the same set-up.
 */
#include <gtest/gtest.h>

#include "Base/ManualQueue.h"
#include "Base/Testing/CapturingLogSink.h"
#include "Platform/Camera/Fake/FakeCameraExtensionRuntime.h"
#include "Platform/Camera/Fake/FakeCameraSourcePublisher.h"
#include "TarnwickCameraExtension/BundleInfo.h"
#include "TarnwickCameraExtension/CameraProvider.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using Set = CameraPropertySet;

// Writes the value into the first byte of the picture and nothing else. The tests tell images
// apart by their memory, not their pixels, so two images made with the same value still count as
// different ones.
SharedImage solidImage(std::uint8_t value) {
  return *SharedImage::make(PixelFormat::bgra, cameraWidth, cameraHeight, [&](const ImageBuffer& canvas) {
    canvas.plane(0).data[0] = value;
    return true;
  });
}

// A test may call make() more than once. The runtime, the queue and the log outlive the replaced
// provider, so their lists and counts carry over; tests that loop over cases clear the lists they
// assert on.
class CameraProviderTest : public ::testing::Test {
 protected:
  void make(CameraNames names = {}) {
    // One queue serves both the frames and the sink's retries, so a single advance() moves the
    // pacing timer and the retry delay together.
    CameraEnvironment environment{
        std::move(names), queue_, queue_, clock_, log_, host_, [this](std::string_view appName) {
          // Counts the calls and remembers the name asked for. placeholder_ is read when the
          // drawing happens, so a test that wants the drawing to fail resets it before the first
          // tick.
          ++drawings_;
          drawnFor_ = std::string(appName);
          return placeholder_;
        }};
    source_ = std::make_unique<CameraProviderSource>(runtime_, std::move(environment));
    CameraExtensionProvider::startService(source_->provider);
  }
  CameraDeviceSource& device() { return *source_->deviceSource; }
  SinkStreamSource& sink() { return *device().sinkStream; }
  void startReading() { device().sourceStream->startStream(); }
  // Which images the source stream sent, in order: 'P' placeholder, 'F' the frame.
  std::string sentPattern(const SharedImage& frame) const {
    // Any image that is neither the frame nor the placeholder becomes '?', which no expected
    // pattern contains. The placeholder is dereferenced, so this can't be used after a test has
    // reset it.
    std::string pattern;
    for (const auto& sent : runtime_.sent)
      pattern += sent.sample.image.isSameMemory(frame)           ? 'F'
                 : sent.sample.image.isSameMemory(*placeholder_) ? 'P'
                                                                 : '?';
    return pattern;
  }
  // Counts lines equal to the whole message, not lines that contain it, and counts from the start
  // of the test, across repeated calls of make().
  std::size_t logged(const std::string& message) const {
    const auto lines = log_.messages();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), message));
  }
  // The sample is stamped with the clock's present time, so advance the clock before calling this
  // when the age matters.
  ConsumeResult withSample(const SharedImage& image, std::uint64_t sequence) {
    ConsumeResult result;
    result.sampleBuffer = SampleBuffer{image, cameraFrameDuration, hostTime(clock_)};
    result.sequenceNumber = sequence;
    return result;
  }
  // A failed ASSERT leaves this helper but not the test that called it; the test then goes on
  // without a recorded client and fails on its pending requests.
  void authorizeHost() { ASSERT_TRUE(sink().authorizedToStartStream(hostClient_)); }

  ManualClock clock_;
  ManualQueue queue_{clock_, "TarnwickCamera.frames"};
  CapturingLogSink log_;
  FakeCameraExtensionRuntime runtime_;
  HostIdentity host_{::getuid(), "/opt/tarnwick/TarnwickHost"};
  // Matches host_ in both user and path, which is what the sink compares. The client and process
  // numbers play no part in being admitted.
  std::shared_ptr<const CameraExtensionClient> hostClient_ =
      std::make_shared<CameraExtensionClient>(CameraExtensionClient{1, 100, ::getuid(), "/opt/tarnwick/TarnwickHost"});
  std::optional<SharedImage> placeholder_ = solidImage(1);
  int drawings_ = 0;
  std::string drawnFor_;
  // Declared last so that it is destroyed first, while the queue, clock, log and runtime handed to
  // it still exist.
  std::unique_ptr<CameraProviderSource> source_;
};

TEST_F(CameraProviderTest, SendsThePlaceholderOnEveryTickWithoutSinkFrames) {
  make();
  startReading();
  queue_.runUntilIdle();
  ASSERT_EQ(runtime_.sent.size(), 1u);  // the first tick is at once
  queue_.advance(1s);
  ASSERT_EQ(runtime_.sent.size(), 31u);  // 30 a second on the grid after it
  // The image passed here was never given to the camera, so the pattern can contain no 'F'.
  EXPECT_EQ(sentPattern(solidImage(9)), std::string(31, 'P'));
  // 31 ticks share one drawing: the device keeps the picture after the first tick that needs it.
  EXPECT_EQ(drawings_, 1);
  EXPECT_EQ(drawnFor_, "Tarnwick");
  for (std::size_t i = 0; i < runtime_.sent.size(); ++i) {
    const auto& sent = runtime_.sent[i];
    EXPECT_EQ(sent.stream, device().sourceStream->stream.get());
    EXPECT_EQ(sent.sample.duration, (MediaTime{1, 30}));
    EXPECT_EQ(static_cast<std::uint64_t>(sent.sample.presentationTime.value), sent.hostTimeInNanoseconds);
    // Multiplying before dividing keeps the rounding from adding up: tick 1 is due at 33,333,333
    // ns, tick 2 at 66,666,666 ns, tick 3 at exactly 100,000,000 ns and tick 30 at exactly one
    // second. A timer that added a rounded interval each time would drift off this grid.
    EXPECT_EQ(sent.hostTimeInNanoseconds - runtime_.sent[0].hostTimeInNanoseconds, i * 1'000'000'000 / 30);
  }
}

// A frame is shown while its age is below one second, so the two cases sit on either side of that
// limit, one nanosecond apart.
TEST_F(CameraProviderTest, ShowsASinkFrameForLessThanOneSecondThenThePlaceholder) {
  struct Case {
    Duration takenAfterTick;
    std::string pattern;  // ticks 0..31
  };
  const Case cases[] = {
      // Taken with tick 0: tick 30 comes exactly 1 s later and shows the placeholder.
      {0ns, "P" + std::string(29, 'F') + "PP"},
      // Taken 1 ns later: tick 30 is 1 ns short of a second and still shows the frame.
      {1ns, "P" + std::string(30, 'F') + "P"},
  };
  for (const auto& c : cases) {
    runtime_.sent.clear();
    make();
    startReading();
    // Tick 0 has to fire before the frame is taken, which is why both patterns begin with 'P'.
    queue_.runUntilIdle();
    queue_.advance(c.takenAfterTick);
    const SharedImage frame = solidImage(2);
    device().takeFrame(SampleBuffer{frame, cameraFrameDuration, hostTime(clock_)});
    queue_.runUntilIdle();
    // Ends exactly on tick 31, at 1,033,333,333 ns after tick 0, whatever part of that time has
    // already passed. Each pattern therefore has 32 letters.
    queue_.advance(31 * 1'000'000'000ns / 30 - c.takenAfterTick);
    EXPECT_EQ(sentPattern(frame), c.pattern) << c.takenAfterTick.count();
    // Ends this case's timer before the next make(), so that it can't add frames to the next
    // case's list.
    device().sourceStream->stopStream();
    queue_.runUntilIdle();
  }
}

TEST_F(CameraProviderTest, TwoStartsMakeOneTimerAndStopEndsIt) {
  make();
  device().sourceStream->stopStream();  // a stop while stopped only logs
  queue_.runUntilIdle();
  EXPECT_EQ(logged("Stopped sending frames"), 1u);
  startReading();
  // The second start comes before the queue has run the first, and still gives one timer: two
  // would send 62 frames in this second instead of 31.
  startReading();
  queue_.advance(1s);
  EXPECT_EQ(runtime_.sent.size(), 31u);
  EXPECT_EQ(logged("Started sending frames"), 1u);
  device().sourceStream->stopStream();
  queue_.advance(1s);
  EXPECT_EQ(runtime_.sent.size(), 31u);
  EXPECT_EQ(logged("Stopped sending frames"), 2u);
}

// The device stores the outcome of the drawing, failure included. Without that, each of the 31
// ticks would draw again and drawings_ would be 31.
TEST_F(CameraProviderTest, AFailedPlaceholderIsNotRetriedAndSendsNothing) {
  placeholder_.reset();
  make();
  startReading();
  queue_.advance(1s);
  EXPECT_TRUE(runtime_.sent.empty());
  EXPECT_EQ(drawings_, 1);
}

// A start without a client ends its loop at once, and authorizing a client later doesn't revive
// it. The first request appears with the next startStream().
TEST_F(CameraProviderTest, SinkStartsConsumingOnlyOnceAClientIsAuthorized) {
  make();
  sink().startStream();
  EXPECT_TRUE(runtime_.pending.empty());
  authorizeHost();
  EXPECT_TRUE(runtime_.pending.empty());
  sink().stopStream();
  sink().startStream();
  ASSERT_EQ(runtime_.pending.size(), 1u);
  EXPECT_EQ(runtime_.pending[0].clientID, hostClient_->clientID);
  EXPECT_EQ(runtime_.pending[0].stream, sink().stream.get());
}

TEST_F(CameraProviderTest, SinkRefusesProgramsOtherThanTheHost) {
  make();
  struct Case {
    const char* what;
    CameraExtensionClient client;
  };
  const Case cases[] = {
      {"another program", {2, 200, ::getuid(), "/usr/bin/some-video-tool"}},
      {"the host's program run by another user", {3, 300, ::getuid() + 1, "/opt/tarnwick/TarnwickHost"}},
      {"a program whose executable is unknown", {4, 400, ::getuid(), ""}},
  };
  for (const auto& c : cases)
    EXPECT_FALSE(sink().authorizedToStartStream(std::make_shared<CameraExtensionClient>(c.client))) << c.what;
  // If a refusal had stored its client, this start would ask that client for a buffer and leave a
  // pending request.
  sink().startStream();
  EXPECT_TRUE(runtime_.pending.empty());  // no refused client was recorded
  // The restriction belongs to the sink alone: the same program that was refused there may read
  // the camera.
  EXPECT_TRUE(device().sourceStream->authorizedToStartStream(std::make_shared<CameraExtensionClient>(cases[0].client)));
}

TEST_F(CameraProviderTest, EmptyAnswersAreRetriedAfterFiveMilliseconds) {
  make();
  authorizeHost();
  sink().startStream();
  // An answer without a sample means that the client's queue was empty. The next request waits on
  // the retry queue, so nothing is pending at 4 ms and one request is at 5 ms.
  ASSERT_TRUE(runtime_.completeConsume({}));
  EXPECT_TRUE(runtime_.pending.empty());
  queue_.advance(4ms);
  EXPECT_TRUE(runtime_.pending.empty());
  queue_.advance(1ms);
  EXPECT_EQ(runtime_.pending.size(), 1u);
}

TEST_F(CameraProviderTest, QueuedBuffersAreDrainedBackToBackWithNotifications) {
  make();
  authorizeHost();
  startReading();
  sink().startStream();
  const SharedImage first = solidImage(3);
  const SharedImage second = solidImage(4);
  // The fake calls the completion directly, so the follow-up request is already pending when
  // completeConsume() returns, without running the queue.
  ASSERT_TRUE(runtime_.completeConsume(withSample(first, 7)));
  ASSERT_EQ(runtime_.pending.size(), 1u);  // asked again at once, no waiting
  ASSERT_TRUE(runtime_.completeConsume(withSample(second, 8)));
  ASSERT_EQ(runtime_.pending.size(), 1u);
  ASSERT_EQ(runtime_.notified.size(), 2u);
  EXPECT_EQ(runtime_.notified[0].output.sequenceNumber, 7u);
  EXPECT_EQ(runtime_.notified[1].output.sequenceNumber, 8u);
  EXPECT_EQ(runtime_.notified[1].output.hostTimeInNanoseconds, hostTimeNanoseconds(clock_));
  EXPECT_EQ(runtime_.notified[0].stream, sink().stream.get());
  // takeFrame() hops onto the queue, so both frames reach the device here. Clearing the list
  // afterwards removes what was sent before they arrived, and 34 ms is just longer than one tick
  // interval of 33.3 ms.
  queue_.runUntilIdle();
  runtime_.sent.clear();
  queue_.advance(34ms);
  ASSERT_FALSE(runtime_.sent.empty());
  EXPECT_TRUE(runtime_.sent.back().sample.image.isSameMemory(second));  // the newest one is shown
}

TEST_F(CameraProviderTest, StopWithARequestPendingDeliversItsFrameAndEndsTheLoop) {
  make();
  authorizeHost();
  startReading();
  sink().startStream();
  // Stopping doesn't withdraw the request already made. Its answer still hands over the frame, and
  // only the request that would follow is dropped.
  sink().stopStream();
  const SharedImage frame = solidImage(5);
  ASSERT_TRUE(runtime_.completeConsume(withSample(frame, 1)));
  EXPECT_TRUE(runtime_.pending.empty());
  queue_.advance(34ms);
  EXPECT_TRUE(runtime_.sent.back().sample.image.isSameMemory(frame));
  // Longer than the 5 ms retry delay, so a retry left behind by the stopped loop would show up as
  // a pending request.
  queue_.advance(10ms);
  EXPECT_TRUE(runtime_.pending.empty());
}

// The start, stop and start give generations 1, 2 and 3, and the first request still carries 1.
// With a plain consuming flag in place of the generation, its late answer would find consuming on
// again and a second loop would run beside the new one.
TEST_F(CameraProviderTest, QuickStopAndStartLeavesOneConsumeLoop) {
  for (const bool oldAnswerHasSample : {true, false}) {
    runtime_.pending.clear();
    make();
    authorizeHost();
    sink().startStream();
    sink().stopStream();
    sink().startStream();
    ASSERT_EQ(runtime_.pending.size(), 2u);
    // The request of the first start answers late.
    runtime_.completeConsume(oldAnswerHasSample ? withSample(solidImage(6), 1) : ConsumeResult{});
    // Gives the empty answer's 5 ms retry time to run. It finds generation 1 outdated and asks for
    // nothing, so the request of the second start is the one left.
    queue_.advance(10ms);
    EXPECT_EQ(runtime_.pending.size(), 1u);
    // Rounds 0 and 2 go through the delayed retry and round 1 through the immediate request;
    // neither path may add or lose a loop.
    for (int round = 0; round < 3; ++round) {
      runtime_.completeConsume(round % 2 ? withSample(solidImage(7), 2) : ConsumeResult{});
      queue_.advance(10ms);
      EXPECT_EQ(runtime_.pending.size(), 1u) << round;
    }
  }
}

TEST_F(CameraProviderTest, ObjectsAnswerTheirPropertyTables) {
  make();
  const auto& provider = *source_->provider;
  ASSERT_EQ(provider.devices().size(), 1u);
  const auto& cameraDevice = *provider.devices()[0];
  EXPECT_EQ(cameraDevice.deviceID(), "6F1C5E0A-3B7D-4C2E-9A61-5D8E2B4F7C10");
  EXPECT_EQ(cameraDevice.localizedName(), "Tarnwick Camera");
  ASSERT_EQ(cameraDevice.streams().size(), 2u);
  const auto& sourceStream = *cameraDevice.streams()[0];
  const auto& sinkStream = *cameraDevice.streams()[1];
  EXPECT_EQ(sourceStream.streamID(), "0B9F6C2D-81E4-4E57-A3C6-2F7D9E1B5A84");
  EXPECT_EQ(sourceStream.direction(), CameraStreamDirection::source);
  EXPECT_EQ(sourceStream.localizedName(), "Tarnwick Camera");
  EXPECT_EQ(sinkStream.streamID(), "D4E8A1F3-6C2B-4F90-8B7E-3A5C1D9F2E66");
  EXPECT_EQ(sinkStream.direction(), CameraStreamDirection::sink);
  EXPECT_EQ(sinkStream.localizedName(), "Tarnwick Camera Input");
  const CameraStreamFormat expected{PixelFormat::bgra, 1280, 720, {1, 30}, {1, 30}};
  EXPECT_EQ(sourceStream.source().formats(), std::vector{expected});
  EXPECT_EQ(sinkStream.source().formats(), std::vector{expected});

  // Asks each object for all nine properties at once: one of the provider, two of the device and
  // six of the streams. The comparisons cover the fields not named as well, so they also show that
  // no object answers for another's properties.
  const Set all(0x1FF);
  EXPECT_EQ(provider.source().availableProperties(), Set::providerManufacturer);
  EXPECT_EQ(provider.source().providerProperties(all), CameraProperties{.manufacturer = "Tarnwick"});
  EXPECT_EQ(cameraDevice.source().availableProperties(), Set::deviceTransportType | Set::deviceModel);
  EXPECT_EQ(cameraDevice.source().deviceProperties(all),
            (CameraProperties{.transportType = 0x76697274u, .model = "Tarnwick Camera"}));
  EXPECT_EQ(sourceStream.source().availableProperties(), Set::streamActiveFormatIndex | Set::streamFrameDuration);
  EXPECT_EQ(sourceStream.source().streamProperties(all),
            (CameraProperties{.activeFormatIndex = 0u, .frameDuration = MediaTime{1, 30}}));
  EXPECT_EQ(sinkStream.source().availableProperties(), Set(0x1F8));  // the six stream properties
  EXPECT_EQ(sinkStream.source().streamProperties(all), (CameraProperties{.activeFormatIndex = 0u,
                                                                         .frameDuration = MediaTime{1, 30},
                                                                         .sinkBufferQueueSize = 2u,
                                                                         .sinkBuffersRequiredForStartup = 1u}));
  // Only what was asked for.
  EXPECT_EQ(sinkStream.source().streamProperties(Set::streamSinkBufferQueueSize),
            CameraProperties{.sinkBufferQueueSize = 2u});
  // A property that the source stream doesn't list is left unset, not answered with a default.
  EXPECT_EQ(sourceStream.source().streamProperties(Set::streamSinkBufferQueueSize), CameraProperties{});
  // Setting reports success but changes nothing, as the next line shows.
  EXPECT_TRUE(cameraDevice.source().setDeviceProperties(CameraProperties{.model = "x"}));
  EXPECT_EQ(cameraDevice.source().deviceProperties(Set::deviceModel).model, "Tarnwick Camera");
}

// A missing key, text that isn't JSON and a value of another type each fall back to the default
// name, and none of them is an error.
TEST_F(CameraProviderTest, NamesComeFromStringInformationKeysOnly) {
  struct Case {
    const char* json;
    const char* cameraName;
    const char* appName;
  };
  const Case cases[] = {
      {"{}", "Tarnwick Camera", "Tarnwick"},
      {"not json", "Tarnwick Camera", "Tarnwick"},
      {R"({"TarnwickCameraName": 5, "TarnwickAppName": ["Other"]})", "Tarnwick Camera", "Tarnwick"},
      {R"({"TarnwickCameraName": "Studio Cam", "TarnwickAppName": "Studio"})", "Studio Cam", "Studio"},
  };
  for (const auto& c : cases) {
    const auto names = CameraNames::from(BundleInfo::parse(c.json));
    EXPECT_EQ(names.cameraName, c.cameraName) << c.json;
    EXPECT_EQ(names.appName, c.appName) << c.json;
  }
  // Takes the last case by its index, so a case added before it must move this index too.
  make(CameraNames::from(BundleInfo::parse(cases[3].json)));
  EXPECT_EQ(device().device->localizedName(), "Studio Cam");
  EXPECT_EQ(sink().stream->localizedName(), "Studio Cam Input");
  EXPECT_EQ(device().deviceProperties(Set::deviceModel).model, "Studio Cam");
  startReading();
  queue_.runUntilIdle();
  EXPECT_EQ(drawnFor_, "Studio");
}

class CameraPublishingTest : public CameraProviderTest {
 protected:
  void makePublished() {
    make();
    device().publishSource(publisher_);
  }
  // Reports readers as the publisher would, then runs the queue, because the device handles the
  // change there. With true, the first tick has already fired on return. Needs publishSource()
  // first, which connects the events.
  void publisherReads(bool reading) {
    publisher_.events.readingChanged(reading);
    queue_.runUntilIdle();
  }
  // Works like sentPattern(), but on the publisher's samples, which are kept apart from the
  // runtime's.
  static std::string pattern(const std::vector<SampleBuffer>& samples, const SharedImage& frame,
                             const SharedImage& placeholder) {
    std::string out;
    for (const auto& sample : samples)
      out += sample.image.isSameMemory(frame) ? 'F' : sample.image.isSameMemory(placeholder) ? 'P' : '?';
    return out;
  }
  FakeCameraSourcePublisher publisher_;
};

TEST_F(CameraPublishingTest, PublishesTheCameraByNameWithTheDeviceAsSerial) {
  CameraNames names;
  names.cameraName = "Desk Camera";
  make(names);
  device().publishSource(publisher_);
  ASSERT_TRUE(publisher_.camera);
  EXPECT_EQ(publisher_.camera->name, "Desk Camera");
  EXPECT_EQ(publisher_.camera->serial, "6F1C5E0A-3B7D-4C2E-9A61-5D8E2B4F7C10");
  EXPECT_EQ(publisher_.camera->format, cameraFormat);
}

TEST_F(CameraPublishingTest, ConsumersOfThePublisherKeepTheTimerRunningAndGetTheSourceStreamsFrames) {
  makePublished();
  publisherReads(true);
  // Tick 15 falls exactly on 500 ms and runs before the frame is taken, so ticks 0 to 15 give 16
  // placeholders. Ticks 16 to 44 show the frame. Tick 45 comes exactly one second after it was
  // taken, so ticks 45 to 60 give 16 placeholders again.
  queue_.advance(500ms);
  const SharedImage frame = solidImage(2);
  device().takeFrame(SampleBuffer{frame, cameraFrameDuration, hostTime(clock_)});
  queue_.advance(1500ms);
  // Placeholder, the frame for less than its second, then the placeholder
  // again; the source stream, which nobody started, sends nothing.
  EXPECT_EQ(pattern(publisher_.sent, frame, *placeholder_),
            std::string(16, 'P') + std::string(29, 'F') + std::string(16, 'P'));
  EXPECT_TRUE(runtime_.sent.empty());
  EXPECT_EQ(logged("Started sending frames"), 1u);

  publisherReads(false);
  const std::size_t sent = publisher_.sent.size();
  queue_.advance(1s);
  EXPECT_EQ(publisher_.sent.size(), sent);
  EXPECT_EQ(logged("Stopped sending frames"), 1u);
}

// The two readers share one timer, and each is sent frames only while it reads. Both stopping
// orders are tried, since either reader may be the last.
TEST_F(CameraPublishingTest, TheTimerStopsOnlyWhenNeitherReads) {
  struct Case {
    const char* what;
    bool sourceStopsFirst;
  };
  for (const Case c : {Case{"source stream stops first", true}, Case{"publisher stops first", false}}) {
    runtime_.sent.clear();
    publisher_.sent.clear();
    makePublished();
    startReading();
    publisherReads(true);
    queue_.advance(1s);
    EXPECT_EQ(runtime_.sent.size(), 31u) << c.what;
    EXPECT_EQ(publisher_.sent.size(), 31u) << c.what;
    if (c.sourceStopsFirst)
      device().sourceStream->stopStream();
    else
      publisherReads(false);
    // The tick at one second has already run, so the reader that stops stays at 31 frames and the
    // other gets ticks 31 to 60, which makes 61.
    queue_.advance(1s);
    // The one still reading gets its 30 frames a second; the other none.
    EXPECT_EQ(runtime_.sent.size(), c.sourceStopsFirst ? 31u : 61u) << c.what;
    EXPECT_EQ(publisher_.sent.size(), c.sourceStopsFirst ? 61u : 31u) << c.what;
    if (c.sourceStopsFirst)
      publisherReads(false);
    else
      device().sourceStream->stopStream();
    queue_.advance(1s);
    // 31 and 61 make 92 in either order, and a full second without readers adds nothing.
    EXPECT_EQ(runtime_.sent.size() + publisher_.sent.size(), 92u) << c.what;
  }
}

TEST_F(CameraPublishingTest, LogsWhetherApplicationsCanSeeTheCamera) {
  makePublished();
  publisher_.events.publishedChanged(false);
  publisher_.events.publishedChanged(true);
  queue_.runUntilIdle();
  // Compares the whole log in order, so this also shows that setting up and publishing write no
  // lines of their own.
  EXPECT_EQ(log_.entries(),
            (std::vector<std::pair<LogSink::Level, std::string>>{
                {LogSink::Level::error, "Applications can't see the camera: no PipeWire server is running"},
                {LogSink::Level::info, "Applications can see the camera through PipeWire"}}));
}

}  // namespace
}  // namespace tarnwick
