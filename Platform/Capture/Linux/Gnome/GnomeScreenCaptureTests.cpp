// GNOME screen capture against a private headless mutter: a Wayland window
// in known colours on a virtual display, read through a screen cast of its
// monitor; unchanged screens send nothing; held pictures hold the stream
// back; the cursor metadata follows the pointer.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "Base/Error.h"
#include "Base/Testing/CapturingLogSink.h"
#include "Base/ThreadQueue.h"
#include "Platform/Capture/Linux/Gnome/GnomeScreenCapture.h"
#include "Platform/Cursor/Linux/Gnome/GnomeCursorSource.h"
#include "Platform/Display/Linux/Gnome/GnomeDisplaySystem.h"
#include "Platform/Display/Linux/Gnome/GnomeVirtualDisplay.h"
#include "Platform/Display/MirrorFit.h"
#include "Platform/Mutter/Linux/MutterCursorState.h"
#include "Platform/Mutter/Linux/MutterMirrors.h"
#include "Platform/Mutter/Linux/MutterScreenCast.h"
#include "tests/Support/PrivateMutter.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::PrivateMutter;

constexpr std::int32_t displayWidth = 2420;
constexpr std::int32_t displayHeight = 1668;

struct Rgb {
  int r, g, b;
};

// The colour of an NV12 (BT.601 video range) picture at (x, y).
Rgb colourAt(const ImageBuffer& nv12, std::size_t x, std::size_t y) {
  const ImagePlane luma = nv12.plane(0);
  const ImagePlane chroma = nv12.plane(1);
  const double c = 1.164 * (luma.data[y * luma.bytesPerRow + x] - 16);
  const std::uint8_t* uv = chroma.data + (y / 2) * chroma.bytesPerRow + (x / 2) * 2;
  const double u = uv[0] - 128;
  const double v = uv[1] - 128;
  const auto clamp = [](double value) { return std::clamp(static_cast<int>(value + 0.5), 0, 255); };
  return {clamp(c + 1.596 * v), clamp(c - 0.392 * u - 0.813 * v), clamp(c + 2.017 * u)};
}

bool near(const Rgb& a, const Rgb& b) {
  return std::abs(a.r - b.r) < 24 && std::abs(a.g - b.g) < 24 && std::abs(a.b - b.b) < 24;
}

// Quadrant colours of the test window after `turns` turns (top left, top
// right, bottom right, bottom left) within `area` of the picture (a mirrored
// display fitted in), with black outside it.
bool showsWindowIn(const ImageBuffer& picture, const MirrorFit& area, int turns) {
  const Rgb colours[] = {{255, 0, 0}, {0, 255, 0}, {255, 255, 255}, {0, 0, 255}};
  const std::size_t x = area.x, y = area.y, w = area.width, h = area.height;
  const std::pair<std::size_t, std::size_t> centres[] = {
      {x + w / 4, y + h / 4}, {x + 3 * w / 4, y + h / 4}, {x + 3 * w / 4, y + 3 * h / 4}, {x + w / 4, y + 3 * h / 4}};
  for (int q = 0; q < 4; ++q)
    if (!near(colourAt(picture, centres[q].first, centres[q].second), colours[(q + 4 - turns % 4) % 4])) return false;
  const Rgb black{0, 0, 0};
  if (area.y > 0 && (!near(colourAt(picture, w / 2, y / 2), black) ||
                     !near(colourAt(picture, w / 2, picture.height() - 1 - y / 2), black)))
    return false;
  if (area.x > 0 && (!near(colourAt(picture, x / 2, h / 2), black) ||
                     !near(colourAt(picture, picture.width() - 1 - x / 2, h / 2), black)))
    return false;
  return true;
}

// The same over the whole picture.
bool showsWindow(const ImageBuffer& picture, int turns) {
  return showsWindowIn(picture, {0, 0, std::int32_t(picture.width()), std::int32_t(picture.height())}, turns);
}

class Frames {
 public:
  // `keeps`: every picture is kept until release(), as an encoder that fell behind.
  explicit Frames(bool keeps = false) : keeps_(keeps) {}
  void operator()(const CapturedFrame& frame) {
    std::lock_guard guard(mutex_);
    if (frame.status != CaptureFrameStatus::complete) return;
    last_ = frame.image;
    ++count_;
    if (keeps_) kept_.push_back(frame.image);
    arrived_.notify_all();
  }
  // Waits until the newest frame satisfies `holds`.
  bool waitFor(const std::function<bool(const ImageBuffer&)>& holds, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return last_ && holds(*last_); });
  }
  int count() {
    std::lock_guard guard(mutex_);
    return count_;
  }
  void release() {
    std::lock_guard guard(mutex_);
    kept_.clear();
    last_.reset();
  }

 private:
  bool keeps_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::optional<ImageBuffer> last_;
  std::deque<ImageBuffer> kept_;
  int count_ = 0;
};

class GnomeScreenCaptureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    mutter_ = new PrivateMutter(1920, 1080);
    turns_ = 0;
    // A window on the main display too, for mirroring; mutter places a new
    // window on the monitor that has the pointer, so it comes first.
    mainWindow_ = new ChildProcess({TARNWICK_WAYLAND_COLOUR_WINDOW, "Meta-0"}, true);
    ASSERT_EQ(mainWindow_->readLine(20s).rfind("shown", 0), 0u);
    static CapturingLogSink displayLog;
    display_ = GnomeVirtualDisplay::make(displayLog, displayWidth, displayHeight, 60).release();
    ASSERT_NE(display_, nullptr);
    window_ = new ChildProcess({TARNWICK_WAYLAND_COLOUR_WINDOW, display_->connector()}, true);
    ASSERT_EQ(window_->readLine(20s).rfind("shown", 0), 0u);
  }
  static void TearDownTestSuite() {
    delete window_;
    delete mainWindow_;
    delete display_;
    delete mutter_;
  }

  CaptureDisplay virtualDisplay() {
    for (const auto& d : capture_.shareableDisplays())
      if (d.displayID == display_->displayID()) return d;
    ADD_FAILURE() << "the virtual display is not shareable";
    return {};
  }

  CaptureConfiguration configuration(std::int32_t width = displayWidth, std::int32_t height = displayHeight) {
    CaptureConfiguration c;
    c.width = width;
    c.height = height;
    c.minimumFrameInterval = {1, 60};
    c.queueDepth = 4;
    return c;
  }

  // Waits for a picture that `holds`. mutter sends a monitor's picture when
  // it paints it; one painted while the stream was still being set up, or
  // while its buffers were all held, reaches no one, and a still screen is
  // not painted again. So every two seconds without it the window (`pid`)
  // draws itself again, unchanged.
  static bool waitForPicture(Frames& frames, const std::function<bool(const ImageBuffer&)>& holds, pid_t pid) {
    for (int nudge = 0; nudge < 8; ++nudge) {
      if (frames.waitFor(holds, 2s)) return true;
      ::kill(pid, SIGUSR2);
    }
    return frames.waitFor(holds, 2s);
  }
  bool waitForWindowPicture(Frames& frames, const std::function<bool(const ImageBuffer&)>& holds) {
    return waitForPicture(frames, holds, window_->pid());
  }

  void turnWindow() {
    // Queued, so turns asked while the window is not scheduled all count.
    ::kill(window_->pid(), SIGRTMIN);
    ++turns_;
  }

  static PrivateMutter* mutter_;
  static GnomeVirtualDisplay* display_;
  static ChildProcess* window_;
  static ChildProcess* mainWindow_;
  static int turns_;
  CapturingLogSink log_;
  std::shared_ptr<MutterCursorState> cursor_ = std::make_shared<MutterCursorState>();
  GnomeScreenCapture capture_{cursor_};
  ThreadQueue output_{"test.capture"};
};

PrivateMutter* GnomeScreenCaptureTest::mutter_ = nullptr;
GnomeVirtualDisplay* GnomeScreenCaptureTest::display_ = nullptr;
ChildProcess* GnomeScreenCaptureTest::window_ = nullptr;
ChildProcess* GnomeScreenCaptureTest::mainWindow_ = nullptr;
int GnomeScreenCaptureTest::turns_ = 0;

TEST_F(GnomeScreenCaptureTest, TheMonitorsAreShareableWithTheirPlaces) {
  const auto displays = capture_.shareableDisplays();
  ASSERT_EQ(displays.size(), 2u);
  const CaptureDisplay d = virtualDisplay();
  EXPECT_EQ(d.x, 1920);
  EXPECT_EQ(d.y, 0);
  EXPECT_EQ(d.width, displayWidth);
  EXPECT_EQ(d.height, displayHeight);
  EXPECT_FALSE(d.isMain);
}

TEST_F(GnomeScreenCaptureTest, TheWindowAppearsInItsColoursAndAChangeFollows) {
  Frames frames;
  auto stream = capture_.makeStream(virtualDisplay(), configuration(), output_, std::ref(frames), nullptr);
  stream->startCapture();
  const int turns = turns_;
  EXPECT_TRUE(waitForWindowPicture(frames, [&](const ImageBuffer& p) { return showsWindow(p, turns); }));
  turnWindow();
  EXPECT_TRUE(waitForWindowPicture(frames, [&](const ImageBuffer& p) { return showsWindow(p, turns + 1); }));
  stream->stopCapture();
}

TEST_F(GnomeScreenCaptureTest, PicturesAreScaledToTheConfiguredSize) {
  Frames frames;
  auto stream = capture_.makeStream(virtualDisplay(), configuration(1210, 834), output_, std::ref(frames), nullptr);
  stream->startCapture();
  const int turns = turns_;
  EXPECT_TRUE(waitForWindowPicture(
      frames, [&](const ImageBuffer& p) { return p.width() == 1210 && p.height() == 834 && showsWindow(p, turns); }));
}

TEST_F(GnomeScreenCaptureTest, AnUnchangedScreenSendsNoFrames) {
  Frames frames;
  auto stream = capture_.makeStream(virtualDisplay(), configuration(), output_, std::ref(frames), nullptr);
  stream->startCapture();
  const int turns = turns_;
  ASSERT_TRUE(waitForWindowPicture(frames, [&](const ImageBuffer& p) { return showsWindow(p, turns); }));
  std::this_thread::sleep_for(300ms);
  const int settled = frames.count();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(frames.count(), settled);
}

TEST_F(GnomeScreenCaptureTest, HeldPicturesHoldTheStreamBackAndTheLastChangeComesAfter) {
  Frames frames(true);
  CaptureConfiguration c = configuration();
  c.queueDepth = 2;
  auto stream = capture_.makeStream(virtualDisplay(), c, output_, std::ref(frames), nullptr);
  stream->startCapture();
  ASSERT_TRUE(waitForWindowPicture(frames, [](const ImageBuffer&) { return true; }));
  // Changes until both pictures are out; then nothing more is delivered.
  for (int i = 0; i < 6; ++i) {
    turnWindow();
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(frames.count(), 2);
  frames.release();
  const int turns = turns_;
  // The newest change comes once pictures are free again. mutter may also
  // have dropped the last paint while the stream held its buffers (it paints
  // into a free buffer or not at all); then the window draws itself again.
  EXPECT_TRUE(waitForWindowPicture(frames, [&](const ImageBuffer& p) { return showsWindow(p, turns); }));
  EXPECT_GE(frames.count(), 3);
}

TEST_F(GnomeScreenCaptureTest, TheCursorFollowsThePointer) {
  Frames frames;
  auto stream = capture_.makeStream(virtualDisplay(), configuration(), output_, std::ref(frames), nullptr);
  stream->startCapture();
  // Another remote-desktop session moves the pointer within the monitor.
  std::string error;
  MutterScreenCast::Source source;
  source.monitorConnectors = {display_->connector()};
  auto mover = MutterScreenCast::open(source, error);
  ASSERT_TRUE(mover) << error;
  GnomeCursorSource cursor(cursor_);
  for (const auto& place : {std::pair{100.0, 200.0}, std::pair{1500.0, 900.0}}) {
    const double x = place.first, y = place.second;
    ASSERT_TRUE(mover->bus().call(
        "org.gnome.Mutter.RemoteDesktop", mover->remoteDesktopSession().c_str(),
        "org.gnome.Mutter.RemoteDesktop.Session", "NotifyPointerMotionAbsolute",
        [&](sd_bus_message* m) { return sd_bus_message_append(m, "sdd", mover->streamPath().c_str(), x, y); }, nullptr,
        &error))
        << error;
    EXPECT_TRUE(testing::waitUntil(
        [&] {
          auto at = cursor.pointerLocation();
          return at && at->x == 1920 + x && at->y == y;
        },
        5s));
  }
  // The picture comes in its own metadata, not always with the position.
  EXPECT_TRUE(testing::waitUntil([&] { return bool(cursor.currentCursor()); }, 5s));
}

// Mirroring the main display onto the virtual display of another size: the
// stream goes on at the virtual display's size and shows the main display
// fitted in (2420 × 1360 at row 154, black above and below); when mirroring
// ends it shows the virtual display again. (Before any test adds a monitor:
// mutter may move full-screen windows when monitors come and go.)
TEST_F(GnomeScreenCaptureTest, AMirrorOfAnotherSizeShowsTheMainDisplayFittedInUntilItEnds) {
  auto mirrors = std::make_shared<MutterMirrors>();
  GnomeDisplaySystem displays(log_, mirrors);
  GnomeScreenCapture capture(cursor_, nullptr, mirrors);
  const DisplayID main = displays.mainDisplay();
  ChildProcess& mainWindow = *mainWindow_;
  // The main window shows other colours than the virtual display's.
  int mainTurns = 0;
  while (mainTurns % 4 == turns_ % 4) {
    ::kill(mainWindow.pid(), SIGRTMIN);
    ++mainTurns;
  }
  Frames frames;
  std::atomic<int> stops = 0;
  auto stream =
      capture.makeStream(virtualDisplay(), configuration(), output_, std::ref(frames), [&](const CaptureError& e) {
        ++stops;
        ADD_FAILURE() << e.description();
      });
  stream->startCapture();
  const int turns = turns_;
  ASSERT_TRUE(waitForWindowPicture(frames, [&](const ImageBuffer& p) { return showsWindow(p, turns); }));

  auto mirror = displays.beginConfiguration();
  ASSERT_TRUE(mirror);
  mirror->configureMirror(main, display_->displayID());
  ASSERT_EQ(mirror->complete(), 0) << ::testing::PrintToString(log_.messages());
  const MirrorFit fitted = MirrorFit::of(1920, 1080, displayWidth, displayHeight);
  ASSERT_EQ(fitted, (MirrorFit{0, 154, 2420, 1360}));
  const auto showsMain = [&](const ImageBuffer& p) {
    return p.width() == std::size_t(displayWidth) && p.height() == std::size_t(displayHeight) &&
           showsWindowIn(p, fitted, mainTurns);
  };
  EXPECT_TRUE(waitForPicture(frames, showsMain, mainWindow.pid()));
  ::kill(mainWindow.pid(), SIGRTMIN);
  ++mainTurns;
  EXPECT_TRUE(waitForPicture(frames, showsMain, mainWindow.pid()));

  auto end = displays.beginConfiguration();
  ASSERT_TRUE(end);
  end->configureMirror(main, 0);
  ASSERT_EQ(end->complete(), 0);
  const auto showsOwn = [&](const ImageBuffer& p) { return showsWindow(p, turns); };
  EXPECT_TRUE(waitForWindowPicture(frames, showsOwn));
  EXPECT_EQ(virtualDisplay().x, 1920);
  stream->stopCapture();
}

// mutter ends a monitor's stream when it rearranges its monitors; the
// capture goes on with a new one, whose first picture shows the monitor
// again. (mutter also takes full-screen windows off a monitor that moves, so
// this comes after the tests that look for the window.)
TEST_F(GnomeScreenCaptureTest, CaptureGoesOnWhenTheDisplaysAreRearranged) {
  GnomeDisplaySystem displays(log_);
  std::atomic<int> stops = 0;
  Frames frames;
  auto stream = capture_.makeStream(virtualDisplay(), configuration(), output_, std::ref(frames),
                                    [&](const CaptureError&) { ++stops; });
  stream->startCapture();
  ASSERT_TRUE(waitForWindowPicture(frames, [&](const ImageBuffer&) { return true; }));
  for (const std::int32_t x : {-displayWidth, 1920}) {
    const int before = frames.count();
    auto move = displays.beginConfiguration();
    move->configureOrigin(display_->displayID(), x, 0);
    ASSERT_EQ(move->complete(), 0);
    ASSERT_EQ(virtualDisplay().x, x < 0 ? 0 : 1920);
    // The stream opened again needs a paint of its own, as a new one does.
    bool more = false;
    for (int nudge = 0; nudge < 8 && !more; ++nudge) {
      more = testing::waitUntil([&] { return frames.count() > before; }, 2s);
      if (!more) ::kill(window_->pid(), SIGUSR2);
    }
    EXPECT_TRUE(more);
  }
  EXPECT_EQ(stops, 0);
  stream->stopCapture();
}

TEST_F(GnomeScreenCaptureTest, TheStreamStopsWhenItsDisplayGoes) {
  auto display = GnomeVirtualDisplay::make(log_, 640, 480, 60);
  ASSERT_TRUE(display);
  CaptureDisplay shown;
  for (const auto& d : capture_.shareableDisplays())
    if (d.displayID == display->displayID()) shown = d;
  ASSERT_EQ(shown.width, 640);
  std::atomic<int> stops = 0;
  Frames frames;
  auto stream = capture_.makeStream(shown, configuration(640, 480), output_, std::ref(frames),
                                    [&](const CaptureError&) { ++stops; });
  stream->startCapture();
  ASSERT_TRUE(frames.waitFor([](const ImageBuffer&) { return true; }, 15s));
  display.reset();
  EXPECT_TRUE(testing::waitUntil([&] { return stops == 1; }, 15s));
  stream->stopCapture();
  EXPECT_EQ(stops, 1);
}

TEST_F(GnomeScreenCaptureTest, AnUnknownDisplayCannotBeCaptured) {
  CaptureDisplay unknown;
  unknown.displayID = 7;
  unknown.width = 100;
  unknown.height = 100;
  EXPECT_THROW(capture_.makeStream(
                   unknown, configuration(100, 100), output_, [](const CapturedFrame&) {}, nullptr),
               Failure<CaptureError>);
}

}  // namespace
}  // namespace tarnwick
