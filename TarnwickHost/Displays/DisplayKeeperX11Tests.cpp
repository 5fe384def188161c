// The hand-off of a real helper's display on a private Xorg with the dummy
// driver: handed over at quit and picked up by a second process, and the
// 60-second limit on a record.
#include <gtest/gtest.h>

#include <future>

#include "Base/TaskHandle.h"
#include "Base/ThreadQueue.h"
#include "Platform/Desktop/Fake/RecordingPowerManagement.h"
#include "Platform/Display/Linux/RandrDisplaySystem.h"
#include "Platform/Settings/Fake/MemorySettingsStore.h"
#include "TarnwickHost/Displays/DisplayKeeper.h"
#include "tests/Support/ChildProcess.h"
#include "tests/Support/PrivateXServer.h"

namespace tarnwick {
namespace {

using std::chrono::seconds;

// A real helper process and a private X server, shared by the suite, carry a virtual display from
// one owner to the next. The tests start from lingering(), which creates a display, registers it
// with the keeper, hands it over and closes the helper's input, leaving the helper waiting at its
// socket. The display is then picked up by a second process, by the same keeper, or directly
// through adopt. Coroutines go through run() and keeper state is touched through onMain(); both
// block the test thread until queue_ has done the work.
class DisplayKeeperX11Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The environment is set before the server and the helpers start, because processes started
    // later inherit it by default and must look for the hand-off in the same place as this one.
    folder_ = new testing::TemporaryFolder("DisplayKeeperX11");
    ::setenv("TMPDIR", folder_->path().c_str(), 1);
    ::unsetenv("XDG_RUNTIME_DIR");
    server_ = new testing::PrivateXServer();
  }
  static void TearDownTestSuite() {
    // The server goes before the folder that TMPDIR points to, the reverse of the order they were
    // made in.
    delete server_;
    delete folder_;
  }
  void SetUp() override {
    displays_ = RandrDisplaySystem::connect(server_->display());
    ASSERT_TRUE(displays_);
    services_ = std::make_unique<DisplayServices>(DisplayServices{
        *displays_, queue_, settings_, [this](std::string_view m) { log(m); }, TARNWICK_HELPER_PROGRAM});
    keeper_ = std::make_unique<DisplayKeeper>(*services_, power_);
  }
  void TearDown() override {
    // The keeper is destroyed on the main queue, where display operations run, so its teardown
    // cannot overlap work still running there.
    onMain([this] { keeper_.reset(); });
  }

  void log(std::string_view line) {
    std::lock_guard lock(logLock_);
    log_.emplace_back(line);
  }
  bool logged(const std::string& line) {
    std::lock_guard lock(logLock_);
    return std::find(log_.begin(), log_.end(), line) != log_.end();
  }
  template <typename T>
  T run(asio::awaitable<T> task) {
    // The task needs queue_ free to make progress, so this must be called from the test thread and
    // not from inside onMain.
    auto handle = spawn(queue_, std::move(task));
    EXPECT_TRUE(testing::waitUntil([&] { return handle.isDone(); }, std::chrono::seconds(30)));
    return handle.result();
  }
  // Runs `work` on the main queue and waits for it.
  void onMain(std::function<void()> work) {
    std::promise<void> done;
    // Capturing by reference works because the caller stays blocked until the promise is set.
    // Called from queue_ itself, it would wait for work queued behind it and never return.
    queue_.post([&] {
      work();
      done.set_value();
    });
    done.get_future().wait();
  }
  bool listed(DisplayID id) {
    const auto online = displays_->onlineDisplays();
    return std::find(online.begin(), online.end(), id) != online.end();
  }
  // A display whose helper was asked to linger and whose input then ended, as at quit.
  std::shared_ptr<VirtualDisplay> lingering(std::optional<VirtualDisplay::Handoff>* record = nullptr) {
    auto display = run(VirtualDisplay::create(*services_, 1280, 720, 1, 60, "Test"));
    EXPECT_TRUE(display);
    if (!display) return nullptr;
    // The three steps form one queue item, so nothing else on the queue can see the display handed
    // over but still marked as in use.
    onMain([&] {
      keeper_->use(display, "ipad", 1280, 720, 1);
      keeper_->handOver(true);
      keeper_->inUse.reset();
    });
    // The record is read here because a later pick-up deletes the file.
    if (record) *record = VirtualDisplay::readHandoff();
    // The helper has been told to linger, so the end of its input makes it open a socket instead
    // of exiting. It is a separate process, hence the wait: a test that went on at once might find
    // nothing to connect to.
    display->closeInput();
    EXPECT_TRUE(
        testing::waitUntil([&] { return std::filesystem::exists(helperSocketPath(display->helperPID)); }, seconds(5)));
    return display;
  }

  static inline testing::TemporaryFolder* folder_ = nullptr;
  static inline testing::PrivateXServer* server_ = nullptr;
  std::unique_ptr<RandrDisplaySystem> displays_;
  ThreadQueue queue_{"TarnwickHost.main"};
  MemorySettingsStore settings_;
  std::mutex logLock_;
  std::vector<std::string> log_;  // guarded by logLock_
  // Holds references to displays_, queue_ and settings_ and a callback that writes log_, so it is
  // declared after them and destroyed before them.
  std::unique_ptr<DisplayServices> services_;
  RecordingPowerManagement power_;
  std::unique_ptr<DisplayKeeper> keeper_;
};

TEST_F(DisplayKeeperX11Test, HandedOverAtQuitAndPickedUpByTheNextCopy) {
  auto display = lingering();
  ASSERT_TRUE(display);
  const DisplayID id = display->displayID;
  const std::string helper = std::to_string(display->helperPID);
  EXPECT_TRUE(logged("Handing virtual display " + std::to_string(id) + " over to the next copy of Tarnwick Host"));
  EXPECT_TRUE(listed(id));

  testing::ChildProcess next({TARNWICK_PICKUP_PROGRAM}, true);
  std::vector<std::string> lines;
  // An empty line ends the loop as well as "done"; whatever the child had not said by then fails
  // the checks below.
  for (std::string line; (line = next.readLine(std::chrono::seconds(20))) != "done" && !line.empty();)
    lines.push_back(line);
  const auto said = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_TRUE(said("log: Took over virtual display " + std::to_string(id) + " from helper " + helper +
                   ", left by the previous copy"));
  EXPECT_TRUE(said("log: Keeping virtual display " + std::to_string(id) + " for 60 s in case the device comes back"));
  // The device, size and scale given to use() in lingering() must have travelled through the
  // record: "ipad", 1280x720 at scale 1.
  EXPECT_TRUE(said("kept " + std::to_string(id) + " ipad 1280x720@1"));
  EXPECT_TRUE(said("reshaped"));
  EXPECT_TRUE(said("log: Removed virtual display " + std::to_string(id)));
  EXPECT_FALSE(std::filesystem::exists(VirtualDisplay::handoffURL()));
  // The other process removed the display, so this one has to poll until both the display and the
  // helper are gone.
  EXPECT_TRUE(testing::waitUntil([&] { return !listed(id) && !display->isHelperRunning(); }, seconds(10)));
}

TEST_F(DisplayKeeperX11Test, ARecordIsTakenOverOnlyWhileYoungerThanSixtySeconds) {
  // The two ages sit on either side of the limit: 59 is still taken over, while 60 is already too
  // old. Time spent before the check only adds to the age, so 60 cannot slip under, and 59 has at
  // most a second to spare.
  for (const int age : {59, 60}) {
    SCOPED_TRACE(age);
    std::optional<VirtualDisplay::Handoff> record;
    auto display = lingering(&record);
    ASSERT_TRUE(display && record);
    record->savedAt = std::chrono::system_clock::now() - std::chrono::seconds(age);
    // A false result means the write succeeded. The back-dated record replaces the one handOver
    // left.
    ASSERT_FALSE(VirtualDisplay::writeHandoff(*record));
    run(keeper_->pickUp());
    // The record is consumed in both rounds, even when its display is not taken over.
    EXPECT_FALSE(std::filesystem::exists(VirtualDisplay::handoffURL()));
    bool kept = false;
    // The keeper holds a new object for the same display, so the ids are compared, not the
    // pointers.
    onMain([&] { kept = keeper_->kept && keeper_->kept->display->displayID == display->displayID; });
    EXPECT_EQ(kept, age < 60);
    // Each round must end with its display gone before the next creates another; only a kept
    // display can be removed through the keeper.
    if (kept) {
      run(keeper_->discard());
    } else {
      display->terminateHelper();  // the first copy's own child, left lingering
    }
    EXPECT_TRUE(testing::waitUntil([&] { return !listed(display->displayID); }, seconds(10)));
  }
}

TEST_F(DisplayKeeperX11Test, ATakenOverDisplayKnowsTheMainRoleAndTheMirrorsThePreviousCopyLeft) {
  const DisplayID builtin = displays_->mainDisplay();
  std::optional<VirtualDisplay::Handoff> record;
  auto first = lingering(&record);
  ASSERT_TRUE(first && record);
  // The record was read before this call, so adopt cannot learn of the main role from it and has
  // to find it elsewhere.
  onMain([&] { first->takeMain(); });
  ASSERT_EQ(displays_->mainDisplay(), first->displayID);

  auto adopted = run(VirtualDisplay::adopt(*services_, *record));
  ASSERT_TRUE(adopted);
  EXPECT_TRUE(adopted->tookMain);
  EXPECT_EQ(adopted->previousMain, builtin);
  onMain([&] { adopted->restoreMain(); });
  EXPECT_EQ(displays_->mainDisplay(), builtin);

  // Handed over once more, now with the built-in display mirroring it.
  std::optional<std::filesystem::path> socket;
  onMain([&] { socket = adopted->prepareHandoff(); });
  ASSERT_EQ(socket, helperSocketPath(first->helperPID));
  adopted->closeInput();
  ASSERT_TRUE(testing::waitUntil([&] { return std::filesystem::exists(*socket); }, seconds(5)));
  // The mirror is set through the display system, not through adopted, so the next adoption has to
  // discover it from the desktop's state.
  auto configuration = displays_->beginConfiguration();
  ASSERT_TRUE(configuration);
  configuration->configureMirror(builtin, first->displayID);
  ASSERT_EQ(configuration->complete(), 0);
  auto again = run(VirtualDisplay::adopt(*services_, *record));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->mirroredDisplays, std::vector<DisplayID>{builtin});
  run(again->remove());
  // Removal must also end the mirroring; 0 means that the built-in display mirrors nothing.
  EXPECT_EQ(displays_->mirrorsDisplay(builtin), 0u);
  EXPECT_FALSE(listed(first->displayID));
}

}  // namespace
}  // namespace tarnwick
