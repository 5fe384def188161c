// Virtual displays made by real helper processes on a private Xorg with the
// dummy driver: creation at 60 and 120 Hz, reshaping, removal, capture of
// what is drawn on the display, lingering and take-over, and helpers that
// end by a signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "Base/TaskHandle.h"
#include "Base/ThreadQueue.h"
#include "Platform/Display/Linux/RandrDisplaySystem.h"
#include "Platform/Settings/Fake/MemorySettingsStore.h"
#include "TarnwickHost/Displays/VirtualDisplay.h"
#include "tests/Support/PrivateXServer.h"

// Tests reach a helper in two ways: through VirtualDisplay::create with the fixture's services, or
// through RawHelper, which spawns the same program and talks to it in lines over stdin and stdout.
// Results are then checked through the fixture's own RandR connection, not by the helper's word
// alone. One X server is shared by the whole suite, so a display left behind by one test would
// show up in the next. Helpers run as separate processes, so their effects are awaited with
// bounded polling.
extern char** environ;

namespace tarnwick {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A helper process started by the test itself, for lines the application never sends.
struct RawHelper {
  // Stays -1 when there is no child to reap; exitStatus() sets it back after reaping.
  pid_t pid = -1;
  UniqueFd input, output;

  // With no spec, "--virtual-display" is the last argument.
  explicit RawHelper(const std::string& spec) {
    // Stdin is a socket, not a pipe, so tests can use send() and shutdown(SHUT_WR) on it. All four
    // descriptors are close-on-exec, and the dup2 actions hand the helper only its own two ends.
    // If it inherited in[0], closing the test's end would not reach it as end of input.
    int in[2], out[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::string program = TARNWICK_HELPER_PROGRAM, flag = "--virtual-display", s = spec;
    // An empty spec puts a null in the third slot, which ends the argument list after the flag.
    char* argv[] = {program.data(), flag.data(), spec.empty() ? nullptr : s.data(), nullptr};
    EXPECT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    // The child's ends are closed here in the parent next. With out[1] still open, readLine()
    // would not see end of file when the helper exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[1]);
    ::close(out[1]);
    input.reset(in[0]);
    output.reset(out[0]);
  }
  ~RawHelper() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  // Reads byte by byte so that anything after the newline stays in the pipe for the next call. End
  // of file, or ten seconds without a byte, returns what has arrived so far, possibly nothing.
  std::string readLine() {
    std::string line;
    char c;
    pollfd fd{output.get(), POLLIN, 0};
    while (::poll(&fd, 1, 10000) == 1 && ::read(output.get(), &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  void send(std::string_view line) { ::send(input.get(), line.data(), line.size(), MSG_NOSIGNAL); }
  // The exit status, or -1 when it is still running after the wait.
  int exitStatus(milliseconds wait) {
    int status = 0;
    const bool ended = testing::waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, wait);
    if (!ended) return -1;
    // The child is reaped and its number may be reused, so the destructor must not signal it.
    pid = -1;
    // A signal is reported the way a shell does it: SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // "ready 42" gives 42. Any line without that prefix, including an empty one after a timeout,
  // gives 0, which the tests take as no display.
  DisplayID readyID() {
    const std::string line = readLine();
    return line.starts_with("ready ") ? static_cast<DisplayID>(std::stoul(line.substr(6))) : 0;
  }
};

UniqueFd connectTo(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return UniqueFd();
  return fd;
}

class VirtualDisplayX11Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new testing::PrivateXServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    displays_ = RandrDisplaySystem::connect(server_->display());
    ASSERT_TRUE(displays_);
    services_ = std::make_unique<DisplayServices>(DisplayServices{
        *displays_, queue_, settings_, [this](std::string_view m) { log_.emplace_back(m); }, TARNWICK_HELPER_PROGRAM});
    builtin_ = displays_->mainDisplay();
  }

  // Runs the coroutine on queue_ while the test thread blocks for up to 30 seconds. The check is
  // an EXPECT because ASSERT needs a function returning void.
  template <typename T>
  T run(asio::awaitable<T> task) {
    auto handle = spawn(queue_, std::move(task));
    EXPECT_TRUE(testing::waitUntil([&] { return handle.isDone(); }, seconds(30)));
    return handle.result();
  }
  std::shared_ptr<VirtualDisplay> create(std::int64_t w, std::int64_t h, std::int64_t scale, std::int64_t rate) {
    return run(VirtualDisplay::create(*services_, w, h, scale, rate, "Test"));
  }
  bool listed(DisplayID id) {
    const auto online = displays_->onlineDisplays();
    return std::find(online.begin(), online.end(), id) != online.end();
  }
  bool goesAway(DisplayID id) {
    return testing::waitUntil([&] { return !listed(id); }, seconds(10));
  }

  static testing::PrivateXServer* server_;
  std::unique_ptr<RandrDisplaySystem> displays_;
  ThreadQueue queue_{"TarnwickHost.main"};
  MemorySettingsStore settings_;
  std::vector<std::string> log_;
  // Declared after the members it is built from, so it is destroyed before them.
  std::unique_ptr<DisplayServices> services_;
  DisplayID builtin_ = 0;
};

testing::PrivateXServer* VirtualDisplayX11Test::server_ = nullptr;

TEST_F(VirtualDisplayX11Test, CreatesReshapesAndRemovesAt60And120Hz) {
  for (std::int64_t rate : {60, 120}) {
    // Width and height are pixels: at scale 2 the mode is still 2420 wide.
    auto display = create(2420, 1668, 2, rate);
    ASSERT_TRUE(display) << rate;
    const DisplayID id = display->displayID;
    EXPECT_TRUE(listed(id));
    auto state = displays_->state(id);
    EXPECT_EQ(state->vendor, virtualDisplayVendor);
    EXPECT_EQ(state->mode->pixelWidth, 2420);
    EXPECT_EQ(state->mode->pixelHeight, 1668);
    EXPECT_NEAR(state->mode->refreshRate, double(rate), 0.01);

    // The display keeps its ID through a reshape, so the same id is queried afterwards. In the
    // second round this also drops the rate from 120 to 60.
    EXPECT_TRUE(run(display->reshape(1920, 1080, 1, 60)));
    EXPECT_EQ(displays_->mode(id)->pixelWidth, 1920);
    EXPECT_EQ(display->refreshRate, 60);

    run(display->remove());
    // Checked without waiting: the display must be gone once remove() completes, while the
    // helper's exit may come later.
    EXPECT_FALSE(listed(id));
    EXPECT_TRUE(testing::waitUntil([&] { return !display->isHelperRunning(); }, seconds(5)));
  }
  EXPECT_EQ(displays_->onlineDisplays(), std::vector<DisplayID>{builtin_});
}

// A helper may linger after the application quits: it holds none of the
// application's descriptors, so a socket without close-on-exec (as Asio
// opens them) is not kept open by it.
TEST_F(VirtualDisplayX11Test, TheHelperInheritsNoDescriptorsButItsPipes) {
  const int inheritable = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(inheritable, 0);
  auto display = create(1280, 800, 1, 60);
  ASSERT_TRUE(display);
  struct stat own {};
  ASSERT_EQ(::fstat(inheritable, &own), 0);
  const std::string socketName = "socket:[" + std::to_string(own.st_ino) + "]";
  std::vector<std::string> held;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(display->helperPID) + "/fd"))
    held.push_back(std::filesystem::read_symlink(entry.path()).string());
  EXPECT_TRUE(std::find(held.begin(), held.end(), socketName) == held.end()) << ::testing::PrintToString(held);
  ::close(inheritable);
  run(display->remove());
}

TEST_F(VirtualDisplayX11Test, WhatIsDrawnOnTheDisplayIsReadBack) {
  auto display = create(1280, 800, 1, 60);
  ASSERT_TRUE(display);
  const auto area = displays_->captureArea(display->displayID);
  ASSERT_TRUE(area);
  EXPECT_EQ(area->rootBounds.width, 1280);
  EXPECT_NEAR(area->refreshRate, 60, 0.01);

  xcb_connection_t* c = xcb_connect(server_->display().c_str(), nullptr);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const xcb_gcontext_t gc = xcb_generate_id(c);
  const uint32_t colour = 0x00FF8000;
  xcb_create_gc(c, gc, root, XCB_GC_FOREGROUND, &colour);
  // Placed relative to the display's corner on the root window, covering x 100 to 299 and y 50 to
  // 149. The probe at (150, 75) is therefore inside and the one at (400, 75) outside.
  const xcb_rectangle_t box{static_cast<int16_t>(area->rootBounds.x + 100),
                            static_cast<int16_t>(area->rootBounds.y + 50), 200, 100};
  // This request is only queued. The first pixel() call waits for a reply, which flushes the
  // queue, and the server handles one client's requests in order, so the box is drawn before it is
  // read.
  xcb_poly_fill_rectangle(c, root, gc, 1, &box);
  const auto pixel = [&](std::int32_t x, std::int32_t y) {
    std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> image(
        xcb_get_image_reply(c,
                            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, static_cast<int16_t>(x),
                                          static_cast<int16_t>(y), 1, 1, ~0u),
                            nullptr),
        &std::free);
    std::uint32_t value = 0;
    if (image) std::memcpy(&value, xcb_get_image_data(image.get()), sizeof value);
    // Drops the top byte, which carries no colour. A failed read gives 0, which does not match the
    // orange.
    return value & 0xFFFFFF;
  };
  EXPECT_EQ(pixel(area->rootBounds.x + 150, area->rootBounds.y + 75), colour);
  EXPECT_NE(pixel(area->rootBounds.x + 400, area->rootBounds.y + 75), colour);
  xcb_disconnect(c);
  run(display->remove());
}

TEST_F(VirtualDisplayX11Test, EndOfInputUndoesMirroringOntoTheDisplay) {
  auto display = create(1600, 900, 1, 60);
  ASSERT_TRUE(display);
  const auto before = *displays_->state(builtin_);
  display->mirror();
  ASSERT_EQ(displays_->mirrorsDisplay(builtin_), display->displayID);
  // No handoff was prepared, so end of input makes the helper end and take its display with it.
  display->closeInput();
  ASSERT_TRUE(goesAway(display->displayID));
  const auto after = *displays_->state(builtin_);
  EXPECT_EQ(after.mirrors, 0u);
  EXPECT_EQ(after.mode, before.mode);
  EXPECT_EQ(after.bounds, before.bounds);
}

TEST_F(VirtualDisplayX11Test, ALingeringHelperIsTakenOverByTheSameUserOnly) {
  auto display = create(1280, 720, 1, 60);
  ASSERT_TRUE(display);
  const DisplayID id = display->displayID;
  // Must come before closeInput(), or the helper would end instead of lingering.
  const auto path = display->prepareHandoff();
  ASSERT_TRUE(path);
  EXPECT_EQ(path->filename(), "vdh-" + std::to_string(display->helperPID) + ".sock");
  display->closeInput();
  ASSERT_TRUE(testing::waitUntil([&] { return std::filesystem::exists(*path); }, seconds(5)));
  EXPECT_TRUE(listed(id));

  // Only root can switch to another user, so other runs skip this part.
  if (::geteuid() == 0) {
    const pid_t stranger = ::fork();
    if (stranger == 0) {
      // The group goes first, since setgid() would be refused once root is given up. The child
      // exits with 2 if it cannot switch, 1 if it connects and 0 if it is refused; _exit() keeps
      // it from running the test program's own cleanup.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      ::_exit(connectTo(*path) ? 1 : 0);
    }
    int status = 0;
    ::waitpid(stranger, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "another user reached the take-over socket";
  }

  UniqueFd adopter = connectTo(*path);
  ASSERT_TRUE(adopter);
  const std::string line = "mode 1920x1080@1@60\n";
  ASSERT_EQ(::send(adopter.get(), line.data(), line.size(), MSG_NOSIGNAL), ssize_t(line.size()));
  char reply[3] = {};
  pollfd fd{adopter.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&fd, 1, 10000), 1);
  ASSERT_EQ(::read(adopter.get(), reply, 3), 3);
  EXPECT_EQ(std::string(reply, 3), "ok\n");
  EXPECT_EQ(displays_->mode(id)->pixelWidth, 1920);
  // The socket's name disappears once someone has taken over, while the adopter's connection stays
  // open.
  EXPECT_FALSE(std::filesystem::exists(*path));

  ::shutdown(adopter.get(), SHUT_WR);  // no linger asked for: the helper ends
  EXPECT_TRUE(goesAway(id));
}

TEST_F(VirtualDisplayX11Test, ALingeringHelperThatNobodyTakesOverExpires) {
  RawHelper helper("1280x720@1@60");
  const DisplayID id = helper.readyID();
  ASSERT_NE(id, 0u);
  helper.send("linger 1\n");
  ::shutdown(helper.input.get(), SHUT_WR);
  // Worked out while the helper is unreaped, because exitStatus() resets pid to -1.
  const auto path = helperSocketPath(helper.pid);
  ASSERT_TRUE(testing::waitUntil([&] { return std::filesystem::exists(path); }, seconds(5)));
  EXPECT_TRUE(listed(id));
  EXPECT_EQ(helper.exitStatus(seconds(10)), 0);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(listed(id));
}

TEST_F(VirtualDisplayX11Test, AHelperEndedBySignalLeavesNoDisplayBehind) {
  RawHelper terminated("1280x720@1@60");
  const DisplayID first = terminated.readyID();
  ASSERT_NE(first, 0u);
  ::kill(terminated.pid, SIGTERM);
  // Exit status 0, not 128 + 15 = 143, shows that the helper caught SIGTERM and ended in an
  // orderly way.
  EXPECT_EQ(terminated.exitStatus(seconds(10)), 0);
  EXPECT_FALSE(listed(first));

  // Killed outright it can do nothing; the application takes the display back.
  auto display = create(1280, 720, 1, 60);
  ASSERT_TRUE(display);
  ::kill(display->helperPID, SIGKILL);
  EXPECT_TRUE(testing::waitUntil([&] { return !display->isHelperRunning(); }, seconds(5)));
  // The display outlives its killed helper until remove() is called.
  EXPECT_TRUE(listed(display->displayID));
  run(display->remove());
  EXPECT_FALSE(listed(display->displayID));

  RawHelper killed("1280x720@1@60");
  const DisplayID left = killed.readyID();
  ASSERT_NE(left, 0u);
  ::kill(killed.pid, SIGKILL);
  EXPECT_EQ(killed.exitStatus(seconds(10)), 128 + SIGKILL);
  EXPECT_TRUE(listed(left));
  // No VirtualDisplay object stands for this one, so the sweep for stale displays has to find it,
  // and it reports exactly one removed.
  EXPECT_EQ(displays_->removeStaleVirtualDisplays(), 1);
  EXPECT_FALSE(listed(left));
}

TEST_F(VirtualDisplayX11Test, AHelperThatCannotMakeItsDisplaySaysFailed) {
  // The size has no height, so the helper answers "failed" instead of a "ready" line and exits
  // with 1.
  RawHelper helper("1920@1@60");
  EXPECT_EQ(helper.readLine(), "failed");
  EXPECT_EQ(helper.exitStatus(seconds(10)), 1);

  RawHelper notAHelper("");  // the program goes on as itself (the test program says how to use it)
  EXPECT_EQ(notAHelper.readLine(), "");
  EXPECT_EQ(notAHelper.exitStatus(seconds(10)), 2);
}

}  // namespace
}  // namespace tarnwick
