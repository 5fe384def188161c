// A connection's streaming session: its start, the receive loop and the
// teardown that every ending goes through.

#include <algorithm>
#include <cstdint>
#include <string>

#include "Base/Coroutines.h"
#include "Base/QueueExecutor.h"
#include "Base/TaskHandle.h"
#include "RemoteCore/Branding.h"
#include "RemoteCore/HostProtocol.h"
#include "TarnwickHost/Control/ConnectionErrors.h"
#include "TarnwickHost/Control/HostConnection.h"
#include "TarnwickHost/Control/HostPreferences.h"
#include "TarnwickHost/Control/Log.h"
#include "TarnwickHost/Control/SessionServices.h"

namespace tarnwick {

// Runs one client's stream: session() calls startSession(), loops on received messages until
// something throws, then hands the exception to teardown(). SessionState is the record they share:
// the start fills it step by step and the teardown reads it to see how far things got, so a start
// that fails halfway is undone by the same path. The virtual display and the monitor live in the
// connection instead, where an empty pointer means there is nothing to undo. chooseDisplay() needs
// size, scale and frame rate in the state first, because it matches a held display against them.
struct HostConnection::SessionState {
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t scale = 2;
  std::int64_t frameRate = 60;
  PowerManagement::AssertionID displaySleepAssertion = 0;
  bool screenSharingAtStart = false;
  std::shared_ptr<control::StreamControl> streamer;
  // In the order they were started.
  std::vector<TaskHandle<void>> tasks;
};

// One assertion must carry both the process name and the assertion name; two that match half each
// do not count. startSession() records the answer and screenSharingWatch() compares later answers
// with it.
bool HostConnection::isScreenSharingConnected(PowerManagement& power) {
  for (const auto& [process, assertions] : power.assertionsByProcess()) {
    for (const auto& assertion : assertions) {
      const auto name = assertion.find("Process Name");
      const auto what = assertion.find("AssertName");
      if (name != assertion.end() && what != assertion.end() && name->second == "screensharingd" &&
          what->second == "Remote user is connected") {
        return true;
      }
    }
  }
  return false;
}

// Need and capacity are compared in millions of pixels per second, with a fifth added as headroom:
// 1920x1080 takes 1920 * 1080 * 120 / 1e6 * 1.2 = 298.6, so a capacity of 300 gives 120 and one of
// 290 gives 60. An unknown capacity gives 60 even when the client asks for more.
std::int64_t HostConnection::frameRate(bool clientAsks, std::optional<double> capacity, std::int64_t width,
                                       std::int64_t height) {
  if (!clientAsks || !capacity) return 60;
  const double needed = static_cast<double>(width) * static_cast<double>(height) * 120.0 / 1'000'000.0 * 1.2;
  return *capacity >= needed ? 120 : 60;
}

asio::awaitable<void> HostConnection::session(const Hooks& hooks, const std::string& endpoint) {
  if (!session_) {
    co_await holdUntilEnd(hooks);
    co_return;
  }
  SessionState state;
  std::exception_ptr ended;
  try {
    co_await startSession(hooks, endpoint, state);
    // The loop has no exit of its own: a closed channel, a cancellation or a failing step leaves
    // it by exception.
    for (;;) {
      HostMessage message = co_await channel_->receive();
      // Awaited before the dispatch, so the menu bar step is over when the same pointer event is
      // handled.
      if (const auto* pointer = message.as<HostMessage::Pointer>(); pointer && injector_) {
        co_await injector_->revealMenuBar(pointer->x, pointer->y, pointer->buttons);
      }
      dispatch(message, state.streamer.get());
    }
  } catch (...) {
    // A handler cannot contain co_await, so the exception is kept and the teardown runs after the
    // block.
    ended = std::current_exception();
  }
  co_await teardown(hooks, state, std::move(ended));
}

// Needs session_, hello_ and main_ to be set. Whatever it acquires goes into the state or a member
// at once, because any later step may throw and teardown() releases only what it finds there.
asio::awaitable<void> HostConnection::startSession(const Hooks& hooks, const std::string& endpoint,
                                                   SessionState& state) {
  const SessionServices& services = *session_;
  const HostMessage::Hello& hello = *hello_;
  const std::string sessionName = std::string(Branding::productName) + " session";
  SerialQueue& main = *main_;

  log("Client connected: " + escapedForLog(deviceName_) + " from " + endpoint);
  // Both sides must be positive: a hello with 2048 by 0 gets the default for both, not a mix.
  const bool sizeGiven = hello.maxWidth > 0 && hello.maxHeight > 0;
  state.width = sizeGiven ? hello.maxWidth : defaultWidth;
  state.height = sizeGiven ? hello.maxHeight : defaultHeight;
  // Any scale but 1 becomes 2, so 0 and 3 both give 2.
  state.scale = hello.scale == 1 ? 1 : 2;

  state.displaySleepAssertion =
      services.power.createAssertion(PowerManagement::AssertionType::preventUserIdleDisplaySleep, sessionName);
  // A missing check refuses the session just as a negative one does. The sleep assertion is
  // already in the state here, so the teardown releases it after a refusal too.
  if (!services.isTrustedForAccessibility || !services.isTrustedForAccessibility()) {
    throw SessionRefused::noAccessibility;
  }
  declareActivity();
  state.tasks.push_back(spawn(main, keepAwakeLoop(weak_from_this())));

  // Settled before chooseDisplay(), which compares it with a held display's refresh rate and
  // creates new displays with it.
  state.frameRate = frameRate(hello.features.contains(HostFeatures::highFrameRate),
                              services.streaming.cachedEncoderCapacity(), state.width, state.height);
  state.screenSharingAtStart = isScreenSharingConnected(services.power);
  // With Screen Sharing connected no virtual display is chosen, so displayID below stays empty.
  if (state.screenSharingAtStart) {
    co_await displays_.discard();
  } else {
    virtualDisplay = co_await chooseDisplay(state);
  }

  const DisplayMode mode = hooks.displayMode ? co_await hooks.displayMode() : DisplayMode::mirror;
  if (virtualDisplay) {
    if (mode == DisplayMode::extend) {
      virtualDisplay->unmirror();
    } else {
      virtualDisplay->mirror();
    }
  }
  state.tasks.push_back(spawn(main, displayModeLoop(hooks, virtualDisplay)));

  const VideoCodec codec = services.streaming.preferredCodec(hello.features.contains(HostFeatures::hevc));
  std::optional<std::uint32_t> displayID;
  if (virtualDisplay) displayID = virtualDisplay->id();
  // The streamer keeps the callbacks below, so they hold weak pointers and do not keep the channel
  // or the connection alive.
  std::weak_ptr<MessageChannel> weakChannel = channel_;
  std::weak_ptr<HostConnection> weakSelf = weak_from_this();
  auto queuedBytes = [weakChannel]() -> std::int64_t {
    auto channel = weakChannel.lock();
    return channel ? channel->pendingBytes() : 0;
  };
  // False tells the streamer that the packet was not sent, either because the connection is gone
  // or because deliverVideo() found too much queued.
  auto onPacket = [weakSelf](VideoPacket packet) {
    auto self = weakSelf.lock();
    return self && deliverVideo(std::move(packet), *self->channel_, self->helloTime);
  };
  // Each awaitable is made apart first: GCC mishandles temporaries with
  // destructors inside a co_await expression.
  auto making = services.streaming.make(displayID, hello.maxWidth, hello.maxHeight, codec, state.frameRate,
                                        std::move(queuedBytes), std::move(onPacket));
  // If this throws, state.streamer stays null and the teardown removes the virtual display instead
  // of keeping it.
  state.streamer = co_await std::move(making);
  control::StreamControl& streamer = *state.streamer;
  std::weak_ptr<control::StreamControl> weakStreamer = state.streamer;
  // A picture waiting for room goes as soon as the channel's sends complete.
  channel_->setSendCompletionHandler([weakStreamer] {
    if (auto waiting = weakStreamer.lock()) waiting->channelHasRoom();
  });
  streamer.setOnCaptureFailure([weakSelf](std::exception_ptr error) {
    if (auto self = weakSelf.lock()) {
      self->endSession("The Mac stopped screen capture (" + connection_errors::describe(error) +
                       "). Reconnecting should restart it.");
    }
  });
  if (injector_) injector_->setTarget(streamer.displayID(), streamer.width());

  const HostPreferences preferences(services.settings);
  HostFeatures offer = HostFeatures::magnifyGestures | HostFeatures::notices | HostFeatures::macSetupItems;
  if (preferences.sharesCamera()) offer.insert(HostFeatures::camera);
  if (preferences.syncsClipboard()) offer.insert(HostFeatures::clipboardText | HostFeatures::clipboardImages);
  if (preferences.receivesFiles()) offer.insert(HostFeatures::fileTransfer);
  if (codec == VideoCodec::hevc) offer.insert(HostFeatures::hevc);
  // Goes by the rate the streamer really has, not by the one requested from it.
  if (streamer.frameRate() > 60) offer.insert(HostFeatures::highFrameRate);
  if (services.audioDevicesPresent && services.audioDevicesPresent()) {
    if (preferences.sendsSound()) offer.insert(HostFeatures::macSound);
    if (preferences.sharesMicrophone()) offer.insert(HostFeatures::microphone);
    // The codec is offered only when sound goes in at least one direction.
    if (offer.contains(HostFeatures::macSound) || offer.contains(HostFeatures::microphone)) {
      offer.insert(HostFeatures::opusAudio);
    }
  }
  // Later steps test features_, not the offer, since the client's own set has been taken into
  // account only there.
  features_ = HostFeatures::negotiated(offer, hello.features);

  if (features_.contains(HostFeatures::camera)) services.cameraFeed.accept(channel_);
  services.macAudio.start(channel_, features_);
  std::optional<std::string> macName = services.computerName ? services.computerName() : std::nullopt;
  // Queued before streamer.start(), so the pictures that call brings come after the Welcome with
  // their size.
  channel_->send(HostMessage::Welcome{HostProtocol::version, macName.value_or("Mac"), streamer.width(),
                                      streamer.height(), features_});
  streamer.start();

  monitor = services.desktop.startMonitor(channel_, streamer.displayID(), streamer.width(),
                                          features_.contains(HostFeatures::clipboardText),
                                          features_.contains(HostFeatures::clipboardImages));
  if (hooks.event) hooks.event(Event{Event::Streaming{deviceName_}});
  log("Streaming " + std::to_string(streamer.width()) + "x" + std::to_string(streamer.height()) + " at " +
      std::to_string(streamer.frameRate()) + " fps to " + escapedForLog(deviceName_));
  if (state.screenSharingAtStart) {
    log("A Screen Sharing user is connected, so this session shows their screen (display " +
        std::to_string(streamer.displayID()) + "). Displays: " + services.displays.displaySummary());
    if (features_.contains(HostFeatures::notices)) {
      channel_->send(HostMessage::Notice{std::string(screenSharingNotice)});
    }
    if (hooks.event) hooks.event(Event{Event::SharesScreenSharingScreen{}});
  }
  state.tasks.push_back(spawn(main, macSetupLoop(features_, hooks, channel_)));
  state.tasks.push_back(spawn(main, screenSharingWatch(state.screenSharingAtStart, weak_from_this())));
  // This loop gets a strong pointer to the connection, unlike the watch above, so the connection
  // stays alive until the loop ends.
  state.tasks.push_back(spawn(main, bitrateLoop(state.streamer, channel_, shared_from_this())));
}

// Tries three ways in turn: resume a held display that matches exactly, reshape a held one while
// the lid is closed, or create a new one. May return null, and the session then runs without a
// virtual display.
asio::awaitable<std::shared_ptr<control::SessionDisplay>> HostConnection::chooseDisplay(const SessionState& state) {
  const SessionServices& services = *session_;
  const std::string& deviceID = hello_->deviceID;
  const auto isOnline = [&](const control::SessionDisplay& display) {
    const auto online = services.displays.onlineDisplays();
    return std::find(online.begin(), online.end(), display.id()) != online.end();
  };
  const control::KeptDisplay record{nullptr, deviceID, state.width, state.height, state.scale};
  const auto inUse = [&](std::shared_ptr<control::SessionDisplay> display) {
    control::KeptDisplay used = record;
    used.display = std::move(display);
    displays_.use(std::move(used));
  };

  if (const std::optional<control::KeptDisplay> kept = displays_.heldDisplay(); kept && kept->display) {
    // Every property must match, the refresh rate included: a display held at 60 is not resumed
    // for a session at 120.
    if (kept->deviceID == deviceID && kept->pixelWidth == state.width && kept->pixelHeight == state.height &&
        kept->scale == state.scale && kept->display->refreshRateHz() == state.frameRate && isOnline(*kept->display)) {
      std::shared_ptr<control::SessionDisplay> display = displays_.takeHeldDisplay()->display;
      display->setIsIdle(false);
      log("Resuming on virtual display " + std::to_string(display->id()));
      inUse(display);
      co_return display;
    }
    if (services.displays.lidIsClosed() && isOnline(*kept->display)) {
      std::shared_ptr<control::SessionDisplay> display = kept->display;
      // A refused reshape falls through to creating a new display.
      if (co_await display->reshape(state.width, state.height, state.scale, state.frameRate)) {
        // Taken only if the keeper still holds it after the wait.
        if (const auto still = displays_.heldDisplay(); still && still->display == display) displays_.takeHeldDisplay();
        display->setIsIdle(false);
        inUse(display);
        co_return display;
      }
    }
  }

  auto creating = services.displays.create(state.width, state.height, state.scale, state.frameRate,
                                           std::string(Branding::productName) + " (" + deviceName_ + ")");
  auto created = co_await std::move(creating);
  // The old display goes only after the new one has been made, and it goes even if that failed.
  // The keeper is asked again because it may have changed during the wait.
  if (auto old = displays_.takeHeldDisplay(); old && old->display) co_await old->display->remove();
  if (created) inUse(created);
  co_return created;
}

// Undoes a start that may have stopped at any point, so each part is checked before it is
// released. finish() comes last, after the final message and the Ended event.
asio::awaitable<void> HostConnection::teardown(const Hooks& hooks, SessionState& state, std::exception_ptr ended) {
  // The teardown runs to its end even when the run itself was cancelled.
  co_await asio::this_coro::throw_if_cancelled(false);
  const SessionServices& services = *session_;

  for (auto task = state.tasks.rbegin(); task != state.tasks.rend(); ++task) task->cancel();

  std::optional<std::string> reason;
  if (!connection_errors::isClosed(ended)) reason = endReason(ended);
  const std::optional<std::string> hostReason = hostEndReason();
  // A reason set by the host wins over the exception, which may be just a consequence of the host
  // ending the session.
  if (hostReason) reason = hostReason;
  log("Session ended: " + (reason ? escapedForLog(*reason) : std::string("closed by client")));

  services.cameraFeed.endSession(channel_);
  services.macAudio.stop(channel_);

  // Waits for any chunk queued ahead, so a file being written ends first.
  co_await hopTo(filesQueue());
  files.abandon();
  co_await hopTo(*main_);

  if (state.streamer) {
    // Set before the wait below, during which bitrateLoop() can still wake; it reads the flag and
    // leaves the rate alone.
    streamStopped_ = true;
    try {
      co_await state.streamer->stop();
    } catch (...) {
    }
  }

  if (virtualDisplay) {
    // Moved out first, so the member is already empty while the removal or the keeping is awaited.
    std::shared_ptr<control::SessionDisplay> display = std::move(virtualDisplay);
    virtualDisplay.reset();
    try {
      // Kept for a return only if a streamer existed, the host gave no reason and
      // discardsDisplay() does not object.
      if (hostReason || !state.streamer || discardsDisplay()) {
        co_await display->remove();
      } else {
        auto keeping = displays_.keep({display, hello_->deviceID, state.width, state.height, state.scale});
        co_await std::move(keeping);
      }
    } catch (...) {
    }
  }
  if (monitor) {
    monitor->stop();
    monitor.reset();
  }
  if (injector_) injector_->releaseAll();
  releaseActivity();

  // Only an ending that is neither the client's close nor the host's own choice sends its reason
  // here; the others cancel the connection directly.
  if (reason && !hostReason) {
    HostMessage goodbye = HostMessage::Goodbye{*reason};
    co_await sendFinalBounded(std::move(goodbye));
  } else {
    channel_->connection().cancel();
  }
  if (hooks.event) hooks.event(Event{Event::Ended{reason}});
  services.power.releaseAssertion(state.displaySleepAssertion);
  finish();
}

}  // namespace tarnwick
