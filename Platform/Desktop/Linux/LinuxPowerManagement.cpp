/*
 * Keeps a Linux desktop awake and reports its power state through logind, UPower and the
 * screensaver service. What a caller holds is a Held record under a nonzero number: a descriptor
 * for system sleep, a cookie for display sleep, or neither for user activity. Releasing takes the
 * record out of the table under the lock and undoes it afterwards, so no bus call is made with the
 * lock held. The queries do not use that table.
 */
#include "Platform/Desktop/Linux/LinuxPowerManagement.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "Platform/Desktop/Linux/RemoteDesktopConnections.h"

namespace tarnwick {

namespace {
constexpr const char* login1 = "org.freedesktop.login1";
constexpr const char* login1Path = "/org/freedesktop/login1";
constexpr const char* login1Manager = "org.freedesktop.login1.Manager";
constexpr const char* screenSaver = "org.freedesktop.ScreenSaver";
constexpr const char* screenSaverPath = "/org/freedesktop/ScreenSaver";

// A file that is missing or cannot be read gives an empty string, which the callers treat as an
// absent value.
std::string firstLine(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}
}  // namespace

LinuxPowerManagement::LinuxPowerManagement(std::string applicationName, std::filesystem::path powerSupplies,
                                           std::filesystem::path processes)
    : applicationName_(std::move(applicationName)),
      powerSupplies_(std::move(powerSupplies)),
      processes_(std::move(processes)) {}

LinuxPowerManagement::~LinuxPowerManagement() {
  std::map<AssertionID, Held> held;
  {
    std::lock_guard guard(lock_);
    held.swap(held_);
  }
  for (auto& [id, h] : held) {
    if (h.inhibitorFd >= 0) ::close(h.inhibitorFd);
  }
}

PowerManagement::AssertionID LinuxPowerManagement::remember(Held held) {
  std::lock_guard guard(lock_);
  AssertionID id = nextID_++;
  // Zero tells callers that there is no assertion, so a counter that wraps round to 0 goes on at
  // 1.
  if (nextID_ == 0) nextID_ = 1;
  held_.emplace(id, held);
  return id;
}

PowerManagement::AssertionID LinuxPowerManagement::createAssertion(AssertionType type, std::string_view name) {
  const std::string why(name);
  Held held;
  if (type == AssertionType::preventUserIdleSystemSleep) {
    system_.call(
        login1, login1Path, login1Manager, "Inhibit",
        [&](sd_bus_message* m) {
          return sd_bus_message_append(m, "ssss", "idle", applicationName_.c_str(), why.c_str(), "block");
        },
        [&](sd_bus_message* reply) {
          int fd = -1;
          int r = sd_bus_message_read(reply, "h", &fd);
          if (r < 0) return r;
          // The reply owns its descriptor; keep our own copy.
          held.inhibitorFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
          // The copy is numbered 3 or higher, clear of the standard streams, and closes on exec,
          // so a program started later cannot keep the inhibitor alive. A failed copy is reported
          // as a negative errno, the form sd-bus uses for errors.
          return held.inhibitorFd < 0 ? -errno : 0;
        });
    // The descriptor itself shows success: it is still -1 if the call failed, the reply could not
    // be read or the copy was not made.
    if (held.inhibitorFd < 0) return 0;
  } else {
    const bool ok = session_.call(
        screenSaver, screenSaverPath, screenSaver, "Inhibit",
        [&](sd_bus_message* m) { return sd_bus_message_append(m, "ss", applicationName_.c_str(), why.c_str()); },
        [&](sd_bus_message* reply) { return sd_bus_message_read(reply, "u", &held.cookie); });
    if (!ok) return 0;
  }
  return remember(held);
}

void LinuxPowerManagement::releaseAssertion(AssertionID id) {
  if (id == 0) return;
  Held held;
  {
    std::lock_guard guard(lock_);
    auto it = held_.find(id);
    // An unknown number, or one released before, ends here. Erasing the record under the lock
    // means that of two threads releasing the same number only one closes the descriptor.
    if (it == held_.end()) return;
    held = it->second;
    held_.erase(it);
  }
  // logind ends the inhibition once the last copy of its descriptor is closed, so no bus call is
  // needed for this kind.
  if (held.inhibitorFd >= 0) ::close(held.inhibitorFd);
  if (held.cookie != 0) {
    session_.call(
        screenSaver, screenSaverPath, screenSaver, "UnInhibit",
        [&](sd_bus_message* m) { return sd_bus_message_append(m, "u", held.cookie); }, nullptr);
  }
}

void LinuxPowerManagement::declareUserActivity(std::string_view, AssertionID& id) {
  session_.call(screenSaver, screenSaverPath, screenSaver, "SimulateUserActivity", nullptr, nullptr);
  // The empty record only gives the caller a number to pass in again and to release later. It is
  // made whether or not the screensaver took the call.
  if (id == 0) id = remember(Held{});
}

std::optional<std::string> LinuxPowerManagement::providingPowerSourceType() {
  bool onBattery = false;
  // A false return means that UPower gave no answer, not that the machine is on mains, so only
  // then are the sysfs files consulted.
  if (system_.booleanProperty("org.freedesktop.UPower", "/org/freedesktop/UPower", "org.freedesktop.UPower",
                              "OnBattery", onBattery))
    return onBattery ? "Battery Power" : "AC Power";
  return powerSourceFromSysfs(powerSupplies_);
}

std::optional<std::string> LinuxPowerManagement::powerSourceFromSysfs(const std::filesystem::path& supplies) {
  std::error_code error;
  bool mainsOnline = false;
  bool battery = false;
  // With the error argument, a folder that cannot be opened yields no entries instead of an
  // exception, and the result is then nullopt.
  for (const auto& entry : std::filesystem::directory_iterator(supplies, error)) {
    // A wireless mouse's or keyboard's battery (scope "Device") does not
    // power the machine.
    if (firstLine(entry.path() / "scope") == "Device") continue;
    const std::string type = firstLine(entry.path() / "type");
    if (type == "Mains" || type == "USB") {
      if (firstLine(entry.path() / "online") == "1") mainsOnline = true;
    } else if (type == "Battery") {
      battery = true;
    }
  }
  // An online supply wins over a battery: BAT0 with AC reading 1 gives "AC Power", and with AC
  // reading 0 "Battery Power". An offline supply with no battery gives nullopt.
  if (mainsOnline) return "AC Power";
  if (battery) return "Battery Power";
  return std::nullopt;
}

std::map<std::int64_t, std::vector<PowerManagement::Assertion>> LinuxPowerManagement::assertionsByProcess() {
  std::map<std::int64_t, std::vector<Assertion>> result;
  const bool ok =
      system_.call(login1, login1Path, login1Manager, "ListInhibitors", nullptr, [&](sd_bus_message* reply) {
        int r = sd_bus_message_enter_container(reply, 'a', "(ssssuu)");
        if (r < 0) return r;
        // These pointers refer to memory inside the reply, so the text is copied into the result
        // before the reply goes away.
        const char *what, *who, *why, *mode;
        std::uint32_t uid, pid;
        // The read gives a positive value for each entry, 0 at the end of the array and a negative
        // one on error, which the return below tells apart.
        while ((r = sd_bus_message_read(reply, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid)) > 0) {
          std::string process = firstLine(processes_ / std::to_string(pid) / "comm");
          // The comm file is gone once the process has ended, so the name it gave to logind is
          // used instead.
          if (process.empty()) process = who;
          result[pid].push_back({{"Process Name", process}, {"AssertName", why}, {"AssertType", what}});
        }
        return r < 0 ? r : sd_bus_message_exit_container(reply);
      });
  // Entries read before a failure are dropped, so a partial list is not taken for the whole. The
  // remote-desktop entry is added after this and is therefore reported even when logind does not
  // answer.
  if (!ok) result.clear();
  // A remote-desktop user counts as the system's Screen Sharing user.
  if (remoteDesktopUserConnected(processes_))
    result[0].push_back({{"Process Name", screenSharingProcessName},
                         {"AssertName", screenSharingAssertionName},
                         {"AssertType", "PreventUserIdleDisplaySleep"}});
  return result;
}

std::optional<bool> LinuxPowerManagement::lidClosed() {
  bool closed = false;
  // A property that cannot be read means unknown, which is kept apart from an open lid.
  if (!system_.booleanProperty(login1, login1Path, login1Manager, "LidClosed", closed)) return std::nullopt;
  return closed;
}

}  // namespace tarnwick
