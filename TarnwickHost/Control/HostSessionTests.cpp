// A verified connection's session against doubles of everything it drives:
// how it starts, each way it ends (goodbye, events, display, assertions),
// its periodic tasks in virtual time and the dispatch of every kind.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Base/ManualQueue.h"
#include "Base/TaskHandle.h"
#include "Platform/Network/Fake/FakeNetworkInterfaces.h"
#include "Platform/Transport/Fake/FakeConnection.h"
#include "RemoteCore/SessionSecurity.h"
#include "TarnwickHost/Control/HostConnection.h"
#include "TarnwickHost/Testing/FakeSessionServices.h"
#include "TarnwickHost/Testing/LogCapture.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::FakeVirtualDisplay;

// Sets the low twelve feature bits, so a default hello offers them all and whatever is absent from
// the welcome was left out by the host.
const HostFeatures everything{static_cast<std::uint32_t>(0xFFF)};

// Host and device share one process and one queue, main. A test calls start(), acts on hostEnd,
// deviceEnd or connection, calls pump(), and then checks received, events and the doubles. Virtual
// time moves only when a test calls main.advance().
class HostSessionTest : public ::testing::Test {
 public:
  // The hooks read mode and setupItems when they are called, so a test can change either in the
  // middle of a session and see the running session react.
  HostSessionTest() {
    // The same 32 bytes go into the host's credentials and into the hello's proof. That match is
    // what gets the device past verification.
    deviceKey = SymmetricKey(std::vector<std::uint8_t>(32, 7));
    hooks.activate = [](std::shared_ptr<HostConnection>, std::string) -> asio::awaitable<HostConnection::Activation> {
      co_return HostConnection::Activation::proceed;
    };
    hooks.event = [this](HostConnection::Event e) { events.push_back(name(e)); };
    hooks.displayMode = [this]() -> asio::awaitable<HostConnection::DisplayMode> { co_return mode; };
    hooks.macSetup = [this]() -> asio::awaitable<std::vector<MacSetupItem>> { co_return setupItems; };
  }
  // Runs before the members are destroyed, so a session left open by a test, or by a failed
  // ASSERT, can still wind down while the doubles it uses exist.
  ~HostSessionTest() override {
    if (connection && !connection->isFinished()) {
      deviceEnd->cancel();
      pump();
    }
  }

  // Flattens an event to one string so that whole sequences compare as vectors. An ending without
  // a reason becomes "ended -", which keeps it distinct from an ending whose reason is known.
  static std::string name(const HostConnection::Event& e) {
    if (const auto* s = std::get_if<HostConnection::Event::Streaming>(&e.value)) return "streaming " + s->device;
    if (const auto* x = std::get_if<HostConnection::Event::Ended>(&e.value)) return "ended " + x->reason.value_or("-");
    if (std::holds_alternative<HostConnection::Event::SharesScreenSharingScreen>(e.value)) return "screenSharing";
    return "other";
  }

  // The deleter does nothing because main is a member and not a heap object; a normal deleter
  // would free it twice. The pointer owns nothing, so it must not be used after the fixture is
  // gone.
  std::shared_ptr<SerialQueue> shared() {
    return std::shared_ptr<SerialQueue>(&main, [](SerialQueue*) {});
  }

  // Runs the main queue (and the files queue's round trips) until idle.
  void pump() {
    // The 1 ms sleep is real time, letting work on other threads post its results back to main.
    // The loop stops once a round brings nothing new and there is no connection, it has finished,
    // or more than 20 rounds have passed. A session that stays open thus takes at least 22 rounds,
    // and 200 is the ceiling.
    for (int i = 0; i < 200; ++i) {
      main.runUntilIdle();
      std::this_thread::sleep_for(1ms);
      if (main.runUntilIdle() == 0 && (!connection || connection->isFinished() || i > 20)) break;
    }
  }

  // Connects, says hello and runs the session start.
  void start(std::int64_t width = 1920, std::int64_t height = 1080, std::int64_t scale = 2,
             HostFeatures features = everything) {
    // Both ends are replaced on each call, so one test can run several sessions in a row. The
    // doubles, the log and the received list carry over unless the test clears them.
    auto [host, device] = FakeConnection::makePair();
    hostEnd = host;
    deviceEnd = device;
    HostConnection::Credentials credentials;
    // The id must equal the deviceID of the hello below, since the host has no key under any other
    // name.
    credentials.deviceKeys.emplace("ipad-1", deviceKey);
    connection = std::make_shared<HostConnection>(MessageChannel::make(hostEnd, fake.settings, interfaces, shared()),
                                                  credentials, keeper, "/nonexistent", injector, &fake.services);
    spawn(main, connection->run(hooks));
    deviceChannel = MessageChannel::make(deviceEnd, fake.settings, interfaces, shared());
    spawn(main, deviceChannel->start());
    // Both channels have to get going before the hello is built: the proof needs the device
    // channel's exported secret, and value() throws if there is none yet.
    main.runUntilIdle();
    HostMessage::Hello hello;
    hello.version = 3;
    hello.deviceID = "ipad-1";
    hello.deviceName = "Ada's iPad";
    hello.maxWidth = width;
    hello.maxHeight = height;
    hello.scale = scale;
    hello.features = features;
    // The proof combines the shared key with a secret exported from this very connection, so it
    // has to be computed again for each start().
    hello.proof = ByteBuffer::copy(
        SessionSecurity::proof(deviceKey, deviceChannel->exportedSecret(SessionSecurity::proofLabel).value()));
    deviceChannel->send(hello);
    // The channel and the output pointer are parameters, not captures. The lambda object is a
    // temporary that dies after this statement, and captures would die with it, while parameters
    // live in the coroutine's own frame. The loop has no exit of its own; it ends when receive()
    // throws or the coroutine is destroyed.
    spawn(main, [](std::shared_ptr<MessageChannel> c, std::vector<HostMessage>* out) -> asio::awaitable<void> {
      for (;;) out->push_back(co_await c->receive());
    }(deviceChannel, &received));
    pump();
  }

  // Returns copies in order of arrival, taken from everything received since the list was last
  // cleared, which may span several sessions.
  template <typename K>
  std::vector<K> receivedOf() const {
    std::vector<K> out;
    for (const auto& m : received) {
      if (const auto* k = m.as<K>()) out.push_back(*k);
    }
    return out;
  }
  std::vector<std::string> goodbyes() const {
    std::vector<std::string> out;
    for (const auto& g : receivedOf<HostMessage::Goodbye>()) out.push_back(g.reason);
    return out;
  }
  // Matches the start of a line only, so callers can leave out changing tails such as an address
  // or a new bitrate.
  bool logged(std::string_view start) const {
    for (const auto& line : logs.lines()) {
      if (line.starts_with(start)) return true;
    }
    return false;
  }

  testing::LogCapture logs;
  // The connection is handed a raw pointer to fake.services, and keeper as well. Both are declared
  // before it so that they are destroyed after it.
  testing::FakeSession fake;
  testing::FakeDisplayKeeper keeper;
  FakeNetworkInterfaces interfaces;
  std::shared_ptr<testing::FakeInputInjector> injector = std::make_shared<testing::FakeInputInjector>();
  SymmetricKey deviceKey;
  HostConnection::Hooks hooks;
  HostConnection::DisplayMode mode = HostConnection::DisplayMode::extend;
  std::vector<MacSetupItem> setupItems;
  std::vector<std::string> events;
  std::vector<HostMessage> received;
  std::shared_ptr<FakeConnection> hostEnd, deviceEnd;
  std::shared_ptr<MessageChannel> deviceChannel;
  std::shared_ptr<HostConnection> connection;
  ManualQueue main{"main"};  // ends first, with the tasks that use the above
};

TEST(HostSessionRules, FrameRateAndScreenSharingDetection) {
  // 2420 x 1668 is 4,036,560 pixels, or 484,387,200 a second at 120 fps. A capacity of 600 is
  // enough for that and 580 is not, so this pair brackets the limit.
  EXPECT_EQ(HostConnection::frameRate(true, 600, 2420, 1668), 120);
  EXPECT_EQ(HostConnection::frameRate(true, 580, 2420, 1668), 60);
  // Without a measured capacity the rate stays at 60 even for a tiny picture, and without the
  // feature no capacity raises it.
  EXPECT_EQ(HostConnection::frameRate(true, std::nullopt, 100, 100), 60);
  EXPECT_EQ(HostConnection::frameRate(false, 10'000, 100, 100), 60);
  // The product of these sides does not fit in 64 bits. The result must still be 60, not a small
  // wrapped number that would seem to fit the capacity.
  EXPECT_EQ(HostConnection::frameRate(true, 10'000, INT64_MAX, INT64_MAX), 60);

  RecordingPowerManagement power;
  EXPECT_FALSE(HostConnection::isScreenSharingConnected(power));
  // The process name alone is not enough; the assertion name must match too. This entry stays in
  // place when the matching one is added, so the search has to go on past it.
  power.otherAssertions[10] = {{{"Process Name", "screensharingd"}, {"AssertName", "Something else"}}};
  EXPECT_FALSE(HostConnection::isScreenSharingConnected(power));
  power.otherAssertions[11] = {{{"Process Name", "screensharingd"}, {"AssertName", "Remote user is connected"}}};
  EXPECT_TRUE(HostConnection::isScreenSharingConnected(power));
}

TEST_F(HostSessionTest, StartsInOrderAndAClientCloseKeepsTheDisplay) {
  start(1920, 1080, 1);
  ASSERT_FALSE(connection->isFinished());
  const auto welcome = receivedOf<HostMessage::Welcome>();
  ASSERT_EQ(welcome.size(), 1u);
  EXPECT_EQ(welcome[0].name, "Studio");
  EXPECT_EQ(welcome[0].width, 1920);
  // h264 is not chosen: the client supports HEVC; high frame rate needs a measured capacity.
  EXPECT_TRUE(welcome[0].features.contains(HostFeatures::hevc | HostFeatures::opusAudio | HostFeatures::fileTransfer));
  // The device offered this bit, but no capacity has been measured at this point, which also
  // explains the 60 fps in the log line below.
  EXPECT_FALSE(welcome[0].features.contains(HostFeatures::highFrameRate));
  EXPECT_EQ(connection->features(), welcome[0].features);
  ASSERT_TRUE(fake.displays.created);
  EXPECT_EQ(fake.displays.names, std::vector<std::string>{"Tarnwick (Ada's iPad)"});
  EXPECT_EQ(fake.displays.created->unmirrors, 1);  // extend
  EXPECT_EQ(fake.streaming.requests.at(0).displayID, fake.displays.created->displayID());
  EXPECT_EQ(fake.streaming.streamer->starts, 1);
  EXPECT_EQ(injector->target, std::make_pair(fake.displays.created->displayID(), std::int64_t{1920}));
  EXPECT_EQ(fake.desktop.monitorFlags, std::make_pair(true, true));
  EXPECT_EQ(fake.macAudio.starts, 1);
  EXPECT_EQ(events, std::vector<std::string>{"streaming Ada's iPad"});
  EXPECT_TRUE(logged("Client connected: Ada's iPad from "));
  EXPECT_TRUE(logged("Streaming 1920x1080 at 60 fps to Ada's iPad"));
  EXPECT_EQ(fake.power.heldCount(), 2u);  // display sleep and user activity
  ASSERT_TRUE(keeper.inUse);
  EXPECT_EQ(keeper.inUse->scale, 1);

  // The device closes first, so no goodbye is sent and the ending has no reason. The display
  // passes to the keeper as the same object, never removed, while the streamer, sound, monitor and
  // power assertions are all released.
  hostEnd->deliverEnd();
  pump();
  ASSERT_TRUE(connection->isFinished());
  EXPECT_TRUE(goodbyes().empty());
  EXPECT_EQ(events.back(), "ended -");
  EXPECT_TRUE(logged("Session ended: closed by client"));
  ASSERT_TRUE(keeper.keptDisplay);
  EXPECT_EQ(keeper.keptDisplay->display, fake.displays.created);
  EXPECT_EQ(fake.displays.created->removals, 0);
  EXPECT_EQ(fake.desktop.monitor->stops, 1);
  // Has to be the last injector call, since any input after it could leave a key or button held
  // down on the Mac.
  EXPECT_EQ(injector->calls.back(), "releaseAll");
  EXPECT_EQ(fake.streaming.streamer->stops, 1);
  EXPECT_EQ(fake.macAudio.stops, 1);
  EXPECT_EQ(fake.power.heldCount(), 0u);
}

TEST_F(HostSessionTest, EveryEndingSendsTheRightGoodbyeAndReleasesWhatWasSetUp) {
  const std::string accessibility =
      "Tarnwick Host can't control this Mac yet. On the Mac, turn it on in System Settings \u203A Privacy & Security "
      "\u203A Accessibility, then connect again.";
  struct Row {
    const char* name;
    // Runs while connection is still null or the previous row's finished one, so it may change the
    // doubles but not the session.
    std::function<void(HostSessionTest&)> before;  // before the hello
    std::function<void(HostSessionTest&)> after;   // once started
    std::vector<std::string> goodbyes;
    std::string ended;
    int removals;  // of the session's new display; -1: none was made
    bool welcomed;
  };
  const auto fail = [](const char* text) { return std::make_exception_ptr(std::runtime_error(text)); };
  // The rows also pin the order of the start. Missing accessibility stops it before a display
  // exists (-1). A streamer that can't be made stops it after the display was created, which is
  // then removed once, but before the welcome is sent.
  const std::vector<Row> rows = {
      {"no accessibility",
       [](auto& t) { t.fake.accessibility = false; },
       nullptr,
       {accessibility},
       "ended " + accessibility,
       -1,
       false},
      {"streamer not made",
       [&](auto& t) { t.fake.streaming.makeError = fail("no capture"); },
       nullptr,
       {"no capture"},
       "ended no capture",
       1,
       false},
      {"host ended",
       nullptr,
       [](auto& t) {
         // The first reason wins: the second call neither sends another goodbye nor changes the
         // reported ending.
         t.connection->endSession("R");
         t.connection->endSession("S");
       },
       {"R"},
       "ended R",
       1,
       true},
      {"user disconnect",
       nullptr,
       [](auto& t) {
         // Has to come before the close. A plain close by the client keeps the display; with this
         // set, the same close removes it.
         t.connection->setDiscardsDisplay();
         t.hostEnd->deliverEnd();
       },
       {},
       "ended -",
       1,
       true},
      {"capture stopped",
       nullptr,
       [&](auto& t) { t.fake.streaming.streamer->onStop(fail("gone")); },
       {"The Mac stopped screen capture (gone). Reconnecting should restart it."},
       "ended The Mac stopped screen capture (gone). Reconnecting should restart it.",
       1,
       true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    HostSessionTest& t = *this;
    // All rows share one fixture, so what an earlier row changed is put back first. Otherwise a
    // kept display or an old goodbye would count towards the next row.
    t.fake.accessibility = true;
    t.fake.streaming.makeError = nullptr;
    t.fake.displays.created.reset();
    t.keeper.keptDisplay.reset();
    t.events.clear();
    t.received.clear();
    if (row.before) row.before(t);
    start();
    if (row.after) row.after(t);
    pump();
    ASSERT_TRUE(connection->isFinished());
    EXPECT_EQ(goodbyes(), row.goodbyes);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), row.ended);
    EXPECT_EQ(receivedOf<HostMessage::Welcome>().size(), row.welcomed ? 1u : 0u);
    if (row.removals < 0) {
      EXPECT_FALSE(fake.displays.created);
    } else {
      ASSERT_TRUE(fake.displays.created);
      EXPECT_EQ(fake.displays.created->removals, row.removals);
    }
    EXPECT_FALSE(keeper.keptDisplay);
    EXPECT_EQ(fake.power.heldCount(), 0u);
  }
}

TEST_F(HostSessionTest, ADeviceThatStopsReadingCannotHoldTheTeardown) {
  start();
  // Sends on the host's end no longer complete, so the goodbye stays pending.
  hostEnd->holdCompletions(true);
  connection->endSession("Bye");
  pump();
  // Pumping doesn't move virtual time, so the session is still waiting for its goodbye to go out.
  // Advancing by finalSendLimit makes it give up and cancel the connection by force.
  EXPECT_FALSE(connection->isFinished());
  main.advance(HostConnection::finalSendLimit);
  pump();
  EXPECT_TRUE(connection->isFinished());
  EXPECT_GE(hostEnd->forceCancelCount(), 1);
}

TEST_F(HostSessionTest, TheSameDeviceResumesItsKeptDisplayAndAnotherSizeReplacesIt) {
  auto kept = std::make_shared<FakeVirtualDisplay>(9, 60);
  fake.displays.online.push_back(9);
  // Device id, size and scale all equal what start() sends by default, which is what lets the
  // session resume this display.
  keeper.keptDisplay = control::KeptDisplay{kept, "ipad-1", 1920, 1080, 2};
  kept->isIdle = true;
  start();
  EXPECT_TRUE(logged("Resuming on virtual display 9"));
  EXPECT_FALSE(fake.displays.created);
  EXPECT_FALSE(kept->isIdle);
  EXPECT_EQ(fake.streaming.requests.at(0).displayID, 9u);
  hostEnd->deliverEnd();
  pump();
  ASSERT_TRUE(keeper.keptDisplay);
  EXPECT_EQ(keeper.keptDisplay->display, kept);

  // Same device, but 1280x800 instead of 1920x1080: the kept display is removed and a new one
  // made. The streaming requests run on across both sessions, hence index 1 below.
  start(1280, 800);
  ASSERT_TRUE(fake.displays.created);
  EXPECT_EQ(kept->removals, 1);
  EXPECT_EQ(fake.streaming.requests.at(1).displayID, fake.displays.created->displayID());
}

TEST_F(HostSessionTest, WithTheLidClosedAnotherDevicesKeptDisplayIsReshaped) {
  auto kept = std::make_shared<FakeVirtualDisplay>(9, 60);
  fake.displays.online.push_back(9);
  fake.displays.lidClosed = true;
  // Both the device and the size differ, which with the lid open would not be a resume. Here
  // display 9 is reshaped once instead, and moves from keptDisplay to inUse without a new one
  // being made.
  keeper.keptDisplay = control::KeptDisplay{kept, "other", 640, 480, 2};
  start();
  EXPECT_EQ(kept->reshapes, 1);
  EXPECT_FALSE(fake.displays.created);
  EXPECT_FALSE(keeper.keptDisplay);
  EXPECT_EQ(keeper.inUse->display, kept);
}

TEST_F(HostSessionTest, AScreenSharingUserIsShownAndTheirDepartureEndsTheSession) {
  auto kept = std::make_shared<FakeVirtualDisplay>(9, 60);
  // This would be a perfect match for resuming, yet it is removed: while a Screen Sharing user is
  // connected, the session makes no display of its own and requests streaming without a display
  // id.
  keeper.keptDisplay = control::KeptDisplay{kept, "ipad-1", 1920, 1080, 2};
  fake.power.otherAssertions[5] = {{{"Process Name", "screensharingd"}, {"AssertName", "Remote user is connected"}}};
  start();
  EXPECT_EQ(kept->removals, 1);
  EXPECT_FALSE(fake.displays.created);
  EXPECT_EQ(fake.streaming.requests.at(0).displayID, std::nullopt);
  ASSERT_EQ(receivedOf<HostMessage::Notice>().size(), 1u);
  EXPECT_EQ(receivedOf<HostMessage::Notice>()[0].text, HostConnection::screenSharingNotice);
  EXPECT_EQ(events, (std::vector<std::string>{"streaming Ada's iPad", "screenSharing"}));

  // The departure is noticed by a periodic check, so nothing happens until a full
  // screenSharingPeriod has passed in virtual time.
  fake.power.otherAssertions.clear();
  main.advance(HostConnection::screenSharingPeriod);
  pump();
  EXPECT_TRUE(connection->isFinished());
  EXPECT_EQ(goodbyes(), std::vector<std::string>{"The Screen Sharing user disconnected."});
  EXPECT_TRUE(logged("The Screen Sharing user left; restarting the session on its own display. Displays: main 1"));
}

TEST_F(HostSessionTest, PeriodicTasksKeepAwakeFollowTheModeSendHintsAndAdaptTheRate) {
  setupItems = {{HostFeatures::camera, "Turn on the camera"}};
  start();
  auto& streamer = *fake.streaming.streamer;
  const auto display = fake.displays.created;
  EXPECT_EQ(receivedOf<HostMessage::MacSetup>().size(), 1u);
  EXPECT_EQ(fake.power.activityDeclarations(), 1);

  mode = HostConnection::DisplayMode::mirror;
  // 6 of 10 frames skipped is 60 percent, over the half that makes skips count, so the rate must
  // fall from 40,000,000.
  streamer.setRecentCounts({10, 6, 0});  // more than half skipped: counted as drops
  // Advances in steps of one second and pumps after each, so that replies from other threads
  // arrive before the next periodic round.
  for (int i = 0; i < 5; ++i) {
    main.advance(1s);
    pump();
  }
  EXPECT_EQ(fake.power.activityDeclarations(), 2);
  EXPECT_GE(display->mirrors, 1);
  EXPECT_EQ(receivedOf<HostMessage::MacSetup>().size(), 1u);  // unchanged list, not sent again
  ASSERT_FALSE(streamer.encoderRates.empty());
  EXPECT_LT(streamer.encoderRates.front(), 40'000'000);
  EXPECT_TRUE(logged("Bitrate 40.0 \u2192 "));

  // The list has the same length and feature and only its text differs, which is enough for it to
  // be sent again.
  setupItems[0].text = "Allow the camera";
  main.advance(1s);
  pump();
  EXPECT_EQ(receivedOf<HostMessage::MacSetup>().size(), 2u);

  // Once the session ended, nothing is declared or set any more.
  hostEnd->deliverEnd();
  pump();
  // Both counts are taken after the end, so the direct declareActivity() call and ten more seconds
  // must leave them exactly as they are.
  const auto rates = streamer.encoderRates.size();
  const int declarations = fake.power.activityDeclarations();
  connection->declareActivity();
  main.advance(10s);
  pump();
  EXPECT_EQ(fake.power.activityDeclarations(), declarations);
  EXPECT_EQ(streamer.encoderRates.size(), rates);
  EXPECT_EQ(connection->activityAssertion(), 0u);
}

TEST_F(HostSessionTest, AClientWithoutSetupHintsGetsNone) {
  start(1920, 1080, 2, HostFeatures::hevc);
  main.advance(3s);
  pump();
  EXPECT_TRUE(receivedOf<HostMessage::MacSetup>().empty());
  // The negotiated set holds nothing the device didn't offer, however much more the host supports.
  EXPECT_EQ(connection->features(), HostFeatures::hevc);
}

TEST_F(HostSessionTest, TheVideoSinkSendsAndLogsTheFirstFrameOnce) {
  start();
  auto& streamer = *fake.streaming.streamer;
  VideoPacket packet;
  EXPECT_TRUE(streamer.onPacket(packet));
  EXPECT_TRUE(streamer.onPacket(packet));
  pump();
  EXPECT_EQ(receivedOf<HostMessage::Video>().size(), 2u);
  int firstFrameLines = 0;
  // The log is counted rather than searched, because logged() couldn't tell one such line from
  // two.
  for (const auto& line : logs.lines()) firstFrameLines += line.starts_with("First frame ") ? 1 : 0;
  EXPECT_EQ(firstFrameLines, 1);
}

TEST_F(HostSessionTest, DispatchActsOnEveryKindAndDropsTheRest) {
  start();
  // 1536 bytes are 1.5 KB and appear in the log as 1 KB, so the size is rounded down.
  ClipboardChunk image{1, "public.png", 1536, 0, ByteBuffer::copy(std::vector<std::uint8_t>(1536, 1))};
  // Text sent as a clipboard image. It must be dropped, which is why only two writes are expected
  // below.
  ClipboardChunk text{2, "public.utf8-plain-text", 3, 0, ByteBuffer::copy(std::vector<std::uint8_t>(3, 65))};
  FileChunk file{4, "notes.txt", 2, 0, ByteBuffer::copy(std::vector<std::uint8_t>{1, 2})};
  const std::vector<HostMessage> messages = {
      HostMessage::Pointer{10, 20, {}},  HostMessage::Scroll{1, 2, 3.0f, 0.0f, ScrollPhase::changed},
      HostMessage::Key{0x61, true},      HostMessage::Magnify{1, 2, 0.5f, ScrollPhase::began},
      HostMessage::Ping{77, 25'000},     HostMessage::RequestKeyframe{},
      HostMessage::CameraVideo{},        HostMessage::CameraStopped{},
      HostMessage::MicrophoneAudio{},    HostMessage::FileChunk{file},
      HostMessage::Clipboard{"hello"},   HostMessage::ClipboardImage{image},
      HostMessage::ClipboardImage{text}, HostMessage::Welcome{},
      HostMessage::Goodbye{"x"},
  };
  // Calls dispatch directly, without passing the messages through the channel, so each kind is
  // tested on its own.
  for (const auto& message : messages) connection->dispatch(message, fake.streaming.streamer.get());
  pump();
  EXPECT_EQ(injector->calls, (std::vector<std::string>{"pointer 10,20", "scroll 3", "key 97 down", "magnify"}));
  ASSERT_EQ(receivedOf<HostMessage::Pong>().size(), 1u);
  EXPECT_EQ(receivedOf<HostMessage::Pong>()[0].clientTime, 77u);
  // The ping's 25,000 microseconds come back as 0.025 seconds, while its first field, 77, is
  // echoed in the pong.
  EXPECT_EQ(connection->roundTrips.take(), 0.025);
  EXPECT_EQ(fake.streaming.streamer->keyframeRequests, 1);
  EXPECT_EQ(fake.cameraFeed.packets, 1);
  EXPECT_EQ(fake.cameraFeed.stops, 1);
  EXPECT_EQ(fake.macAudio.microphoneQuestions, 1);
  EXPECT_EQ(fake.desktop.writes, (std::vector<std::string>{"text hello (monitor)", "image public.png 1536"}));
  EXPECT_TRUE(logged("Clipboard: an image from the client (1 KB)"));
  {
    // File chunks are handled on another queue, so the list is read under its lock.
    std::lock_guard guard(fake.desktop.mutex);
    EXPECT_EQ(fake.desktop.fileChunks, std::vector<std::string>{"notes.txt"});
  }

  // The switches and the negotiated set gate what reaches the desktop.
  fake.settings.set("sharesCamera", false);
  // Changed while the session runs: the switches take effect on the next message, without a
  // reconnect.
  fake.settings.set("syncsClipboard", false);
  connection->dispatch(HostMessage::CameraVideo{}, nullptr);
  connection->dispatch(HostMessage::Clipboard{"again"}, nullptr);
  // A round trip of 0 means none was measured and isn't recorded. The empty result below also
  // shows that the earlier take() removed the 0.025.
  connection->dispatch(HostMessage::Ping{78, 0}, nullptr);
  pump();
  EXPECT_EQ(fake.cameraFeed.packets, 1);
  EXPECT_EQ(fake.desktop.writes.size(), 2u);
  EXPECT_EQ(connection->roundTrips.take(), std::nullopt);
}

}  // namespace
}  // namespace tarnwick
