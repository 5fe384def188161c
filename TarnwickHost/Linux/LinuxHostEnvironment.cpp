/*
 * Builds the host's platform services for a Linux desktop and hands them out by reference. The
 * constructor makes one Objects block, puts in the power backend that fits the chosen desktop and
 * then calls makeDesktop(); the service accessors only return what it set up. The environment owns
 * those services, so a reference is good only as long as the environment lives. Folder paths are
 * asked for on each call, while the executable's path is read once at construction.
 */
#include "TarnwickHost/Linux/LinuxHostEnvironment.h"

#include <unistd.h>

#include <fstream>
#include <string>

#include "Base/ProductIdentifiers.h"
#include "Platform/Desktop/Linux/DBusNotificationCenter.h"
#include "Platform/Desktop/Linux/Gnome/GnomePowerManagement.h"
#include "Platform/Desktop/Linux/JournalSystemLog.h"
#include "Platform/Desktop/Linux/LinuxPowerManagement.h"
#include "Platform/Desktop/Linux/SecretServiceKeychain.h"
#include "Platform/Desktop/Linux/XattrDownloadMarking.h"
#include "Platform/Desktop/StandardFolders.h"
#include "Platform/Discovery/Linux/AvahiServiceDiscovery.h"
#include "Platform/Network/Linux/LinuxNetworkInterfaces.h"
#include "Platform/Session/Linux/RunningExecutable.h"
#include "Platform/Settings/Linux/FileSettingsStore.h"
#include "Platform/Transport/Linux/SocketTransport.h"
#include "RemoteCore/Branding.h"
#include "TarnwickHost/Control/Log.h"

namespace tarnwick {

namespace {

constexpr std::string_view logsApplicationFolder = "TarnwickHost";

// PRETTY_HOSTNAME of /etc/machine-info (what hostnamectl sets as the
// machine's display name), unquoted; empty when absent.
std::string prettyHostName() {
  // If the file cannot be opened, the first getline fails and the function returns the empty
  // string.
  std::ifstream file("/etc/machine-info");
  std::string line;
  constexpr std::string_view key = "PRETTY_HOSTNAME=";
  while (std::getline(file, line)) {
    // Searching backwards from position 0 can match only at the start of the line, so this is a
    // prefix test; a line starting "#PRETTY_HOSTNAME=" is skipped.
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    // The size check keeps a lone quote from counting as both the opening and the closing one.
    // "Living Room" with its quotes has 13 characters, and substr(1, 11) leaves the name.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return {};
}

}  // namespace

// Members are built in this order and destroyed in reverse. power starts empty because its type
// depends on the options; the environment's constructor fills it.
struct LinuxHostEnvironment::Objects {
  LinuxNetworkInterfaces interfaces;
  SecretServiceKeychain keychain;
  // The application's icon and desktop entry share its identifier.
  DBusNotificationCenter notifications{std::string(Branding::hostAppName),
                                       std::string(ProductIdentifiers::hostApplication),
                                       std::string(ProductIdentifiers::hostApplication)};
  // On GNOME user activity and idle display sleep go through the session's
  // own services; everything else is the Linux backend's.
  std::unique_ptr<PowerManagement> power;
  // A damaged file (an edit by hand that went wrong) is reported and kept.
  FileSettingsStore settings{FileSettingsStore::fileFor(ProductIdentifiers::hostApplication),
                             [](const SettingsFileError& problem) { log(problem.description()); }};
  JournalSystemLog systemLog{"TarnwickHost", std::string(ProductIdentifiers::hostApplication), "connection"};
  // Takes the interfaces member, which therefore has to stay declared above it.
  SocketTransport transport{interfaces};
  AvahiServiceDiscovery discovery;
  XattrDownloadMarking marking;
};

LinuxHostEnvironment::LinuxHostEnvironment(SerialQueue& main, Options options)
    : main_(main),
      options_(std::move(options)),
      executable_(runningExecutable()),
      objects_(std::make_unique<Objects>()) {
  // The listener's admission summaries belong in the application's log.
  objects_->transport.setLog([](std::string_view line) { log(line); });
  // Made for both desktops: GNOME's object takes it over and wraps it, otherwise it is used
  // directly.
  auto linuxPower = std::make_unique<LinuxPowerManagement>(std::string(Branding::hostAppName));
  if (options_.backends == DesktopBackends::gnomeWayland)
    objects_->power = std::make_unique<GnomePowerManagement>(std::move(linuxPower), std::string(Branding::hostAppName));
  else
    objects_->power = std::move(linuxPower);
  // Comes last, when the options and the shared objects, power included, are complete.
  makeDesktop();
}
// Defined here because Objects is a complete type only in this file, and unique_ptr needs that to
// delete it. Desktop is deleted through DesktopDeleter instead.
LinuxHostEnvironment::~LinuxHostEnvironment() = default;

Keychain& LinuxHostEnvironment::keychain() { return objects_->keychain; }
NotificationCenter& LinuxHostEnvironment::notifications() { return objects_->notifications; }
// Both branches of the constructor set power, so the pointer is not null here.
PowerManagement& LinuxHostEnvironment::power() { return *objects_->power; }
SettingsStore& LinuxHostEnvironment::settings() { return objects_->settings; }
SystemLog& LinuxHostEnvironment::systemLog() { return objects_->systemLog; }
Transport& LinuxHostEnvironment::transport() { return objects_->transport; }
ServiceAdvertiser& LinuxHostEnvironment::advertiser() { return objects_->discovery; }
NetworkInterfaces& LinuxHostEnvironment::networkInterfaces() { return objects_->interfaces; }

Pasteboard* LinuxHostEnvironment::pasteboard() { return options_.pasteboard; }
DownloadMarking& LinuxHostEnvironment::downloadMarking() { return objects_->marking; }

std::filesystem::path LinuxHostEnvironment::executable() { return executable_; }
std::filesystem::path LinuxHostEnvironment::homeFolder() { return StandardFolders::home(); }
std::filesystem::path LinuxHostEnvironment::dataFolder() { return StandardFolders::data(); }
std::filesystem::path LinuxHostEnvironment::logsFolder() { return StandardFolders::logs(logsApplicationFolder); }
std::filesystem::path LinuxHostEnvironment::downloadsFolder() { return StandardFolders::downloads(); }
std::filesystem::path LinuxHostEnvironment::temporaryFolder() { return StandardFolders::temporary(); }

// Prefers the display name a person chose, then the network host name; none when neither gives any
// text.
std::optional<std::string> LinuxHostEnvironment::computerName() {
  if (std::string pretty = prettyHostName(); !pretty.empty()) return pretty;
  // Zero-filled, with one byte less offered to gethostname, so a name cut off at 255 characters
  // still ends in a zero.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return std::nullopt;
  return std::string(name);
}

}  // namespace tarnwick
