// A streaming session's periodic tasks and its video sink.

#include <array>
#include <chrono>
#include <cstdio>
#include <string>

#include "Base/Coroutines.h"
#include "Base/QueueExecutor.h"
#include "RemoteCore/AdaptiveBitrate.h"
#include "TarnwickHost/Control/HostConnection.h"
#include "TarnwickHost/Control/Log.h"
#include "TarnwickHost/Control/SessionServices.h"

namespace tarnwick {

namespace {

// Sleeps on the current queue's clock; false when the task was cancelled.
asio::awaitable<bool> waitFor(Duration period) {
  // The loops below switch off throwing on cancellation, so it has to be asked for. The check
  // before the sleep catches a cancel that came during the caller's previous await, the one after
  // it a cancel that came as the sleep ran out.
  const auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) co_return false;
  const SleepResult result = co_await sleepFor(period);
  if (result == SleepResult::cancelled) co_return false;
  const auto after = co_await asio::this_coro::cancellation_state;
  co_return after.cancelled() == asio::cancellation_type::none;
}

// The executor must belong to one of the queues. Using the queue's clock lets a test with a manual
// queue control the time.
const Clock& currentClock(const asio::any_io_executor& executor) { return queueExecutorOf(executor).queue().clock(); }

}  // namespace

// Holds the connection weakly and locks it just for each call, so the loop does not prolong its
// life. The first call comes after a full period, as startSession() has already made one.
asio::awaitable<void> HostConnection::keepAwakeLoop(std::weak_ptr<HostConnection> connection) {
  co_await asio::this_coro::throw_if_cancelled(false);
  while (co_await waitFor(keepAwakePeriod)) {
    if (auto self = connection.lock()) self->declareActivity();
  }
}

// Takes the hooks and the display by value, because the coroutine outlives the call that spawned
// it. Without a hook or a display it idles until cancelled.
asio::awaitable<void> HostConnection::displayModeLoop(Hooks hooks, std::shared_ptr<control::SessionDisplay> display) {
  co_await asio::this_coro::throw_if_cancelled(false);
  while (co_await waitFor(displayModePeriod)) {
    if (!hooks.displayMode) continue;
    const DisplayMode mode = co_await hooks.displayMode();
    if (!display) continue;
    if (mode == DisplayMode::mirror) {
      display->mirror();
    } else {
      display->unmirror();
    }
  }
}

asio::awaitable<void> HostConnection::macSetupLoop(HostFeatures features, Hooks hooks,
                                                   std::shared_ptr<MessageChannel> channel) {
  if (!features.contains(HostFeatures::macSetupItems) || !hooks.macSetup) co_return;
  co_await asio::this_coro::throw_if_cancelled(false);
  std::optional<std::vector<MacSetupItem>> lastSent;
  // The body runs before the first wait, so the client gets the items at once; later rounds send
  // only a list that differs from the last one sent.
  do {
    std::vector<MacSetupItem> items = co_await hooks.macSetup();
    if (!lastSent || *lastSent != items) {
      channel->send(HostMessage::MacSetup{items});
      lastSent = std::move(items);
    }
  } while (co_await waitFor(macSetupPeriod));
}

// Compares with the state at the start, not with the previous round, and returns after the first
// difference: one watch ends its session at most once.
asio::awaitable<void> HostConnection::screenSharingWatch(bool atStart, std::weak_ptr<HostConnection> connection) {
  co_await asio::this_coro::throw_if_cancelled(false);
  while (co_await waitFor(screenSharingPeriod)) {
    // The strong pointer lives for one round and is gone again before the next sleep.
    auto self = connection.lock();
    if (!self || !self->session_) co_return;
    const bool now = isScreenSharingConnected(self->session_->power);
    if (now == atStart) continue;
    log(std::string(now ? "A Screen Sharing user connected" : "The Screen Sharing user left") +
        "; restarting the session on " + (now ? "the Screen Sharing user's screen" : "its own display") +
        ". Displays: " + self->session_->displays.displaySummary());
    self->endSession(now ? "Someone connected to the Mac with Screen Sharing."
                         : "The Screen Sharing user disconnected.");
    co_return;
  }
}

// Each round feeds the controller the queued bytes, the drops and the round trip since the last
// round, and applies a rate only if it returns one.
asio::awaitable<void> HostConnection::bitrateLoop(std::shared_ptr<control::StreamControl> streamer,
                                                  std::shared_ptr<MessageChannel> channel,
                                                  std::shared_ptr<HostConnection> connection) {
  co_await asio::this_coro::throw_if_cancelled(false);
  const Clock& clock = currentClock(co_await asio::this_coro::executor);
  AdaptiveBitrate controller(lowestBitRate, streamer->maximumBitRate());
  const TimePoint start = clock.now();
  while (co_await waitFor(bitratePeriod)) {
    const double now = std::chrono::duration<double>(clock.now() - start).count();
    const std::int64_t pending = channel->pendingBytes();
    const control::StreamControl::RecentCounts counts = streamer->takeRecentCounts();
    // Skipped pictures count as drops only when they exceed half of those captured: with 60
    // captured, 31 skipped count (60 < 62) but 30 do not (60 < 60 is false).
    const std::int64_t drops = counts.networkDrops + (counts.captured < 2 * counts.skipped ? counts.skipped : 0);
    const std::optional<double> roundTrip = connection->roundTrips.take();
    const std::int64_t old = controller.current();
    const std::optional<std::int64_t> rate = controller.update(pending, drops, roundTrip, now);
    if (!rate) continue;
    // A stopped streamer keeps the rate it had.
    if (connection->streamStopped_) co_return;
    streamer->setBitRate(*rate);
    std::array<char, 96> line{};
    std::snprintf(line.data(), line.size(), "Bitrate %.1f \u2192 %.1f Mbit/s", static_cast<double>(old) / 1e6,
                  static_cast<double>(*rate) / 1e6);
    log(line.data());
  }
}

// The budget is checked before sending, so a refused packet never enters the channel, and false
// lets the streamer know.
bool HostConnection::deliverVideo(VideoPacket packet, MessageChannel& channel, LatestValue<TimePoint>& helloTime) {
  if (!VideoQueueBudget::admitsPacket(channel.pendingBytes())) return false;
  channel.send(HostMessage::Video{std::move(packet)});
  // The delay is logged by the packet that finds a hello time waiting; without one, nothing is
  // logged.
  if (const auto hello = helloTime.take()) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(channel.queue().clock().now() - *hello);
    log("First frame " + std::to_string(elapsed.count()) + " ms after the hello");
  }
  return true;
}

// The listed identifiers must match exactly, case included. Anything starting with "image/" passes
// too, so "image/avif" is accepted without being listed.
bool HostConnection::isImageType(std::string_view type) {
  static constexpr std::array<std::string_view, 9> images = {
      "public.image", "public.png",         "public.jpeg",       "public.tiff",         "public.heic",
      "public.heif",  "com.compuserve.gif", "com.microsoft.bmp", "org.webmproject.webp"};
  for (const auto image : images) {
    if (type == image) return true;
  }
  return type.starts_with("image/");
}

}  // namespace tarnwick
