#include "Platform/Audio/Linux/AudioServer.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "Base/ErrnoText.h"
#include "Base/Error.h"
#include "Base/UniqueFd.h"
#include "Platform/Audio/AudioError.h"

namespace tarnwick::audio {

namespace {
constexpr double nanosecondsPerSecond = 1e9;
// At most this many frames wait between the sound server and the plug-in;
// older sound is dropped so a stall never turns into lasting delay.
constexpr size_t maximumStagedFrames = 4 * 1024;

uint64_t monotonicNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return uint64_t(now.tv_sec) * 1'000'000'000u + uint64_t(now.tv_nsec);
}

void sleepUntil(uint64_t hostTime) {
  timespec deadline{time_t(hostTime / 1'000'000'000u), long(hostTime % 1'000'000'000u)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}
}  // namespace

// The IO state of one device; touched only by the IO thread, except running.
struct AudioServer::DeviceIO {
  AudioDeviceDescription device;
  UniqueFd fifo;
  uint32_t operation = 0;
  std::atomic<bool> running{false};
  std::vector<float> buffer;  // one cycle
  std::vector<float> staged;  // output devices: frames read from the FIFO, not yet written
  size_t stagedBytes = 0;
  // Output devices collect a margin before they play and again after running
  // dry, so the sound server's bursts never leave a cycle half empty.
  size_t startBytes = 0;
  bool filling = true;
};

AudioServer::AudioServer(const Options& options)
    : log_(options.log),
      storage_(options.storagePath),
      publisher_([this](size_t index, bool running) { runningChanged(index, running); }) {
  // The plug-in's notifications need no answer here: this server reads
  // every property afresh when it needs it.
  host_ = std::make_unique<AudioPlugInHost>(options.plugInPath, storage_, nullptr);
  if (host_->initializeStatus() != 0)
    log("the plug-in started with status " + std::to_string(host_->initializeStatus()));

  std::vector<PulseDevicePublisher::Device> published;
  for (const AudioDeviceDescription& d : host_->devices()) {
    const uint32_t operation =
        d.isInput ? kAudioServerPlugInIOOperationReadInput : kAudioServerPlugInIOOperationWriteMix;
    if (d.sampleRate != 48000.0 || !host_->willDo(d.device, operation)) continue;
    auto io = std::make_unique<DeviceIO>();
    io->device = d;
    io->operation = operation;
    io->buffer.resize(size_t(ioBufferFrames) * d.channels);
    io->staged.resize(maximumStagedFrames * d.channels);
    // One burst of the sound server's pipe (it writes PIPE_BUF bytes at a
    // time) and one cycle.
    io->startBytes = PIPE_BUF / (sizeof(float) * d.channels) * (sizeof(float) * d.channels) +
                     size_t(ioBufferFrames) * d.channels * sizeof(float);
    const std::string fifo = options.runtimeFolder + "/" + d.uid + ".fifo";
    published.push_back({d.uid, d.name, d.isInput, d.canBeDefault, d.channels, 48000, fifo});
    descriptions_.push_back(d);
    io_.push_back(std::move(io));
  }
  publisher_.publish(published);
  for (size_t i = 0; i < io_.size(); ++i) {
    io_[i]->fifo.reset(::open(published[i].fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!io_[i]->fifo)
      raise(AudioError::system("The FIFO " + published[i].fifo + " can't be opened: " + errnoText(errno)));
  }
  thread_ = std::thread([this] { ioThread(); });
}

void AudioServer::log(const std::string& line) {
  if (log_) log_->write(LogSink::Level::info, line);
}

AudioServer::~AudioServer() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  publisher_.withdraw();
  for (auto& io : io_)
    if (io->running.exchange(false)) host_->stopIO(io->device.device);
}

void AudioServer::runningChanged(size_t index, bool running) {
  DeviceIO& io = *io_[index];
  // StartIO before the IO thread sees the device running, StopIO after.
  if (running) {
    host_->startIO(io.device.device);
    io.running = true;
  } else if (io.running.exchange(false)) {
    host_->stopIO(io.device.device);
  }
  log("\"" + io.device.name + "\" " + (running ? "started" : "stopped"));
}

void AudioServer::ioThread() {
  sched_param priority{};
  priority.sched_priority = std::min(sched_get_priority_max(SCHED_FIFO), 20);
  if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority) != 0)
    log("IO runs without real-time priority (not permitted)");

  const double nanosecondsPerFrame = nanosecondsPerSecond / 48000.0;
  double zeroSample = 0;
  uint64_t zeroHost = 0;
  host_->zeroTimeStamp(io_.empty() ? 0 : io_.front()->device.device, zeroSample, zeroHost);
  // Cycles start on whole buffers of the plug-in's clock.
  const auto sampleAt = [&](uint64_t hostTime) {
    return zeroSample + (double(hostTime) - double(zeroHost)) / nanosecondsPerFrame;
  };
  double next = std::floor(sampleAt(monotonicNow()) / ioBufferFrames) * ioBufferFrames;
  uint64_t cycleNumber = 0;
  while (!stopping_) {
    // A cycle of [next, next + buffer) runs once that time has passed.
    const double end = next + ioBufferFrames;
    sleepUntil(zeroHost + uint64_t(std::max(0.0, (end - zeroSample) * nanosecondsPerFrame)));
    const double now = sampleAt(monotonicNow());
    if (now - end > 8 * ioBufferFrames) next = std::floor(now / ioBufferFrames) * ioBufferFrames;  // stalled
    cycle(next, cycleNumber++);
    next += ioBufferFrames;
  }
}

void AudioServer::cycle(double sampleTime, uint64_t cycleNumber) {
  AudioServerPlugInIOCycleInfo info{};
  info.ioCycleCounter = cycleNumber;
  info.nominalIOBufferFrameSize = ioBufferFrames;
  info.outputTime.sampleTime = sampleTime;
  info.inputTime.sampleTime = sampleTime - ioBufferFrames;  // the last cycle's frames, written in full
  info.currentTime.sampleTime = sampleTime + ioBufferFrames;

  // Writers first, so readers in the same cycle see the newest frames.
  for (auto& io : io_) {
    if (io->device.isInput) continue;
    const size_t frameBytes = sizeof(float) * io->device.channels;
    const size_t capacity = io->staged.size() * sizeof(float);
    auto* staged = reinterpret_cast<char*>(io->staged.data());
    for (;;) {  // drain the FIFO; keep only the newest sound when it holds too much
      if (io->stagedBytes == capacity) {
        const size_t drop = capacity / 2 / frameBytes * frameBytes;
        std::memmove(staged, staged + drop, capacity - drop);
        io->stagedBytes -= drop;
      }
      const ssize_t got = ::read(io->fifo.get(), staged + io->stagedBytes, capacity - io->stagedBytes);
      if (got <= 0) break;
      io->stagedBytes += size_t(got);
    }
    if (!io->running) {
      io->stagedBytes = 0;  // nobody plays: whatever arrived is not wanted later
      io->filling = true;
      continue;
    }
    const size_t wanted = io->buffer.size() * sizeof(float);
    if (io->filling && io->stagedBytes >= io->startBytes) io->filling = false;
    const size_t taken = io->filling ? 0 : std::min(wanted, io->stagedBytes / frameBytes * frameBytes);
    if (taken < wanted) io->filling = true;
    std::memcpy(io->buffer.data(), staged, taken);
    std::memset(reinterpret_cast<char*>(io->buffer.data()) + taken, 0, wanted - taken);
    std::memmove(staged, staged + taken, io->stagedBytes - taken);
    io->stagedBytes -= taken;
    host_->doIO(io->device, io->operation, ioBufferFrames, info, io->buffer.data());
  }
  for (auto& io : io_) {
    if (!io->device.isInput || !io->running) continue;
    host_->doIO(io->device, io->operation, ioBufferFrames, info, io->buffer.data());
    // A full FIFO means the sound server is not reading: the cycle is dropped.
    const ssize_t written = ::write(io->fifo.get(), io->buffer.data(), io->buffer.size() * sizeof(float));
    (void)written;
  }
}

}  // namespace tarnwick::audio
