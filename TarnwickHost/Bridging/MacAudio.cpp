/*
 * Turns a session's sound features into listeners on two virtual devices, whose running state
 * opens and closes the audio IO. The public calls post tasks to one queue; configure stores the
 * session, switches the routes and calls watch, which reports the current state at once and later
 * changes through tapDemand or microphoneDemand. A teardown comes before each configure, because
 * openTap and openFeed leave IO that is already open as it is. The session fields under lock_ are
 * shared with other threads, while listeners and IO handles are changed on the queue until
 * destruction.
 */
#include "TarnwickHost/Bridging/MacAudio.h"

#include "Base/ThreadQueue.h"
#include "TarnwickHost/Control/HostPreferences.h"

namespace tarnwick {

namespace {
constexpr HostFeatures audioFeatures = HostFeatures::macSound | HostFeatures::microphone | HostFeatures::opusAudio;
}

MacAudio::MacAudio(AudioDevices& devices, SettingsStore& defaults, AudioRouting::LogLine logLine,
                   std::shared_ptr<SerialQueue> queue)
    : devices_(devices),
      defaults_(defaults),
      logLine_(std::move(logLine)),
      queue_(queue ? std::move(queue) : std::make_shared<ThreadQueue>("TarnwickHost.audio")) {}

// Closes the IO directly instead of through teardown, so it sends no MicrophoneDemand and doesn't
// put the default devices back.
MacAudio::~MacAudio() {
  // No control task may run while the IO closes below.
  queue_.reset();
  pendingRestore_.cancel();
  // The IO callbacks must stop before the fields they use go away.
  tap_.reset();
  feed_.reset();
  listeners_.clear();
}

// Locked because tapIO raises the count on the sound system's thread.
std::int64_t MacAudio::packetsSent() const {
  MutexLock hold(lock_);
  return packetsSent_;
}

bool MacAudio::wantsMicrophone(const std::shared_ptr<MessageChannel>& channel) const {
  MutexLock guard(lock_);
  // Compares channel identity. The first test keeps a null argument from matching when no session
  // is served.
  return channel_ && channel_ == channel && features_.contains(HostFeatures::microphone) && microphoneWanted_;
}

void MacAudio::start(std::shared_ptr<MessageChannel> channel, HostFeatures features) {
  queue_->post([this, channel = std::move(channel), features]() mutable {
    // Runs while channel_ still holds the previous session, so that one is told its microphone is
    // no longer needed before configure replaces it.
    teardown();
    // Without this, a restore left by an earlier stop would take the default devices away in the
    // middle of the new session.
    pendingRestore_.cancel();
    pendingRestore_ = {};
    configure(std::move(channel), features & audioFeatures);
  });
}

void MacAudio::stop(const std::shared_ptr<MessageChannel>& channel) {
  queue_->post([this, channel] {
    {
      MutexLock hold(lock_);
      // A late stop from a session that has already been replaced must not end its successor.
      if (!channel_ || channel_ != channel) return;
      // Cleared before teardown, which then finds no channel and sends nothing to the session that
      // ended.
      channel_.reset();
    }
    teardown();
    pendingRestore_.cancel();
    // Runs on the same queue as start, so the two can't overlap. A start after 3 s cancels it; a
    // start after 6 s finds the routes restored and switches them again.
    pendingRestore_ = queue_->postAfter(seconds(restoreDelay), [this] {
      AudioRouting::apply(devices_, defaults_, AudioRouting::soundRoutes, false, logLine_);
      AudioRouting::apply(devices_, defaults_, AudioRouting::microphoneRoutes, false, logLine_);
    });
  });
}

void MacAudio::settingsChanged() {
  queue_->post([this] {
    std::shared_ptr<MessageChannel> channel;
    HostFeatures features;
    {
      MutexLock hold(lock_);
      channel = channel_;
      features = features_;
    }
    if (!channel) return;
    const HostPreferences preferences(defaults_);
    // Begins with the features in use and only removes some, so a preference switched on again
    // doesn't add its feature to the running session.
    HostFeatures reduced = features;
    if (!preferences.sendsSound()) reduced.remove(HostFeatures::macSound);
    if (!preferences.sharesMicrophone()) reduced.remove(HostFeatures::microphone);
    if (reduced == features) return;
    // channel_ is still set here, so a device whose microphone is in use is told to stop. For
    // example, when sound is switched off in a session using both, everything closes, the sound
    // route is restored at once without the delay, and configure then sets the microphone up
    // again.
    teardown();
    if (!reduced.contains(HostFeatures::macSound))
      AudioRouting::apply(devices_, defaults_, AudioRouting::soundRoutes, false, logLine_);
    if (!reduced.contains(HostFeatures::microphone))
      AudioRouting::apply(devices_, defaults_, AudioRouting::microphoneRoutes, false, logLine_);
    configure(std::move(channel), reduced);
  });
}

void MacAudio::configure(std::shared_ptr<MessageChannel> channel, HostFeatures features) {
  {
    // Stored before any watch call, because watch may open IO immediately, and that path reads
    // both fields.
    MutexLock hold(lock_);
    channel_ = std::move(channel);
    features_ = features;
  }
  if (features.contains(HostFeatures::macSound)) {
    AudioRouting::apply(devices_, defaults_, AudioRouting::soundRoutes, true, logLine_);
    watch(AudioRouting::speakersUID, &MacAudio::tapDemand);
  }
  if (features.contains(HostFeatures::microphone)) {
    AudioRouting::apply(devices_, defaults_, AudioRouting::microphoneRoutes, true, logLine_);
    watch(AudioRouting::microphoneUID, &MacAudio::microphoneDemand);
  }
  if (!features.isEmpty()) {
    std::string parts;
    if (features.contains(HostFeatures::macSound)) parts = "the iPad's speakers";
    if (features.contains(HostFeatures::microphone))
      parts += std::string(parts.empty() ? "" : " and ") + "the iPad's microphone";
    logLine_("Audio: session uses " + parts);
  }
}

// A missing device or a failed query counts as not running, which closes the IO instead of leaving
// it open.
bool MacAudio::readRunning(std::string_view uid) {
  const auto id = AudioRouting::device(devices_, uid);
  return id && devices_.isRunningSomewhere(*id).value_or(false);
}

// The listener keeps uid as a view, so the text must outlive it; both callers pass AudioRouting's
// own identifiers. If the device is missing, nothing is watched and demand isn't called.
void MacAudio::watch(std::string_view uid, void (MacAudio::*demand)(bool)) {
  const auto id = AudioRouting::device(devices_, uid);
  if (!id) return;
  // Registered before the first reading below, so a change between the two isn't missed. That
  // reading covers a program that was already using the device.
  listeners_.push_back(devices_.watchRunning(*id, *queue_, [this, uid, demand] { (this->*demand)(readRunning(uid)); }));
  (this->*demand)(readRunning(uid));
}

void MacAudio::teardown() {
  listeners_.clear();
  closeTap();
  closeFeed();
  std::shared_ptr<MessageChannel> channel;
  bool wanted;
  {
    // Reads and clears the demand in one step, then sends after the lock is released. A device
    // that wasn't asked for its microphone gets no message.
    MutexLock hold(lock_);
    channel = channel_;
    wanted = microphoneWanted_;
    microphoneWanted_ = false;
  }
  if (channel && wanted) channel->send(HostMessage::MicrophoneDemand{false});
}

void MacAudio::tapDemand(bool running) { running ? openTap() : closeTap(); }

void MacAudio::openTap() {
  if (tap_) return;
  const auto device = AudioRouting::device(devices_, AudioRouting::speakersTapUID);
  if (!device) return;
  HostFeatures features;
  {
    MutexLock hold(lock_);
    features = features_;
  }
  // Made before startInput, since the callback may run before that call returns. The callback
  // reads the pointer without a lock, which is why it is replaced only while no tap is open.
  soundEncoder_ = std::make_unique<AudioPacketEncoder>(
      features.contains(HostFeatures::opusAudio) ? AudioFormat::opus : AudioFormat::pcm16, 2, 128000);
  auto result = devices_.startInput(
      *device, bufferFrames,
      [this](const float* samples, std::size_t frames, std::uint32_t channels) { tapIO(samples, frames, channels); });
  if (auto* io = std::get_if<std::unique_ptr<AudioIO>>(&result)) {
    tap_ = std::move(*io);
    logLine_("Audio: Mac sound playing to the iPad");
  } else {
    logLine_("Audio: couldn't open the speakers' tap (" + std::to_string(std::get<std::int32_t>(result)) + ")");
  }
}

void MacAudio::tapIO(const float* samples, std::size_t frames, std::uint32_t channels) {
  std::shared_ptr<MessageChannel> channel;
  {
    MutexLock hold(lock_);
    channel = channel_;
  }
  // Above the budget of 3,145,727 bytes, new sound is dropped rather than queued, so a slow
  // connection doesn't build up an ever longer delay.
  if (!channel || channel->pendingBytes() > queueBudget) return;
  if (!samples || frames == 0) return;
  // The encoder is made for two channels; blocks with any other count are dropped.
  if (!soundEncoder_ || soundEncoder_->channels() != channels) return;
  // encode takes samples, not frames: 480 stereo frames are 960 samples. One block may give
  // several packets, and each is counted.
  for (auto& packet : soundEncoder_->encode(samples, frames * channels)) {
    channel->send(HostMessage::Audio{std::move(packet)});
    MutexLock hold(lock_);
    ++packetsSent_;
  }
}

void MacAudio::closeTap() {
  if (!tap_) return;
  // Closed before lock_ is taken, because a callback still finishing may need that lock. The count
  // is then final when it is logged and cleared.
  tap_.reset();
  MutexLock hold(lock_);
  logLine_("Audio: Mac sound stopped after " + std::to_string(packetsSent_) + " packets");
  packetsSent_ = 0;
}

void MacAudio::microphoneDemand(bool running) {
  std::shared_ptr<MessageChannel> channel;
  {
    MutexLock hold(lock_);
    // Repeated reports of the same state end here, so they cause no log line or message. That
    // includes watch's first reading when nobody is recording.
    if (microphoneWanted_ == running) return;
    microphoneWanted_ = running;
    channel = channel_;
  }
  logLine_(running ? "Audio: a Mac app is recording; asking the iPad for its microphone" : "Audio: recording stopped");
  // The feed opens before the device is asked, so there is an output ready when its packets
  // arrive.
  running ? openFeed() : closeFeed();
  if (channel) channel->send(HostMessage::MicrophoneDemand{running});
}

void MacAudio::openFeed() {
  if (feed_) return;
  const auto device = AudioRouting::device(devices_, AudioRouting::microphoneFeedUID);
  if (!device) return;
  // Has to come before startOutput, whose callback reads from this buffer as soon as it runs.
  microphone_.reset();
  auto result =
      devices_.startOutput(*device, bufferFrames, [this](float* samples, std::size_t frames, std::uint32_t channels) {
        // Describes the samples as one interleaved buffer, with its size in bytes: 480 frames of
        // one channel make 480 * 1 * 4 = 1920.
        const AudioBuffer buffer{channels, static_cast<std::uint32_t>(frames * channels * 4), samples};
        microphone_.read(std::span(&buffer, 1), static_cast<std::int64_t>(frames));
      });
  if (auto* io = std::get_if<std::unique_ptr<AudioIO>>(&result))
    feed_ = std::move(*io);
  else
    logLine_("Audio: couldn't open the microphone feed (" + std::to_string(std::get<std::int32_t>(result)) + ")");
}

void MacAudio::closeFeed() {
  if (!feed_) return;
  // Stops the callback first, so no more gaps are added while the counts are taken.
  feed_.reset();
  const auto counts = microphone_.takeCounts();
  logLine_("Audio: iPad microphone stopped (" + std::to_string(counts.underruns) + " gaps, " +
           std::to_string(counts.overflows) + " catch-ups)");
}

}  // namespace tarnwick
