#pragma once
// Sits between audio packets that arrive irregularly from the network and a
// real-time callback that wants a fixed number of frames every few
// milliseconds. Playback waits until `targetFrames` are stored, plays silence
// and re-buffers when the store runs dry (an underrun), and drops the oldest
// frames when a push would pass `maximumFrames` (an overflow), so latency
// stays near the target.
//
// Threads: packets are pushed from a session's receive task, read() runs on
// the real-time audio thread, reset() and takeCounts() come from control
// code. `lock_` guards the ring and is held only for index arithmetic and
// copies, never while allocating or decoding; Opus decoding runs under
// `decodeLock_`, which is always taken before `lock_`, never while it is held.
// read() therefore waits at most for one bounded ring write.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Base/ThreadSafety.h"
#include "RemoteCore/AudioBuffer.h"
#include "RemoteCore/AudioPacket.h"

namespace tarnwick {

class OpusDecoder;

class AudioJitterBuffer {
 public:
  struct Counts {
    std::int64_t underruns = 0;
    std::int64_t overflows = 0;
    friend bool operator==(const Counts&, const Counts&) = default;
  };

  // `target` and `maximum` in seconds. A target deeper than the maximum is
  // held to the maximum (a deeper one would make the overflow drop negative).
  // Throws std::invalid_argument unless channels >= 1 and the maximum holds at
  // least one frame, with finite depths that fit the ring in memory.
  AudioJitterBuffer(std::int64_t channels, std::int64_t sampleRate, double target, double maximum);
  ~AudioJitterBuffer();
  AudioJitterBuffer(const AudioJitterBuffer&) = delete;
  AudioJitterBuffer& operator=(const AudioJitterBuffer&) = delete;

  std::int64_t channels() const { return channels_; }
  std::int64_t targetFrames() const { return targetFrames_; }
  std::int64_t maximumFrames() const { return maximumFrames_; }
  std::int64_t capacity() const { return capacity_; }

  // Stores the packet's frames (PCM16 or Opus); bad packets are dropped
  // without a trace. The packet's sample rate is taken to be the buffer's.
  // Of a packet longer than the maximum, only its newest maximumFrames() stay.
  void push(const AudioPacket& packet);

  // Fills every buffer that has memory with exactly `frames` frames, real or
  // silent. One buffer gets stored channel k in its channel k; a list of
  // several gets stored channel b in buffer b (the last stored channel
  // repeated where there are more). Each buffer must hold `frames` x its
  // channel count floats. Real-time safe: no allocation, one short lock.
  void read(std::span<const AudioBuffer> buffers, std::int64_t frames) noexcept;

  // The counts since the previous call; both are zero afterwards.
  Counts takeCounts();
  // Empties the buffer and waits for the target again; counts and the Opus
  // decoder stay.
  void reset();
  std::int64_t bufferedFrames() const;

 private:
  template <typename Sample>
  void writeRing(std::int64_t packetChannels, std::int64_t frames, const Sample& sample) TARNWICK_EXCLUDES(lock_);
  void pushPCM16(const AudioPacket& packet);
  void pushOpus(const AudioPacket& packet);

  const std::int64_t channels_;
  std::int64_t targetFrames_;
  std::int64_t maximumFrames_;
  std::int64_t capacity_;

  Mutex decodeLock_ TARNWICK_ACQUIRED_BEFORE(lock_);
  std::unique_ptr<OpusDecoder> opus_ TARNWICK_GUARDED_BY(decodeLock_);

  mutable Mutex lock_;
  std::vector<float> ring_ TARNWICK_GUARDED_BY(lock_);  // capacity_ x channels_, allocated once
  std::int64_t readFrame_ TARNWICK_GUARDED_BY(lock_) = 0;
  std::int64_t bufferedFrames_ TARNWICK_GUARDED_BY(lock_) = 0;
  bool isPlaying_ TARNWICK_GUARDED_BY(lock_) = false;
  Counts counts_ TARNWICK_GUARDED_BY(lock_);
};

}  // namespace tarnwick
