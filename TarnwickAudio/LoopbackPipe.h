#pragma once
// One loopback pipe: a ring of 65,536 interleaved Float32 frames with one
// writer device and one reader device on the audio server's IO threads.
//
// The writer fills frames first and then publishes its new write sample
// time with an atomic store; the reader loads the write sample time once and
// copies only frames inside the window [write - 65536, write), everything
// else reads as silence. Before it writes, the writer also announces below
// which time the ring's old frames are overwritten, so a reader that stalled
// while copying (long enough for the writer to come round the ring) sees
// silence where later sound may have replaced the frames. Samples are
// accessed through relaxed atomics so the two IO threads never race on them;
// neither side locks or allocates.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tarnwick::audio {

class LoopbackPipe {
 public:
  static constexpr uint32_t capacityFrames = 65536;

  explicit LoopbackPipe(uint32_t channels) : channels_(channels) {}
  ~LoopbackPipe();
  LoopbackPipe(const LoopbackPipe&) = delete;
  LoopbackPipe& operator=(const LoopbackPipe&) = delete;

  // Allocates the zero-filled ring unless it exists; false when allocation
  // fails. The pipe then stays without a ring: writes do nothing and reads
  // give silence.
  bool allocate(void* (*allocateZeroed)(size_t count, size_t size));
  bool hasRing() const { return ring_ != nullptr; }

  uint32_t channels() const { return channels_; }
  double writeSampleTime() const { return writeSampleTime_.load(std::memory_order_acquire); }

  // Stores frames [start, start + frames) times gain (zeros when gain is 0). Frames at negative
  // times are skipped; a start that is not finite changes nothing. Frames
  // between the previous write position and start, which no write covered,
  // are cleared so the window never shows older sound.
  void writeMix(double start, uint32_t frames, const float* buffer, float gain);

  // Fills frames [start, start + frames) of buffer from the ring, or with
  // silence outside the valid window.
  void readInput(double start, uint32_t frames, float* buffer) const;

 private:
  void clear(uint64_t firstFrame, uint64_t frames);

  const uint32_t channels_;
  float* ring_ = nullptr;
  std::atomic<double> writeSampleTime_{0.0};
  std::atomic<double> overwrittenBelow_{-double(capacityFrames)};
};

}  // namespace tarnwick::audio
