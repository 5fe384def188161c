#include "Platform/Desktop/Linux/Gnome/GnomePowerManagement.h"

#include <algorithm>

#include "Platform/Mutter/Linux/MutterBus.h"

namespace tarnwick {

namespace {
constexpr const char* remoteDesktop = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* remoteDesktopSession = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr const char* sessionManager = "org.gnome.SessionManager";
constexpr const char* sessionManagerPath = "/org/gnome/SessionManager";
// gnome-session's inhibition of the session being marked idle, which is
// what dims and blanks the screen.
constexpr std::uint32_t inhibitIdle = 8;
}  // namespace

GnomePowerManagement::GnomePowerManagement(std::unique_ptr<PowerManagement> others, std::string applicationName)
    : others_(std::move(others)), applicationName_(std::move(applicationName)) {}

GnomePowerManagement::~GnomePowerManagement() {
  MutexLock lock(lock_);
  for (const auto& [id, held] : held_)
    if (held.others != 0) others_->releaseAssertion(held.others);
  closeActivitySessionLocked();
  // gnome-session drops the inhibitions of a connection that goes.
  sessionBus_.reset();
}

PowerManagement::AssertionID GnomePowerManagement::remember(Held held) {
  const AssertionID id = nextID_++;
  if (nextID_ == 0) nextID_ = 1;
  held_.emplace(id, held);
  return id;
}

PowerManagement::AssertionID GnomePowerManagement::createAssertion(AssertionType type, std::string_view name) {
  MutexLock lock(lock_);
  Held held;
  if (type == AssertionType::preventUserIdleDisplaySleep) {
    if (!sessionBus_) sessionBus_ = MutterBus::open();
    if (sessionBus_ && sessionBus_->hasOwner(sessionManager)) {
      const std::string why(name);
      sessionBus_->call(
          sessionManager, sessionManagerPath, sessionManager, "Inhibit",
          [&](sd_bus_message* m) {
            return sd_bus_message_append(m, "susu", applicationName_.c_str(), std::uint32_t(0), why.c_str(),
                                         inhibitIdle);
          },
          [&](sd_bus_message* reply) { return sd_bus_message_read(reply, "u", &held.cookie); });
    }
  }
  if (held.cookie == 0) {
    held.others = others_->createAssertion(type, name);
    if (held.others == 0) return 0;
  }
  return remember(held);
}

void GnomePowerManagement::releaseAssertion(AssertionID id) {
  MutexLock lock(lock_);
  const auto it = held_.find(id);
  if (it == held_.end()) return;
  const Held held = it->second;
  held_.erase(it);
  if (held.others != 0) others_->releaseAssertion(held.others);
  if (held.cookie != 0 && sessionBus_)
    sessionBus_->call(
        sessionManager, sessionManagerPath, sessionManager, "Uninhibit",
        [&](sd_bus_message* m) { return sd_bus_message_append(m, "u", held.cookie); }, nullptr);
  if (held.activity &&
      std::none_of(held_.begin(), held_.end(), [](const auto& entry) { return entry.second.activity; }))
    closeActivitySessionLocked();
}

void GnomePowerManagement::declareUserActivity(std::string_view name, AssertionID& id) {
  MutexLock lock(lock_);
  // A session mutter closed (or a connection that went) is opened again once.
  if (!pokeLocked()) {
    closeActivitySessionLocked();
    if (!pokeLocked()) {
      closeActivitySessionLocked();
      AssertionID ignored = 0;
      others_->declareUserActivity(name, ignored);
      others_->releaseAssertion(ignored);
    }
  }
  if (id == 0 || held_.find(id) == held_.end()) id = remember(Held{0, 0, true});
}

bool GnomePowerManagement::pokeLocked() {
  if (!activityBus_) {
    activityBus_ = MutterBus::open();
    if (!activityBus_) return false;
    std::string session;
    const bool made = activityBus_->call(remoteDesktop, "/org/gnome/Mutter/RemoteDesktop", remoteDesktop,
                                         "CreateSession", nullptr, [&](sd_bus_message* reply) {
                                           const char* path = nullptr;
                                           const int r = sd_bus_message_read(reply, "o", &path);
                                           if (r >= 0) session = path;
                                           return r;
                                         });
    if (!made) return false;
    activitySession_ = session;
    if (!activityBus_->call(remoteDesktop, activitySession_.c_str(), remoteDesktopSession, "Start", nullptr, nullptr))
      return false;
  }
  return activityBus_->call(
      remoteDesktop, activitySession_.c_str(), remoteDesktopSession, "NotifyPointerMotionRelative",
      [](sd_bus_message* m) { return sd_bus_message_append(m, "dd", 0.0, 0.0); }, nullptr);
}

void GnomePowerManagement::closeActivitySessionLocked() {
  // Closing the connection alone would end the session too.
  if (activityBus_ && !activitySession_.empty())
    activityBus_->call(remoteDesktop, activitySession_.c_str(), remoteDesktopSession, "Stop", nullptr, nullptr);
  activityBus_.reset();
  activitySession_.clear();
}

}  // namespace tarnwick
