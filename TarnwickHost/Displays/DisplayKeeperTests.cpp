// DisplayKeeper and the hand-off file against the in-memory display system,
// with the test playing each helper process; time is virtual (the main
// queue's manual clock). The hand-off file and the private helper folder
// live in a temporary folder of the test's own ($TMPDIR).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "Base/ManualQueue.h"
#include "HostCore/DisplayDescription.h"
#include "Platform/Desktop/Fake/RecordingPowerManagement.h"
#include "Platform/Display/Fake/FakeDisplaySystem.h"
#include "Platform/Settings/Fake/MemorySettingsStore.h"
#include "TarnwickHost/Displays/DisplayKeeper.h"
#include "tests/Support/ChildProcess.h"

namespace tarnwick {
namespace {

using std::chrono::system_clock;

// One helper process, played by the test: it owns the fake display, reads
// the command socket and ends (taking its display along) when its input ends.
struct FakeHelper {
  // Resetting this takes the display offline, as the end of a real helper process would.
  std::unique_ptr<VirtualDisplayOutput> output;
  // The test's ends: `commands` is one side of a socket pair, `replies` the writing end of a pipe.
  UniqueFd commands, replies;
  bool running = true;

  // The next command line the display sent, or "" when none comes within `wait`.
  std::string readCommand(int waitMilliseconds = 5000) {
    std::string line;
    char c;
    pollfd fd{commands.get(), POLLIN, 0};
    // Reads one byte at a time so that a following command stays in the socket for the next call.
    // The wait applies to each byte, not to the whole line; on a timeout or a closed socket,
    // whatever came so far is returned.
    while (::poll(&fd, 1, waitMilliseconds) == 1 && ::read(commands.get(), &c, 1) == 1) {
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }
  void answer(std::string_view text) {
    ASSERT_EQ(::write(replies.get(), text.data(), text.size()), ssize_t(text.size()));
  }
};

// An absent value unsets the variable, so one that was missing before the test isn't left behind
// as an empty one.
void setEnvironment(const char* name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
}

// Copies the value, since a later setenv may invalidate the pointer getenv returned.
std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// Runs the keeper on virtual time, while the sockets, pipes and hand-off files are real.
// makeDisplay pairs each display with a FakeHelper, whose commands the test reads and answers, and
// run() drives a coroutine to its end on the manual queue.
class DisplayKeeperTest : public ::testing::Test {
 protected:
  static constexpr DisplayID builtin = 1;

  // The environment must be changed before anything asks for the hand-off path or the helper
  // folder, or a test would touch the user's own files.
  void SetUp() override {
    savedTemporary_ = environment("TMPDIR");
    savedRuntime_ = environment("XDG_RUNTIME_DIR");
    folder_ = std::make_unique<testing::TemporaryFolder>("DisplayKeeper");
    ::setenv("TMPDIR", folder_->path().c_str(), 1);
    ::unsetenv("XDG_RUNTIME_DIR");
    // Gives hasExternalDisplay a built-in display it has to pass over.
    displays_.add({.id = builtin, .isBuiltin = true, .bounds = {0, 0, 1920, 1080}});
  }
  // The keeper goes first, which cancels a pending expiry, then the outputs while the display
  // system still exists. The variables are restored last, once the folder they pointed to is no
  // longer needed.
  void TearDown() override {
    keeper_.reset();
    for (auto& helper : helpers_) helper->output.reset();
    folder_.reset();
    setEnvironment("TMPDIR", savedTemporary_);
    setEnvironment("XDG_RUNTIME_DIR", savedRuntime_);
  }

  std::shared_ptr<VirtualDisplay> makeDisplay() {
    // Each helper has its own allocation, so its address stays the same when the vector grows; the
    // callbacks below hold on to that address.
    auto& helper = *helpers_.emplace_back(std::make_unique<FakeHelper>());
    helper.output = displays_.createVirtualDisplay({.name = "Test", .vendorID = virtualDisplayVendor});
    // 1210 x 834 points at scale 2 are the 2420 x 1668 pixels that keep() and the tests pass on.
    helper.output->apply({.hiDPI = true, .width = 1210, .height = 834, .refreshRate = 60});
    int commands[2], replies[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, commands), 0);
    EXPECT_EQ(::pipe2(replies, O_CLOEXEC), 0);
    // The test takes index 1 of both pairs and the display index 0: it sends commands over the
    // socket and reads answers from the pipe.
    helper.commands.reset(commands[1]);
    helper.replies.reset(replies[1]);
    auto input = std::make_shared<HelperInput>(UniqueFd(commands[0]));
    auto reader = std::make_shared<HelperReplies>(UniqueFd(replies[0]));
    reader->start();
    FakeHelper* h = &helper;
    // The helper is already in the list, so the first one gets 4242 + 1 = 4243. helperOf subtracts
    // 4243 to get back to index 0.
    VirtualDisplay::Helper control{4242 + static_cast<std::int32_t>(helpers_.size()),
                                   [h] { return h->running; },
                                   [h] { h->running = false; },
                                   input,
                                   [h, input] {
                                     // Closing the input also ends the helper and its display,
                                     // which is how these displays get removed without a real
                                     // process.
                                     input->close();
                                     h->output.reset();
                                     h->running = false;
                                   },
                                   reader};
    return std::make_shared<VirtualDisplay>(services_, helper.output->displayID(), 60, std::move(control));
  }
  FakeHelper& helperOf(const std::shared_ptr<VirtualDisplay>& display) {
    // `at` throws for a display that makeDisplay did not create, where a plain index would read
    // out of bounds.
    return *helpers_.at(static_cast<std::size_t>(display->helperPID - 4243));
  }

  template <typename T>
  T run(asio::awaitable<T> task) {
    // Each round runs what is ready, then lets 1 ms of real time pass for the reader and the
    // sockets and 0.1 s of virtual time for sleeping coroutines. 5000 rounds allow at most 500
    // virtual seconds. A task that is done after the first runUntilIdle leaves the clock
    // untouched, which the tests timing the expiry rely on.
    auto handle = spawn(main_, std::move(task));
    for (int round = 0; round < 5000 && !handle.isDone(); ++round) {
      main_.runUntilIdle();
      if (handle.isDone()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      main_.advance(seconds(0.1));
    }
    return handle.result();
  }
  void keep(const std::shared_ptr<VirtualDisplay>& display, const std::string& device) {
    run(keeper_->keep(display, device, 2420, 1668, 2));
  }
  // Counts whole lines that match exactly, so a test can also show that a line was logged once or
  // not at all.
  int logged(std::string_view line) const { return static_cast<int>(std::count(log_.begin(), log_.end(), line)); }
  static std::string keeping(const std::shared_ptr<VirtualDisplay>& display) {
    return "Keeping virtual display " + std::to_string(display->displayID) + " for 60 s in case the device comes back";
  }
  std::string handing(const std::shared_ptr<VirtualDisplay>& display) {
    return "Handing virtual display " + std::to_string(display->displayID) + " over to the next copy of Tarnwick Host";
  }
  // The stream is closed by its own block before the mode is set, so the content is on disk by
  // then. The mode is set by chmod because a new file's mode would depend on the umask.
  void writeFile(const std::string& content, mode_t mode = 0600) {
    const auto path = VirtualDisplay::handoffURL();
    { std::ofstream(path) << content; }
    ::chmod(path.c_str(), mode);
  }
  // Builds the record by hand, so that reading is tested apart from writeHandoff. std::to_string
  // prints a double with six decimals, so `savedAt` has a fraction even for whole seconds.
  static std::string recordJSON(std::int32_t pid, const std::string& socketPath, DisplayID id, double savedAt) {
    return R"({"helperPID":)" + std::to_string(pid) + R"(,"socketPath":")" + socketPath + R"(","displayID":)" +
           std::to_string(id) + R"(,"refreshRate":60,"deviceID":"ipad","pixelWidth":2420,"pixelHeight":1668,)" +
           R"("scale":2,"savedAt":)" + std::to_string(savedAt) + "}";
  }
  // 978,307,200 seconds lie between the starts of 1970 and 2001 in UTC; the record counts from the
  // later one, while system_clock counts from the earlier.
  static double secondsSince2001(system_clock::time_point time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count() - 978307200.0;
  }

  std::optional<std::string> savedTemporary_, savedRuntime_;
  std::unique_ptr<testing::TemporaryFolder> folder_;
  // Order matters here: the display system takes its clock from this queue, and the services refer
  // to both. The keeper is declared last, so it is also destroyed first.
  ManualQueue main_{"TarnwickHost.main"};
  FakeDisplaySystem displays_{main_.manualClock()};
  MemorySettingsStore settings_;
  std::vector<std::string> log_;
  DisplayServices services_{displays_, main_, settings_, [this](std::string_view m) { log_.emplace_back(m); }, {}};
  RecordingPowerManagement power_;
  std::vector<std::unique_ptr<FakeHelper>> helpers_;
  std::unique_ptr<DisplayKeeper> keeper_ = std::make_unique<DisplayKeeper>(services_, power_);
};

// The record is a per-user temporary file: in the private runtime folder,
// in $TMPDIR only without one.
TEST_F(DisplayKeeperTest, TheHandoffRecordLivesInThePrivateRuntimeFolder) {
  const std::filesystem::path runtime = folder_->path() + "/runtime";
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  EXPECT_EQ(VirtualDisplay::handoffURL(), runtime / "TarnwickHost-handoff.json");
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(VirtualDisplay::handoffURL(), std::filesystem::path(folder_->path()) / "TarnwickHost-handoff.json");
  ::unsetenv("TMPDIR");
  EXPECT_EQ(VirtualDisplay::handoffURL(), "/tmp/TarnwickHost-handoff.json");
}

TEST_F(DisplayKeeperTest, AnotherKeepRemovesTheEarlierDisplayAndClearsInUseOnlyForItsOwnDisplay) {
  auto first = makeDisplay(), second = makeDisplay();
  keeper_->use(first, "ipad", 2420, 1668, 2);
  // `inUse` holds a different display, so keeping this one must leave it alone.
  keep(second, "phone");
  ASSERT_TRUE(keeper_->inUse);
  EXPECT_EQ(keeper_->inUse->display, first);
  EXPECT_TRUE(second->isIdle);
  EXPECT_EQ(logged(keeping(second)), 1);

  // Halfway through the second display's 60 seconds, so its expiry would come long before that of
  // the first.
  main_.advance(seconds(30));
  keep(first, "ipad");
  EXPECT_FALSE(keeper_->inUse);
  ASSERT_TRUE(keeper_->kept);
  EXPECT_EQ(keeper_->kept->display, first);
  EXPECT_TRUE(second->isRemoved);
  EXPECT_FALSE(displays_.isOnline(second->displayID));

  // The earlier display's expiry was cancelled; only the newer one's runs out.
  main_.advance(seconds(59));
  // 59 seconds after the first was kept, the second's time would have run out too. The first is
  // still there, so each expiry is tied to its own display.
  EXPECT_EQ(keeper_->kept->display, first);
  // Completes the 60 seconds; the queue then has to run once more for the removal that follows the
  // sleep.
  main_.advance(seconds(1));
  main_.runUntilIdle();
  EXPECT_FALSE(keeper_->kept);
  EXPECT_TRUE(first->isRemoved);
  EXPECT_EQ(logged("ipad didn't come back"), 1);
  EXPECT_EQ(logged("phone didn't come back"), 0);

  keeper_->use(nullptr, "ipad", 2420, 1668, 2);  // a session start that got no display
  EXPECT_FALSE(keeper_->inUse);
}

TEST_F(DisplayKeeperTest, AfterSixtySecondsTheDisplayStaysOnlyWhileTheLidKeepsTheComputerAwake) {
  struct Case {
    const char* name;
    bool staysAwake;
    std::optional<bool> lid;
    std::optional<std::uint32_t> otherDisplayVendor;
    bool keptBeyond;
  };
  const Case cases[] = {
      {"lid open", true, false, std::nullopt, false},
      {"lid unknown", true, std::nullopt, std::nullopt, false},
      {"on battery", false, true, std::nullopt, false},
      {"external display", true, true, 0x1234, false},
      {"lid closed", true, true, std::nullopt, true},
      {"stand-in display", true, true, standInVendor, true},
      {"another virtual display", true, true, virtualDisplayVendor, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    power_.lid = c.lid;
    // Replaced in each round, so the keeper asks the row now being tested.
    keeper_->staysAwake = [&c] { return c.staysAwake; };
    if (c.otherDisplayVendor) displays_.add({.id = 77, .vendor = *c.otherDisplayVendor, .bounds = {1920, 0, 800, 600}});
    auto display = makeDisplay();
    keep(display, "ipad");
    // With the 0.2 s below this steps from 59.9 to 60.1 seconds, just before and just after the
    // limit.
    main_.advance(seconds(59.9));
    EXPECT_FALSE(display->isRemoved);
    main_.advance(seconds(0.2));
    main_.runUntilIdle();
    const std::string lidLine = "Keeping virtual display " + std::to_string(display->displayID) +
                                " while the lid is closed, so this Mac stays awake for connections";
    EXPECT_EQ(display->isRemoved, !c.keptBeyond);
    EXPECT_EQ(logged(lidLine), c.keptBeyond ? 1 : 0);
    if (c.keptBeyond) {
      // Sixty more lid checks: the display stays, and the line about the lid is not repeated,
      // since it is logged once ahead of the loop.
      main_.advance(seconds(600));
      EXPECT_FALSE(display->isRemoved);
      EXPECT_EQ(logged(lidLine), 1);
      // The lid is looked at every 10 seconds and not watched, so the display may outlive the
      // opening by that long.
      power_.lid = false;
      main_.advance(seconds(10));
      main_.runUntilIdle();
      EXPECT_TRUE(display->isRemoved);
    }
    EXPECT_FALSE(keeper_->kept);
    // Ordinary and extended expiry end in the same line, logged once in each row.
    EXPECT_EQ(logged("ipad didn't come back"), 1);
    // Takes the extra display away again, as the next row starts from the built-in one; erasing
    // also runs for rows that added none.
    displays_.erase(77);
  }
}

TEST_F(DisplayKeeperTest, ASessionResumesOnTheKeptDisplayOrReshapesItWithTheLidClosed) {
  // The same device at the same geometry resumes on the kept display, while its expiry sleeps.
  auto display = makeDisplay();
  keeper_->use(display, "ipad", 2420, 1668, 2);
  keep(display, "ipad");
  main_.advance(seconds(30));
  ASSERT_TRUE(keeper_->kept);
  const auto& kept = *keeper_->kept;
  EXPECT_EQ(
      std::tie(kept.deviceID, kept.pixelWidth, kept.pixelHeight, kept.scale, kept.display->refreshRate),
      std::make_tuple(std::string("ipad"), std::int64_t(2420), std::int64_t(1668), std::int64_t(2), std::int64_t(60)));
  // Takes the display away from its expiry task, which still had 30 seconds to sleep.
  auto resumed = keeper_->takeKept();
  ASSERT_TRUE(resumed);
  // keep marked the display idle and takeKept doesn't undo that; whoever resumes on it has to.
  resumed->display->isIdle = false;
  keeper_->use(resumed->display, "ipad", 2420, 1668, 2);
  // Well past the 60 seconds: had the expiry not been cancelled, the session would lose its
  // display here.
  main_.advance(seconds(120));
  EXPECT_FALSE(display->isRemoved);
  EXPECT_EQ(logged("ipad didn't come back"), 0);

  // Another device while the lid is closed: the kept display takes its size.
  keep(display, "ipad");
  power_.lid = true;
  ASSERT_TRUE(keeper_->lidIsClosed());
  ASSERT_TRUE(displays_.isOnline(keeper_->kept->display->displayID));
  // Spawned instead of passed to run(), because the test must read the command and answer it while
  // the coroutine waits.
  auto reshape = spawn(main_, keeper_->kept->display->reshape(1920, 1080, 1, 60));
  main_.runUntilIdle();
  FakeHelper& helper = helperOf(display);
  // The command lists width, height, scale and refresh rate in the order given to reshape.
  EXPECT_EQ(helper.readCommand(), "mode 1920x1080@1@60");
  // The mode changes before the answer is sent, so the display system already shows the new size
  // when "ok" is read.
  helper.output->apply({.hiDPI = false, .width = 1920, .height = 1080, .refreshRate = 60});
  helper.answer("ok\n");
  while (!reshape.isDone()) main_.runUntilIdle();
  ASSERT_TRUE(reshape.result());
  // Called only to end the expiry; the result can be dropped because the local `display` still
  // owns the display.
  keeper_->takeKept();
  keeper_->use(display, "phone", 1920, 1080, 1);
  main_.advance(seconds(120));
  EXPECT_FALSE(display->isRemoved);
  EXPECT_EQ(keeper_->inUse->deviceID, "phone");
}

TEST_F(DisplayKeeperTest, DiscardRemovesTheKeptDisplayAtOnce) {
  run(keeper_->discard());  // nothing kept: nothing happens
  EXPECT_TRUE(log_.empty());

  auto display = makeDisplay();
  keep(display, "ipad");
  run(keeper_->discard());
  EXPECT_FALSE(keeper_->kept);
  EXPECT_TRUE(display->isRemoved);
  EXPECT_EQ(logged("Removed virtual display " + std::to_string(display->displayID)), 1);
  // Passes the moment the expiry would have come, to show that it was cancelled along with the
  // removal and doesn't report the device as missing.
  main_.advance(seconds(61));
  EXPECT_EQ(logged("ipad didn't come back"), 0);
}

TEST_F(DisplayKeeperTest, HandOverLeavesTheRunningDisplayElseTheKeptOneOnlyWhenAskedOrWithTheLidClosed) {
  // Two displays at once, so the test can tell which one is chosen: the running one goes first,
  // and the kept one is used only when nothing is in use.
  auto running = makeDisplay(), kept = makeDisplay();
  keep(kept, "phone");
  keeper_->use(running, "ipad", 2420, 1668, 2);

  // Lid open, or closed with an external display: nothing is asked or written.
  keeper_->handOver(false);
  power_.lid = true;
  // A closed lid is not enough while an external display is attached, so this call has to leave
  // without a trace as well.
  displays_.add({.id = 77, .vendor = 0x1234, .bounds = {1920, 0, 800, 600}});
  keeper_->handOver(false);
  // No command is expected, so the wait is cut to 100 ms; "" means nothing arrived in that time.
  EXPECT_EQ(helperOf(running).readCommand(100), "");
  EXPECT_FALSE(std::filesystem::exists(VirtualDisplay::handoffURL()));

  displays_.erase(77);
  const auto before = system_clock::now();
  keeper_->handOver(false);
  // Asks the helper to stay for 60 seconds, the same span after which pickUp refuses the record.
  EXPECT_EQ(helperOf(running).readCommand(), "linger 60");
  EXPECT_EQ(helperOf(kept).readCommand(100), "");
  const auto record = VirtualDisplay::readHandoff();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->helperPID, running->helperPID);
  EXPECT_EQ(record->socketPath, helperSocketPath(running->helperPID).string());
  EXPECT_EQ(std::tie(record->displayID, record->refreshRate, record->deviceID, record->pixelWidth, record->pixelHeight,
                     record->scale),
            std::make_tuple(running->displayID, std::int64_t(60), std::string("ipad"), std::int64_t(2420),
                            std::int64_t(1668), std::int64_t(2)));
  // The time in the record comes from the real clock, not the virtual one, so the comparison
  // leaves some room.
  EXPECT_LE(std::chrono::abs(record->savedAt - before), std::chrono::seconds(2));
  EXPECT_EQ(logged(handing(running)), 1);
  struct stat info {};
  ASSERT_EQ(::stat(VirtualDisplay::handoffURL().c_str(), &info), 0);
  // Owner-only access is also what readHandoff asks for: the same record with mode 0644 is refused
  // in a test below.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // With no session running, forced: the kept display, under its own device.
  keeper_->inUse.reset();
  // With the lid open, only `force` can let the hand-over through.
  power_.lid = false;
  keeper_->handOver(true);
  EXPECT_EQ(helperOf(kept).readCommand(), "linger 60");
  EXPECT_EQ(VirtualDisplay::readHandoff()->deviceID, "phone");

  // A record that can't be written is reported as such.
  ::setenv("TMPDIR", (folder_->path() + "/missing").c_str(), 1);
  keeper_->handOver(true);
  // The helper is asked to linger before the record is written, so the command arrives even though
  // the writing then fails.
  EXPECT_EQ(helperOf(kept).readCommand(), "linger 60");
  // Still the one from the successful call before; a failed hand-over logs only its error.
  EXPECT_EQ(logged(handing(kept)), 1);
  EXPECT_EQ(logged("Couldn't hand virtual display " + std::to_string(kept->displayID) +
                   " over to the next copy of Tarnwick Host: No such file or directory"),
            1);

  // A removed display is not handed over.
  ::setenv("TMPDIR", folder_->path().c_str(), 1);
  // Clears the record left by the earlier calls, or the check for a missing file at the end would
  // prove nothing.
  VirtualDisplay::removeHandoffFile();
  run(keeper_->discard());
  keeper_->use(running, "ipad", 2420, 1668, 2);
  // `inUse` still points to the display after its removal, so it is prepareHandoff that has to
  // decline, and handOver then writes nothing.
  run(running->remove());
  keeper_->handOver(true);
  EXPECT_FALSE(std::filesystem::exists(VirtualDisplay::handoffURL()));
}

TEST_F(DisplayKeeperTest, OnlyACompletePrivateRecordOfThisUserIsRead) {
  const VirtualDisplay::Handoff record{77,
                                       "/run/vdh-77.sock",
                                       5,
                                       120,
                                       "ipad",
                                       2420,
                                       1668,
                                       2,
                                       system_clock::time_point(std::chrono::seconds(1800000000))};
  // writeHandoff returns an error text, so an empty result means success.
  ASSERT_FALSE(VirtualDisplay::writeHandoff(record));
  EXPECT_EQ(VirtualDisplay::readHandoff(), record);
  std::ifstream in(VirtualDisplay::handoffURL());
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written.find_first_of(" \n"), std::string::npos);  // compact
  // 1,800,000,000 - 978,307,200 = 821,692,800, written without a fraction as the time is a whole
  // second.
  EXPECT_NE(written.find(R"("savedAt":821692800)"), std::string::npos);

  // Half a second is added, so the accepted rows also show that a fractional time can be read.
  const std::string whole = recordJSON(77, "/run/vdh-77.sock", 5, 821692800.5);
  struct Case {
    std::string content;
    bool accepted;
  };
  // Unknown extra fields are accepted, while a missing field, a wrong type or a number out of
  // range makes the whole record unusable. 2147483648 is one more than a signed 32-bit process ID
  // can hold, and 2420.5 is not a whole number of pixels. The last two rows are valid JSON of the
  // wrong shape and a text cut off in the middle.
  const Case cases[] = {
      {whole, true},
      {whole.substr(0, whole.size() - 1) + R"(,"extra":[1,2]})", true},
      {R"({"socketPath":"/s","displayID":5,"refreshRate":60,"deviceID":"d","pixelWidth":1,"pixelHeight":1,"scale":2,"savedAt":1})",
       false},
      {std::string(whole).replace(whole.find(R"("scale":2)"), 9, R"("scale":"2")"), false},
      {std::string(whole).replace(whole.find(R"("helperPID":77)"), 14, R"("helperPID":2147483648)"), false},
      {std::string(whole).replace(whole.find(R"("displayID":5)"), 13, R"("displayID":-5)"), false},
      {std::string(whole).replace(whole.find(R"("pixelWidth":2420)"), 17, R"("pixelWidth":2420.5)"), false},
      {"[" + whole + "]", false},
      {whole.substr(0, 40), false},
  };
  for (const Case& c : cases) {
    writeFile(c.content);
    EXPECT_EQ(VirtualDisplay::readHandoff().has_value(), c.accepted) << c.content;
  }

  // A record others may change, a link, or someone else's file is not ours to follow.
  writeFile(whole, 0644);
  // This content was accepted above with mode 0600, so the mode alone is the reason for the
  // refusal.
  EXPECT_FALSE(VirtualDisplay::readHandoff());
  writeFile(whole);
  const auto elsewhere = std::filesystem::path(folder_->path()) / "elsewhere.json";
  // The moved file keeps its content, owner and mode, so a reader that followed the link would
  // accept it; only the link itself can cause the refusal.
  std::filesystem::rename(VirtualDisplay::handoffURL(), elsewhere);
  std::filesystem::create_symlink(elsewhere, VirtualDisplay::handoffURL());
  EXPECT_FALSE(VirtualDisplay::readHandoff());
  VirtualDisplay::removeHandoffFile();
  // Only root may give a file to another user, so this part is left out for everyone else.
  if (::geteuid() == 0) {
    writeFile(whole);
    ASSERT_EQ(::chown(VirtualDisplay::handoffURL().c_str(), 65534, 65534), 0);
    EXPECT_FALSE(VirtualDisplay::readHandoff());
  }
}

TEST_F(DisplayKeeperTest, PickUpRemovesTheFileAndIgnoresStaleOrUnusableRecords) {
  // The display in the records is online and the test's parent process is alive, so a refusal can
  // come only from the record's age or form.
  displays_.add({.id = 500, .vendor = virtualDisplayVendor, .bounds = {1920, 0, 1280, 720}});
  const auto now = system_clock::now();
  const std::string socket = helperSocketPath(::getppid()).string();
  // The first record is 60 seconds old when made and slightly older when read, which puts it just
  // past the limit.
  for (const auto& content : {recordJSON(::getppid(), socket, 500, secondsSince2001(now - std::chrono::seconds(60))),
                              recordJSON(::getppid(), socket, 500, secondsSince2001(now - std::chrono::hours(5))),
                              std::string("not a record")}) {
    writeFile(content);
    run(keeper_->pickUp());
    // The file goes away even when its content was refused, so the next start doesn't stumble over
    // it again.
    EXPECT_FALSE(std::filesystem::exists(VirtualDisplay::handoffURL())) << content;
    EXPECT_FALSE(keeper_->kept);
  }
  EXPECT_TRUE(log_.empty());  // nothing was even attempted
}

// A listening socket at `path`; the test stands in for whatever listens there.
UniqueFd listenAt(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies at most one byte less than the field holds; as the structure is zeroed, the path stays
  // terminated even when it is cut.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::listen(fd.get(), 4), 0);
  return fd;
}

bool hasPendingConnection(const UniqueFd& listener) {
  // A listening socket becomes readable when a client waits to be accepted. With a timeout of 0
  // this only looks, and since nobody accepts, an earlier connection still shows.
  pollfd fd{listener.get(), POLLIN, 0};
  return ::poll(&fd, 1, 0) == 1;
}

TEST_F(DisplayKeeperTest, TakeOverNeedsTheRecordedHelperOfThisUserInThePrivateFolder) {
  displays_.add({.id = 500, .vendor = virtualDisplayVendor, .bounds = {1920, 0, 1280, 720}});
  const auto folder = privateHelperFolder();
  ASSERT_TRUE(folder);
  // The parent of the test serves as recorded helper: a real, living process that is not the one
  // listening on the sockets below.
  const std::string failure = "Couldn't take over virtual display 500 from helper " + std::to_string(::getppid());
  const auto adopt = [&](std::int32_t pid, const std::filesystem::path& socket, DisplayID id) {
    return run(
        VirtualDisplay::adopt(services_, {pid, socket.string(), id, 60, "ipad", 1280, 720, 1, system_clock::now()}));
  };

  // Something listening outside the private folder is never connected to.
  const auto outside = std::filesystem::path(folder_->path()) / ("vdh-" + std::to_string(::getppid()) + ".sock");
  const UniqueFd stranger = listenAt(outside);
  // Taken from the virtual clock, so the seconds spent on retries are measured without really
  // waiting for them.
  const auto started = main_.clock().now();
  EXPECT_FALSE(adopt(::getppid(), outside, 500));
  EXPECT_FALSE(hasPendingConnection(stranger));
  EXPECT_GE(main_.clock().now() - started, seconds(3));  // 30 attempts, 0.1 s apart
  EXPECT_EQ(logged(failure), 1);

  // A socket in the right place whose peer is not the recorded helper (the
  // record names another live process of this user) is not taken.
  const auto inside = *folder / ("vdh-" + std::to_string(::getppid()) + ".sock");
  // The test itself listens here, so the process at the other end is not the parent that the
  // record names.
  const UniqueFd impostor = listenAt(inside);
  EXPECT_FALSE(adopt(::getppid(), inside, 500));
  // Unlike the socket outside, this one is connected to: the peer can be identified only once
  // there is a connection.
  EXPECT_TRUE(hasPendingConnection(impostor));
  EXPECT_EQ(logged(failure), 2);

  // No such process, or the display is offline: given up quietly.
  EXPECT_FALSE(adopt(0x7FFFFFF0, inside, 500));
  // The process and the socket are there, but no display has the number 501.
  EXPECT_FALSE(adopt(::getppid(), inside, 501));
  // Still the two failures from before; neither of the last two attempts added a line.
  EXPECT_EQ(log_.size(), 2u);
}

}  // namespace
}  // namespace tarnwick
