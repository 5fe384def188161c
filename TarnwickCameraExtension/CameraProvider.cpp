/*
 * Sends frames at 30 a second to the source stream and to an outside publisher: the latest image
 * given to takeFrame while it is fresh, otherwise a placeholder. Images are stored on arrival and
 * picked up by timer ticks, so the two rates are independent. The timer runs while either kind of
 * reader is present. Reading flags, timer and latest frame change in work posted to the frames
 * queue, which holds only weak pointers and does nothing once the device is gone.
 */
#include "TarnwickCameraExtension/CameraProvider.h"

#include <cstdio>
#include <cstdlib>

namespace tarnwick {

namespace {

constexpr std::int64_t nanosecondsPerSecond = 1'000'000'000;
constexpr std::int64_t framesPerSecond = 30;
constexpr Duration timerLeeway = std::chrono::milliseconds(2);  // how late a tick may run and still count as on time

// The n-th deadline of the 30-a-second grid, without accumulating rounding.
Duration deadlineOffset(std::uint64_t n) {
  // Multiplying before dividing keeps the error below a nanosecond: n = 1 gives 33,333,333 ns and
  // n = 3 exactly 100,000,000 ns, where adding up rounded steps would drift.
  return std::chrono::nanoseconds(static_cast<std::int64_t>(n) * nanosecondsPerSecond / framesPerSecond);
}

[[noreturn]] void fatal(LogSink& log, const std::string& message) {
  log.write(LogSink::Level::fault, message);
  std::fprintf(stderr, "%s\n", message.c_str());
  std::abort();
}

}  // namespace

// The later initialisers read environment_, so the class must declare it ahead of them. The object
// must be owned by a shared_ptr: weak_from_this is empty until construction ends, and work posted
// before then would do nothing.
CameraDeviceSource::CameraDeviceSource(CameraEnvironment environment)
    : environment_(std::move(environment)), queue_(environment_.frames), latestFrameTime_(environment_.uptime.now()) {
  const auto& names = environment_.names;
  device = std::make_shared<CameraExtensionDevice>(names.cameraName, std::string(cameraDeviceID), *this);
  sourceStream =
      std::make_shared<SourceStreamSource>(std::string(sourceStreamID), cameraFormat, *this, names.cameraName);
  sinkStream = std::make_shared<SinkStreamSource>(std::string(sinkStreamID), cameraFormat, *this, environment_);
  // The order is part of the interface, because clients open streams by index: source 0, sink 1.
  auto failure = device->addStream(sourceStream->stream);
  if (!failure) failure = device->addStream(sinkStream->stream);
  if (failure) fatal(environment_.log, "Couldn't add the camera's streams: " + failure->description());
}

CameraPropertySet CameraDeviceSource::availableProperties() const {
  return CameraPropertySet::deviceTransportType | CameraPropertySet::deviceModel;
}

CameraProperties CameraDeviceSource::deviceProperties(CameraPropertySet requested) const {
  CameraProperties values;
  // Only the requested values are filled in; the others stay unset.
  if (requested.contains(CameraPropertySet::deviceTransportType)) values.transportType = cameraTransportTypeVirtual;
  if (requested.contains(CameraPropertySet::deviceModel)) values.model = environment_.names.cameraName;
  return values;
}

void CameraDeviceSource::startSendingFrames() {
  queue_.post([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    self->sourceReading_ = true;
    self->startTimer();
  });
}

void CameraDeviceSource::stopSendingFrames() {
  queue_.post([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    self->sourceReading_ = false;
    // The publisher's readers share the timer, so it stops only when they are gone too.
    if (!self->publisherReading_) self->stopTimer();
  });
}

void CameraDeviceSource::publishSource(CameraSourcePublisher& publisher) {
  // Set before publish is called, so it is in place when the first reading event arrives. It is a
  // plain pointer: the publisher must outlive the ticks that send to it.
  publisher_ = &publisher;
  // The publisher's events come on its own thread; they reach the queue
  // through its anchor, so one that comes after the queue is gone is dropped.
  const auto anchor = queue_.anchor();
  CameraSourcePublisher::Events events;
  events.readingChanged = [weak = weak_from_this(), anchor](bool reading) {
    anchor->post([weak, reading] {
      if (auto self = weak.lock()) self->publisherReadingChanged(reading);
    });
  };
  events.publishedChanged = [weak = weak_from_this(), anchor](bool published) {
    anchor->post([weak, published] {
      auto self = weak.lock();
      if (!self) return;
      if (published)
        self->environment_.log.write(LogSink::Level::info, "Applications can see the camera through PipeWire");
      else
        self->environment_.log.write(LogSink::Level::error,
                                     "Applications can't see the camera: no PipeWire server is running");
    });
  };
  const auto& names = environment_.names;
  publisher.publish({names.cameraName, std::string(cameraDeviceID), cameraFormat}, std::move(events));
}

void CameraDeviceSource::publisherReadingChanged(bool reading) {
  publisherReading_ = reading;
  if (reading)
    startTimer();
  else if (!sourceReading_ && timer_)
    stopTimer();
}

void CameraDeviceSource::takeFrame(const SampleBuffer& sample) {
  if (!sample.image) return;
  queue_.post([weak = weak_from_this(), image = sample.image] {
    auto self = weak.lock();
    if (!self) return;
    self->latestFrame_ = image;
    // Freshness counts from the moment the image is stored here, not from the sender's timestamp,
    // which may repeat or come from another clock.
    self->latestFrameTime_ = self->environment_.uptime.now();
  });
}

void CameraDeviceSource::startTimer() {
  // A second kind of reader joins the running timer, whose grid stays as it is.
  if (timer_) return;
  // With ticks at 0 the first deadline is the start itself, so the first frame goes out without a
  // wait of one interval.
  timer_ = Timer{nextTimerID_++, queue_.clock().now(), 0, {}};
  scheduleTick();
  environment_.log.write(LogSink::Level::info, "Started sending frames");
}

void CameraDeviceSource::stopTimer() {
  if (timer_) timer_->next.cancel();
  timer_.reset();
  environment_.log.write(LogSink::Level::info, "Stopped sending frames");
}

void CameraDeviceSource::scheduleTick() {
  const TimePoint deadline = timer_->start + deadlineOffset(timer_->ticks);
  // A deadline that has already passed gives a delay of zero instead of a negative one.
  const Duration delay = std::max(Duration::zero(), deadline - queue_.clock().now());
  timer_->next = queue_.postAfter(delay, [weak = weak_from_this(), id = timer_->id] {
    if (auto self = weak.lock()) self->timerFired(id);
  });
}

void CameraDeviceSource::timerFired(std::uint64_t id) {
  // A tick left over from a stopped timer finds no timer, or a newer one with another id, and must
  // not start a second chain of ticks.
  if (!timer_ || timer_->id != id) return;
  tick();
  // The next deadline on the grid; deadlines missed by more than the leeway
  // are skipped rather than run late in a burst.
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::nanoseconds>(queue_.clock().now() - timer_->start - timerLeeway);
  // Counts the intervals passed, less the leeway, plus one. If tick 1 ends at 120 ms, 118 ms hold
  // 3 whole intervals, so tick 4 at 133 ms is next and 2 and 3 are skipped. At 101 ms the result
  // is 3, whose deadline at 100 ms is still within the leeway. The lower bound of 0 covers the
  // first 2 ms, when elapsed is negative.
  const auto due =
      static_cast<std::uint64_t>(std::max<std::int64_t>(0, elapsed.count()) * framesPerSecond / nanosecondsPerSecond) +
      1;
  // The number always grows by at least one, so no deadline is served twice.
  timer_->ticks = std::max(timer_->ticks + 1, due);
  scheduleTick();
}

void CameraDeviceSource::tick() {
  const SharedImage* frame = nullptr;
  if (latestFrame_ && environment_.uptime.now() - latestFrameTime_ < freshness) {
    frame = &*latestFrame_;
  } else {
    // The outer optional tells whether drawing was tried, the inner one whether it gave an image.
    // A failed drawing is therefore not repeated at each tick; such ticks send nothing, but the
    // timer goes on.
    if (!placeholder_)
      placeholder_ =
          environment_.drawPlaceholder ? environment_.drawPlaceholder(environment_.names.appName) : std::nullopt;
    if (!*placeholder_) return;
    frame = &**placeholder_;
  }
  // Each tick stamps the image with the current time, so a repeated image still carries a new
  // timestamp, the same for both receivers.
  const std::uint64_t now = hostTimeNanoseconds(queue_.clock());
  const SampleBuffer sample{*frame, cameraFrameDuration, {static_cast<std::int64_t>(now), nanosecondsPerSecond}};
  if (sourceReading_) sourceStream->stream->sendSampleBuffer(sample, 0, now);
  if (publisherReading_ && publisher_) publisher_->send(sample);
}

CameraProviderSource::CameraProviderSource(CameraExtensionRuntime& runtime, CameraEnvironment environment) {
  // Refers to the sink itself, not to the environment, so it can still be used after the
  // environment is moved away.
  LogSink& log = environment.log;
  provider = std::make_shared<CameraExtensionProvider>(*this, runtime);
  deviceSource = std::make_shared<CameraDeviceSource>(std::move(environment));
  if (auto failure = provider->addDevice(deviceSource->device))
    fatal(log, "Couldn't add the camera: " + failure->description());
}

CameraProperties CameraProviderSource::providerProperties(CameraPropertySet requested) const {
  CameraProperties values;
  if (requested.contains(CameraPropertySet::providerManufacturer)) values.manufacturer = manufacturer;
  return values;
}

}  // namespace tarnwick
