#pragma once
// Shared pieces of the screen pipeline benchmark: the scrolling text shown
// on the display, the client's decoder, CPU and memory readings, and the
// roles the program runs in (the coordinator starts itself again as the
// host, so each side's CPU and memory are its process's own).

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace tarnwick::bench {

inline constexpr int displayWidth = 2420;
inline constexpr int displayHeight = 1668;
inline constexpr int frameRate = 120;
inline constexpr std::int64_t bitRate = 60'000'000;
inline constexpr int encoderThreads = 4;
inline constexpr int rowsPerFrame = 6;

struct Region {
  std::string display;  // ":N"
  int x = 0;
  int y = 0;
  int width = displayWidth;
  int height = displayHeight;
};

// Shows text scrolling by rowsPerFrame rows a frame, at frameRate, in an
// override-redirect window over the region, until stopped.
class ScrollingText {
 public:
  explicit ScrollingText(const Region& region);
  ~ScrollingText();
  void stop();

 private:
  struct State;
  State* state_;
};

// The client's decoder: H.264 with slice threads and low delay, as the
// device's decoder runs; takes Annex B bytes.
class ClientDecoder {
 public:
  ClientDecoder();
  ~ClientDecoder();
  // Parses and decodes; returns the pictures completed.
  int decode(const std::uint8_t* data, std::size_t size);

 private:
  AVCodecContext* context_ = nullptr;
  AVCodecParserContext* parser_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
};

double cpuSeconds(pid_t pid);     // user + system time of a process so far
double peakMegabytes(pid_t pid);  // VmHWM
double percentile(std::vector<double> values, double p);

// The peer's command line: FFmpeg's x11grab of `region` at `grabRate`
// frames a second into libx264 (ultrafast, zerolatency, encoderThreads,
// bitRate with a video buffer of 4 frames, yuv420p, frames passed through),
// with `inputOptions` before the grab and `outputOptions` (the muxer and
// where to) after the encoder's.
std::string ffmpegGrabCommand(const Region& region, int grabRate, const std::string& inputOptions,
                              const std::string& outputOptions);
// One row of a side-by-side table: both figures and their ratio.
void printSideBySide(const char* name, double ours, double theirs, const char* unit);

int runHost(const Region& region, double seconds);  // our side, as a child
// Stage by stage, both sides (or ours only), one line each.
int runStages(const Region& region, int frames, bool oursOnly = false);

}  // namespace tarnwick::bench
