#pragma once
// The peer the host is measured against: FFmpeg's X11 grab of the same
// region into libx264 (ultrafast, zerolatency, the same threads and bit
// rate, yuv420p, frames passed through so that none is repeated), sent as
// MPEG-TS over loopback to this process. Each frame's presentation time is
// the wall-clock time x11grab stamped it with before reading it, so its
// arrival here gives capture-to-packet latency (plus loopback's transfer).

#include <cstdint>
#include <string>
#include <vector>

#include "bench/ScreenPipeline/ScreenPipeline.h"

namespace tarnwick::bench {

struct PeerResult {
  bool ran = false;
  double seconds = 0;
  std::int64_t frames = 0;
  double cpuMillisecondsPerFrame = 0;  // the ffmpeg process's user + system time
  double bytesPerFrame = 0;
  double peakMegabytes = 0;
  std::vector<double> latencyMilliseconds;  // grab to arrival, per frame
  std::string repeated;                     // FFmpeg's "dup=" count, when it printed one
  double fps() const { return seconds > 0 ? double(frames) / seconds : 0; }
};

// Grabs at `grabRate` frames a second (a high rate finds FFmpeg's top
// rate), measures for `seconds` after `warmUp`; ffmpegGrabCommand's bit
// rate and threads.
PeerResult runFfmpegPeer(const Region& region, int grabRate, double warmUp, double seconds);

}  // namespace tarnwick::bench
