#include "TarnwickAudio/LoopbackPipe.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tarnwick::audio {

namespace {
constexpr uint64_t ringMask = LoopbackPipe::capacityFrames - 1;

// Ring frame of a finite, non-negative sample time (truncated), without the
// undefined conversion of large doubles to integers.
uint64_t ringFrame(double sampleTime) {
  return uint64_t(std::fmod(sampleTime, double(LoopbackPipe::capacityFrames))) & ringMask;
}

void storeSample(float* sample, float value) {
  std::atomic_ref<float>(*sample).store(value, std::memory_order_relaxed);
}
float loadSample(float* sample) { return std::atomic_ref<float>(*sample).load(std::memory_order_relaxed); }
}  // namespace

LoopbackPipe::~LoopbackPipe() { std::free(ring_); }

bool LoopbackPipe::allocate(void* (*allocateZeroed)(size_t, size_t)) {
  if (!ring_) ring_ = static_cast<float*>(allocateZeroed(size_t(capacityFrames) * channels_, sizeof(float)));
  return ring_ != nullptr;
}

void LoopbackPipe::clear(uint64_t firstFrame, uint64_t frames) {
  for (uint64_t f = 0; f < frames; ++f) {
    float* frame = ring_ + ((firstFrame + f) & ringMask) * channels_;
    for (uint32_t c = 0; c < channels_; ++c) storeSample(frame + c, 0.0f);
  }
}

void LoopbackPipe::writeMix(double start, uint32_t frames, const float* buffer, float gain) {
  if (!ring_ || !std::isfinite(start)) return;
  // The first frame at a non-negative time.
  uint32_t first = 0;
  if (start < 0) first = -start >= double(frames) ? frames : uint32_t(std::ceil(-start));
  if (first < frames) {
    // Every frame overwritten below holds a time before start + frames - capacity.
    overwrittenBelow_.store(start + frames - capacityFrames, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);  // before the sample stores
    const double firstTime = start + first;
    const double previous = writeSampleTime_.load(std::memory_order_relaxed);
    if (firstTime > previous) {
      const double gapStart = std::max({previous, firstTime - capacityFrames, 0.0});
      const double gapFrames = std::floor(firstTime) - std::floor(gapStart);
      if (gapFrames > 0) clear(ringFrame(gapStart), uint64_t(gapFrames));
    }
    const uint64_t base = ringFrame(firstTime);
    // A gain of 0 (muted, or a volume too low to matter) writes silence, also
    // for samples that are not finite, whose product with 0 is NaN.
    const bool silent = gain == 0.0f;
    for (uint32_t i = first; i < frames; ++i) {
      float* frame = ring_ + ((base + (i - first)) & ringMask) * channels_;
      const float* source = buffer + size_t(i) * channels_;
      for (uint32_t c = 0; c < channels_; ++c) storeSample(frame + c, silent ? 0.0f : source[c] * gain);
    }
  }
  writeSampleTime_.store(start + frames, std::memory_order_release);
}

void LoopbackPipe::readInput(double start, uint32_t frames, float* buffer) const {
  const double write = writeSampleTime_.load(std::memory_order_acquire);
  bool based = false;
  uint64_t base = 0;
  uint32_t baseIndex = 0;
  for (uint32_t i = 0; i < frames; ++i) {
    const double t = start + i;
    float* target = buffer + size_t(i) * channels_;
    if (ring_ && t >= 0 && t < write && t >= write - capacityFrames) {
      // Valid frames form one run, so the ring position advances by one.
      if (!based) {
        base = ringFrame(t);
        baseIndex = i;
        based = true;
      }
      float* frame = ring_ + ((base + (i - baseIndex)) & ringMask) * channels_;
      for (uint32_t c = 0; c < channels_; ++c) target[c] = loadSample(frame + c);
    } else {
      for (uint32_t c = 0; c < channels_; ++c) target[c] = 0.0f;
    }
  }
  if (!based) return;
  // A sample copied above that a later write had replaced makes this load
  // see that write's announcement (the fences pair up), so such frames go.
  std::atomic_thread_fence(std::memory_order_acquire);
  const double overwritten = overwrittenBelow_.load(std::memory_order_relaxed);
  for (uint32_t i = baseIndex; i < frames && start + i < overwritten; ++i)
    for (uint32_t c = 0; c < channels_; ++c) buffer[size_t(i) * channels_ + c] = 0.0f;
}

}  // namespace tarnwick::audio
