/*
 * Implements the camera's two streams. The source stream passes starts and stops on to the device,
 * while the sink stream pulls buffers from the host in a loop and hands each frame to the device.
 * That loop runs from startStream() through consumeNext() to didConsume() and back, at once after
 * a frame and after a delay when there was none. A client must be authorized before the start, or
 * the loop ends immediately. lock_ guards the client, the consuming flag and the generation that
 * tells a current loop from an outdated one.
 */
#include "TarnwickCameraExtension/CameraProvider.h"

namespace tarnwick {

namespace {
// Fills in what both streams share and leaves anything not requested unset. Index 0 is the one
// format each stream offers.
CameraProperties commonStreamProperties(CameraPropertySet requested) {
  CameraProperties values;
  if (requested.contains(CameraPropertySet::streamActiveFormatIndex)) values.activeFormatIndex = 0;
  if (requested.contains(CameraPropertySet::streamFrameDuration)) values.frameDuration = cameraFrameDuration;
  return values;
}
}  // namespace

SourceStreamSource::SourceStreamSource(std::string streamID, CameraStreamFormat streamFormat,
                                       CameraDeviceSource& device, const std::string& cameraName)
    : format(streamFormat), device_(device) {
  stream = std::make_shared<CameraExtensionStream>(cameraName, std::move(streamID), CameraStreamDirection::source,
                                                   CameraStreamClockType::hostTime, *this);
}

CameraPropertySet SourceStreamSource::availableProperties() const {
  return CameraPropertySet::streamActiveFormatIndex | CameraPropertySet::streamFrameDuration;
}

CameraProperties SourceStreamSource::streamProperties(CameraPropertySet requested) const {
  return commonStreamProperties(requested);
}

bool SourceStreamSource::startStream() {
  device_.startSendingFrames();
  return true;
}

bool SourceStreamSource::stopStream() {
  device_.stopSendingFrames();
  return true;
}

SinkStreamSource::SinkStreamSource(std::string streamID, CameraStreamFormat streamFormat, CameraDeviceSource& device,
                                   const CameraEnvironment& environment)
    : format(streamFormat),
      device_(device),
      retries_(environment.retries),
      hostClock_(environment.frames.clock()),
      log_(environment.log),
      host_(environment.host) {
  stream = std::make_shared<CameraExtensionStream>(environment.names.cameraName + " Input", std::move(streamID),
                                                   CameraStreamDirection::sink, CameraStreamClockType::hostTime, *this);
}

CameraPropertySet SinkStreamSource::availableProperties() const {
  using Set = CameraPropertySet;
  return Set::streamActiveFormatIndex | Set::streamFrameDuration | Set::streamSinkBufferQueueSize |
         Set::streamSinkBuffersRequiredForStartup | Set::streamSinkBufferUnderrunCount | Set::streamSinkEndOfData;
}

CameraProperties SinkStreamSource::streamProperties(CameraPropertySet requested) const {
  // The underrun count and end of data are listed but never given a value.
  CameraProperties values = commonStreamProperties(requested);
  if (requested.contains(CameraPropertySet::streamSinkBufferQueueSize)) values.sinkBufferQueueSize = bufferQueueSize;
  if (requested.contains(CameraPropertySet::streamSinkBuffersRequiredForStartup))
    values.sinkBuffersRequiredForStartup = buffersRequiredForStartup;
  return values;
}

// A refusal leaves an earlier admitted client in place. A null client is refused too, and logged
// as process 0 with an empty path.
bool SinkStreamSource::authorizedToStartStream(const std::shared_ptr<const CameraExtensionClient>& client) {
  if (!client || !host_.admits(*client)) {
    log_.write(LogSink::Level::error,
               "Refused the camera's input to process " + std::to_string(client ? client->pid : 0) + " (" +
                   (client ? client->executablePath : std::string()) + "): only the host application may send frames");
    return false;
  }
  std::lock_guard guard(lock_);
  client_ = client;
  return true;
}

bool SinkStreamSource::startStream() {
  std::uint64_t generation;
  {
    std::lock_guard guard(lock_);
    isConsuming_ = true;
    // Each start gets a new number, so a second start without a stop also retires the loop before
    // it. consumeNext() takes lock_ itself and is therefore called after this block.
    generation = ++generation_;
  }
  consumeNext(generation);
  return true;
}

bool SinkStreamSource::stopStream() {
  std::lock_guard guard(lock_);
  isConsuming_ = false;
  ++generation_;
  return true;
}

void SinkStreamSource::consumeNext(std::uint64_t generation) {
  std::shared_ptr<const CameraExtensionClient> client;
  {
    std::lock_guard guard(lock_);
    if (!isConsuming_ || generation != generation_) return;
    // Read anew for each request, so a newly authorized client takes over at the next one. The
    // copy keeps the client alive during the call below, which is made without the lock.
    client = client_;
  }
  if (!client) return;
  // A request that is never answered must not keep the stream alive, so the callback holds it
  // weakly.
  std::weak_ptr<SinkStreamSource> weak = weak_from_this();
  stream->consumeSampleBuffer(*client, [weak, generation](ConsumeResult result) {
    if (auto self = weak.lock()) self->didConsume(generation, std::move(result));
  });
}

void SinkStreamSource::didConsume(std::uint64_t generation, ConsumeResult result) {
  if (result.sampleBuffer) {
    // The frame is delivered before the generation is checked, so an answer that arrives after a
    // stop still counts; consumeNext() then ends the loop.
    device_.takeFrame(*result.sampleBuffer);
    stream->notifyScheduledOutputChanged({result.sequenceNumber, hostTimeNanoseconds(hostClock_)});
    consumeNext(generation);
    return;
  }
  // The delay keeps an empty queue from being asked without pause. The task holds the stream until
  // it runs, and consumeNext() drops it if the stream was stopped or restarted meanwhile.
  retries_.postAfter(retryDelay, [self = shared_from_this(), generation] { self->consumeNext(generation); });
}

}  // namespace tarnwick
