/*
 * Runs a dbus-daemon on a configuration written into a temporary folder and points the process's
 * bus variables at the address it prints. Mock services are then started as children, and each
 * start polls the bus until the expected name has an owner. The daemon has to outlive the mocks,
 * which are its clients.
 */
#include "tests/Support/PrivateDBus.h"

#include <systemd/sd-bus.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace tarnwick::testing {

namespace {
// A session-like bus that lets every client talk to every other and has no
// service directories, so nothing is started on demand.
constexpr const char* configuration =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=@FOLDER@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Fills in the 8 characters of the placeholder. The temporary stream closes at the end of its
// statement, so the file is complete before the daemon reads it.
std::string writeConfiguration(const std::string& folder) {
  std::string text = configuration;
  text.replace(text.find("@FOLDER@"), 8, folder);
  const std::string path = folder + "/bus.conf";
  std::ofstream(path) << text;
  return path;
}
}  // namespace

// folder_ is declared before daemon_ and so exists when the configuration is written during
// initialization.
PrivateDBus::PrivateDBus()
    : folder_(std::make_unique<TemporaryFolder>("PrivateDBus")),
      daemon_({"dbus-daemon", "--config-file=" + writeConfiguration(folder_->path()), "--nofork", "--nopidfile",
               "--print-address=1"},
              true) {
  // The daemon prints its address on the captured standard output; an empty line means it ended or
  // took over 10 seconds.
  address_ = daemon_.readLine(std::chrono::seconds(10));
  if (address_.empty()) throw std::runtime_error("dbus-daemon did not start");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
}

PrivateDBus::~PrivateDBus() {
  mocks_.clear();
  daemon_.stop();
}

// Asks over a fresh connection each time. A failure at any step counts as not owned, which lets
// startMock() simply poll again.
bool PrivateDBus::hasOwner(const std::string& busName) {
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return false;
  bool owned = false;
  // Being a bus client makes sd-bus say hello to the daemon, which must come before other calls.
  if (sd_bus_set_address(bus, address_.c_str()) >= 0 && sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0) {
    sd_bus_message* reply = nullptr;
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C compound literal
    int has = 0;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                           &error, &reply, "s", busName.c_str()) >= 0 &&
        sd_bus_message_read(reply, "b", &has) >= 0)
      owned = has != 0;
    // Both releases accept the untouched error and the null reply that a failed call leaves.
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
  }
  sd_bus_flush_close_unref(bus);
  return owned;
}

void PrivateDBus::startMock(const std::string& templateName, const std::string& busName, const std::string& parameters,
                            const std::string& logFile) {
  std::vector<std::string> argv{"/usr/bin/python3", "-m", "dbusmock", "--template", templateName};
  if (!parameters.empty()) argv.insert(argv.end(), {"--parameters", parameters});
  if (!logFile.empty()) argv.insert(argv.end(), {"--logfile", logFile});
  // Stored before the wait, so a mock that never takes its name is still stopped with this object.
  mocks_.emplace_back(argv);
  if (!waitUntil([&] { return hasOwner(busName); }, std::chrono::seconds(20)))
    throw std::runtime_error("mock service " + busName + " did not appear");
}

}  // namespace tarnwick::testing
