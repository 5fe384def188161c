#pragma once
// One capture stream of a GNOME monitor: a RecordMonitor screen cast with
// the cursor as metadata, its PipeWire buffers read in place and converted
// to NV12 into a pooled picture on the stream's thread. A buffer whose damage
// metadata lists no change is skipped; at most one frame goes out a frame
// interval. While every pooled picture is held downstream, or before the
// interval has passed, the newest buffer is kept and tried again shortly
// (a newer one replaces it), so the last change is never lost and never
// queued behind older ones.
//
// A virtual monitor that shows another monitor by capture (MutterMirrors)
// is read from that monitor, scaled to fit the configured size with black
// bars. The stream follows the record: when it changes, a thread of the
// stream opens the screen cast of the monitor to read now, and the pictures
// go on at the same size. mutter ends a monitor's stream whenever its
// monitors are rearranged; the same thread then opens it again, and the
// capture stops only when the display is no longer there.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "Platform/Capture/Linux/Nv12FrameConverter.h"
#include "Platform/Capture/ScreenCapture.h"

namespace tarnwick {

class MutterCursorState;
class MutterMirrors;
class MutterScreenCast;
class PipeWireVideoStream;
struct PipeWireVideoFrame;

class GnomeCaptureStream final : public CaptureStream {
 public:
  // Throws Failure<CaptureError>.
  GnomeCaptureStream(std::shared_ptr<MutterCursorState> cursor, std::shared_ptr<MutterMirrors> mirrors,
                     const CaptureDisplay& display, const CaptureConfiguration& configuration, SerialQueue& outputQueue,
                     ScreenCaptureSystem::OutputHandler output, ScreenCaptureSystem::StopHandler stopped);
  ~GnomeCaptureStream() override;

  void startCapture() override;
  void stopCapture() override;

 private:
  // The monitor read for the display: its own, or the one it shows.
  struct Source {
    std::string connector;
    std::int32_t originX = 0;  // the monitor's place in global coordinates
    std::int32_t originY = 0;
    std::int32_t pixelWidth = 0;
    std::int32_t pixelHeight = 0;
    Nv12FrameConverter::Area area;  // where its picture goes
    friend bool operator==(const Source&, const Source&) = default;
  };
  enum class Disposition { done, hold };
  // The source to read now; none when GNOME shows neither.
  std::optional<Source> currentSource() const;
  // Opens the source's screen cast and stream (with streamMutex_ held);
  // the reason when it fails.
  std::optional<std::string> open(const Source& source);
  bool ownMonitorOnline() const;
  void follow();                                         // the follower thread
  Disposition receive(const PipeWireVideoFrame& frame);  // on the stream's thread
  void noteCursor(const PipeWireVideoFrame& frame);

  std::shared_ptr<MutterCursorState> cursor_;
  std::shared_ptr<MutterMirrors> mirrors_;
  CaptureDisplay display_;
  CaptureConfiguration configuration_;
  std::shared_ptr<QueueAnchor> outputQueue_;
  ScreenCaptureSystem::OutputHandler output_;
  ScreenCaptureSystem::StopHandler stopped_;
  Duration interval_{};
  std::string connector_;  // the display's own monitor
  std::unique_ptr<Nv12FrameConverter> converter_;
  // Set while no stream runs (streamMutex_ held), read by the stream's thread.
  Source source_;

  // The stream's thread only, from start to stop:
  bool dirty_ = true;  // a change not yet delivered; the first frame shows the display
  TimePoint next_{};

  std::shared_ptr<std::atomic<bool>> delivering_;  // false once stopped: posted frames are dropped
  std::mutex streamMutex_;                         // the screen cast and stream
  std::unique_ptr<MutterScreenCast> cast_;         // guarded by streamMutex_
  std::unique_ptr<PipeWireVideoStream> stream_;    // guarded by streamMutex_
  bool started_ = false;

  // The follower: woken when the mirror record changes, mutter ends the
  // stream or capture stops.
  struct Follow {
    std::mutex mutex;
    std::condition_variable changed;
    bool pending = false;                // guarded by mutex
    std::optional<std::string> ended{};  // why mutter ended the stream; guarded by mutex
    bool stopping = false;               // guarded by mutex
  };
  std::shared_ptr<Follow> follow_ = std::make_shared<Follow>();
  int watch_ = 0;
  std::thread follower_;
};

}  // namespace tarnwick
