#include "Platform/Session/Linux/Gnome/MutterDisplayPowerEvents.h"

#include "Platform/Mutter/Linux/MutterBus.h"
#include "Platform/Mutter/Linux/MutterDisplayState.h"

namespace tarnwick {

namespace {

enum class Screens { unknown, awake, asleep };

// Whether mutter has the screens in power saving.
Screens screens(MutterBus& bus) {
  std::int32_t mode = -1;
  const bool read =
      bus.property(mutterDisplayConfigService, mutterDisplayConfigPath, "org.gnome.Mutter.DisplayConfig",
                   "PowerSaveMode", "i", [&](sd_bus_message* m) { return sd_bus_message_read(m, "i", &mode); });
  if (!read || mode < 0) return Screens::unknown;
  return mode == 0 ? Screens::awake : Screens::asleep;
}

}  // namespace

MutterDisplayPowerEvents::MutterDisplayPowerEvents(LogSink& log) : log_(log) {
  watcher_ = std::thread([this] { watch(); });
}

MutterDisplayPowerEvents::~MutterDisplayPowerEvents() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopRequested_.notify_all();
  watcher_.join();
}

void MutterDisplayPowerEvents::observe(SerialQueue& queue, Observer observer) {
  std::lock_guard lock(mutex_);
  anchor_ = queue.anchor();
  observer_ = std::move(observer);
}

void MutterDisplayPowerEvents::watch() {
  std::unique_ptr<MutterBus> bus = MutterBus::open();
  const auto ask = [&] {
    if (!bus || !bus->isOpen()) bus = MutterBus::open();
    return bus ? screens(*bus) : Screens::unknown;
  };
  Screens known = ask();
  bool toldUnknown = false;
  std::unique_lock lock(mutex_);
  while (!stopRequested_.wait_for(lock, pollInterval, [this] { return stopping_; })) {
    lock.unlock();
    const Screens now = ask();
    lock.lock();
    if (now == Screens::unknown) {
      if (!toldUnknown)
        log_.write(LogSink::Level::error,
                   "Display sleep and wake aren't followed: mutter does not tell its power saving");
      toldUnknown = true;
      known = now;
      continue;
    }
    toldUnknown = false;
    if (now == known) continue;
    const bool changed = known != Screens::unknown;
    known = now;
    if (!changed || !anchor_) continue;
    const auto& callback = now == Screens::asleep ? observer_.screensDidSleep : observer_.screensDidWake;
    if (callback) anchor_->post([callback] { callback(); });
  }
}

}  // namespace tarnwick
