/*
 * Lets a test run a streaming session without capture, encoder or desktop. The session asks the
 * fake maker for a streamer; the maker notes the request, keeps the packet handler and the
 * queued-bytes reading, and returns a streamer the test can drive by calling those handlers
 * itself. Displays, input and desktop mostly write each call down as a count or a short text to
 * compare. FakeSession holds one of each and builds the real SessionServices over them, so
 * whatever the session does ends up in these members.
 */
#pragma once
// Doubles of what a streaming session drives: a scripted screen streamer
// and its maker, the desktop's displays, an input injector, the desktop's
// monitor and receiving, each recording what is done to it; and one set of
// them with the session services built on top. Main-queue objects except
// where a lock is noted.

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "HostCore/FileReceiver.h"
#include "Platform/Desktop/Fake/RecordingPowerManagement.h"
#include "Platform/Settings/Fake/MemorySettingsStore.h"
#include "TarnwickHost/Control/SessionServices.h"
#include "TarnwickHost/Testing/FakeServices.h"

namespace tarnwick::testing {

class FakeScreenStreamer final : public control::StreamControl {
 public:
  std::int64_t width() const override { return width_; }
  std::int64_t height() const override { return height_; }
  std::uint32_t displayID() const override { return displayID_; }
  std::int64_t frameRate() const override { return frameRate_; }
  std::int64_t maximumBitRate() const override { return 40'000'000; }
  void requestKeyframe() override { ++keyframeRequests; }
  void setBitRate(std::int64_t bitRate) override { encoderRates.push_back(bitRate); }
  // Hands the counts over once: after setRecentCounts the next call gets them, and the one after
  // that gets an empty RecentCounts.
  RecentCounts takeRecentCounts() override {
    std::lock_guard guard(mutex_);
    return std::exchange(counts_, RecentCounts{});
  }
  void channelHasRoom() override { ++roomSignals; }
  // Only stored; a test calls onStop itself to play a capture that failed.
  void setOnCaptureFailure(StopHandler handler) override { onStop = std::move(handler); }
  void start() override {
    // Counted before the error is thrown, so a failed start shows in starts as well.
    ++starts;
    if (startError) std::rethrow_exception(startError);
  }
  asio::awaitable<void> stop() override {
    ++stops;
    co_return;
  }
  // What the next takeRecentCounts answers.
  void setRecentCounts(RecentCounts counts) {
    std::lock_guard guard(mutex_);
    counts_ = counts;
  }

  // Width and height stay zero until FakeScreenStreaming::make fills them in; a streamer built by
  // hand needs them set.
  std::int64_t width_ = 0, height_ = 0, frameRate_ = 60;
  std::uint32_t displayID_ = 1;
  control::StreamMaking::PacketHandler onPacket;
  StopHandler onStop;
  std::exception_ptr startError;
  std::vector<std::int64_t> encoderRates;
  // Atomic, so that requests from another thread are counted without taking mutex_.
  std::atomic<int> keyframeRequests = 0;
  std::atomic<int> roomSignals = 0;
  int starts = 0;
  int stops = 0;

 private:
  std::mutex mutex_;
  RecentCounts counts_;
};

class FakeScreenStreaming final : public control::StreamMaking {
 public:
  // Field order matters, because make fills this by position: the frame rate comes before the
  // codec here, but after it in the parameters of make.
  struct Request {
    std::optional<std::uint32_t> displayID;
    std::int64_t width = 0, height = 0, frameRate = 0;
    VideoCodec codec = VideoCodec::h264;
  };
  asio::awaitable<std::shared_ptr<control::StreamControl>> make(std::optional<std::uint32_t> displayID,
                                                                std::int64_t width, std::int64_t height,
                                                                VideoCodec codec, std::int64_t frameRate,
                                                                std::function<std::int64_t()> queuedBytes,
                                                                PacketHandler onPacket) override {
    // Noted before makeError is looked at, so a test also sees the requests that failed.
    requests.push_back({displayID, width, height, frameRate, codec});
    // Thrown inside the coroutine, so the caller meets it where it awaits the result, not where it
    // calls make.
    if (makeError) std::rethrow_exception(makeError);
    // Each successful make replaces the member. A test that needs the earlier streamer has to keep
    // its own pointer.
    streamer = std::make_shared<FakeScreenStreamer>();
    // A size of zero or less stands for the display's own: 0 by 0 gives 1920 by 1080. Each side is
    // decided alone, so 1280 by 0 gives 1280 by 1080.
    streamer->width_ = width > 0 ? width : 1920;
    streamer->height_ = height > 0 ? height : 1080;
    streamer->frameRate_ = frameRate;
    streamer->displayID_ = displayID.value_or(1);
    streamer->onPacket = std::move(onPacket);
    // The parameter hides the member of the same name, hence this->. A test calls the member to
    // see what the session reports as queued.
    this->queuedBytes = std::move(queuedBytes);
    co_return streamer;
  }
  // Measures nothing; cachedEncoderCapacity answers only what the test put in capacity.
  void probeEncoderCapacity() override {}
  std::optional<double> cachedEncoderCapacity() override { return capacity; }
  VideoCodec preferredCodec(bool clientSupportsHEVC) override {
    return clientSupportsHEVC && hevcAllowed ? VideoCodec::hevc : VideoCodec::h264;
  }
  bool screenIsLocked() override { return false; }

  std::optional<double> capacity;
  bool hevcAllowed = true;
  std::exception_ptr makeError;
  std::vector<Request> requests;
  std::shared_ptr<FakeScreenStreamer> streamer;
  std::function<std::int64_t()> queuedBytes;
};

class FakeDisplays final : public control::Displays {
 public:
  asio::awaitable<std::shared_ptr<control::SessionDisplay>> create(std::int64_t, std::int64_t, std::int64_t,
                                                                   std::int64_t rate, std::string name) override {
    // The name is recorded even when the creation is about to be refused.
    names.push_back(name);
    if (!creates) co_return nullptr;
    created = std::make_shared<FakeVirtualDisplay>(nextID, rate);
    // The new display joins the online list under the id it was just given. The first one makes
    // the list 1, 20 and the next one gets 21. Removing a display does not take it off this list.
    online.push_back(nextID++);
    co_return created;
  }
  bool lidIsClosed() override { return lidClosed; }
  std::vector<std::uint32_t> onlineDisplays() override { return online; }
  bool makeMain(std::uint32_t) override { return true; }
  std::optional<std::uint32_t> savedMainDisplay() override { return std::nullopt; }
  std::string displaySummary() override { return "main 1"; }
  // Counts once awaited; nothing is restored.
  asio::awaitable<void> restoreAtStartup() override {
    ++startupRestores;
    co_return;
  }

  bool creates = true;
  bool lidClosed = false;
  std::uint32_t nextID = 20;
  std::vector<std::uint32_t> online{1};
  std::vector<std::string> names;
  int startupRestores = 0;
  std::shared_ptr<FakeVirtualDisplay> created;
};

class FakeInputInjector final : public control::InputControl {
 public:
  void setTarget(std::uint32_t displayID, std::int64_t pixelWidth) override { target = {displayID, pixelWidth}; }
  asio::awaitable<void> revealMenuBar(std::int64_t, std::int64_t, PointerButtons) override {
    calls.push_back("reveal");
    co_return;
  }
  void pointer(std::int64_t x, std::int64_t y, PointerButtons) override {
    // A move to 10, 20 is written as "pointer 10,20"; the buttons are left out.
    calls.push_back("pointer " + std::to_string(x) + "," + std::to_string(y));
  }
  void scroll(std::int64_t, std::int64_t, double dx, double, ScrollPhase) override {
    // Only the horizontal distance is written, cut towards zero: 2.9 gives "scroll 2" and -0.5
    // gives "scroll 0". A purely vertical scroll also reads "scroll 0".
    calls.push_back("scroll " + std::to_string(static_cast<int>(dx)));
  }
  void magnify(std::int64_t, std::int64_t, float, ScrollPhase) override { calls.push_back("magnify"); }
  void key(std::uint32_t keysym, bool isDown) override {
    // Pressing keysym 65 is written as "key 65 down", letting it go as "key 65 up".
    calls.push_back("key " + std::to_string(keysym) + (isDown ? " down" : " up"));
  }
  void releaseAll() override { calls.push_back("releaseAll"); }

  std::pair<std::uint32_t, std::int64_t> target{0, 0};
  std::vector<std::string> calls;
};

class FakeDesktopMonitor final : public control::DesktopWatch {
 public:
  void stop() override { ++stops; }
  int stops = 0;
};

class FakeSessionDesktop final : public control::SessionDesktop {
 public:
  std::shared_ptr<control::DesktopWatch> startMonitor(std::shared_ptr<MessageChannel>, std::uint32_t, std::int64_t,
                                                      bool clipboard, bool images) override {
    // Keeps the flags of the latest start only; the value stays empty until a monitor is first
    // started, which tells "not started" from "started with both off".
    monitorFlags = {clipboard, images};
    monitor = std::make_shared<FakeDesktopMonitor>();
    return monitor;
  }
  void writeClipboardText(const std::string& text, control::DesktopWatch* m) override {
    // The suffix shows whether the writer passed its monitor along, so a test can tell both cases
    // apart by the text alone.
    writes.push_back("text " + text + (m ? " (monitor)" : ""));
  }
  void writeClipboardImage(std::string_view type, const std::vector<std::uint8_t>& bytes,
                           control::DesktopWatch*) override {
    // Only the size of the picture is kept: four bytes of type "png" give "image png 4".
    writes.push_back("image " + std::string(type) + " " + std::to_string(bytes.size()));
  }
  void receiveFileChunk(bool allowed, const FileChunk& chunk, FileReceiver&, MessageChannel&,
                        const std::string&) override {
    std::lock_guard guard(mutex);
    // A refused chunk is listed too, as in "a.txt (refused)". There is one entry per chunk, so a
    // file sent in three chunks appears three times.
    fileChunks.push_back(chunk.name + (allowed ? "" : " (refused)"));
  }

  std::optional<std::pair<bool, bool>> monitorFlags;
  std::shared_ptr<FakeDesktopMonitor> monitor;
  std::vector<std::string> writes;
  std::mutex mutex;  // guards fileChunks (the files queue writes it)
  std::vector<std::string> fileChunks;
};

// Everything a session needs, as doubles, with the services over them.
struct FakeSession {
  // The doubles stand above services because it is built from them: they are constructed first and
  // destroyed last.
  FakeScreenStreaming streaming;
  FakeDisplays displays;
  FakeCameraFeed cameraFeed;
  FakeMacAudio macAudio;
  FakeSessionDesktop desktop;
  RecordingPowerManagement power;
  MemorySettingsStore settings;
  // Read through a lambda at each query, so a test can change the permission in the middle of a
  // session.
  bool accessibility = true;
  bool audioDevices = true;
  // The lambdas hold this and the services refer to the members above, so a FakeSession has to
  // stay where it was built; a copy's services would still point at the first one.
  SessionServices services{streaming,
                           displays,
                           cameraFeed,
                           macAudio,
                           desktop,
                           power,
                           settings,
                           [this] { return accessibility; },
                           [this] { return audioDevices; },
                           [] { return std::optional<std::string>("Studio"); }};
};

}  // namespace tarnwick::testing
