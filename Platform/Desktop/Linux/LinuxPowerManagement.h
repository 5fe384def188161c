#pragma once
// Power management on a Linux desktop:
//   idle system sleep   a logind "idle" inhibitor (system bus), held by its file descriptor
//   idle display sleep  org.freedesktop.ScreenSaver.Inhibit (session bus), held by its cookie
//   user activity       org.freedesktop.ScreenSaver.SimulateUserActivity
//   power source        UPower's OnBattery; else /sys/class/power_supply; else unknown
//   by process          logind's ListInhibitors: "Process Name" (the process's comm, else
//                       the inhibitor's who), "AssertName" (why), "AssertType" (what)
//   lid                 logind's LidClosed, when the machine has a lid switch

#include <filesystem>
#include <map>
#include <mutex>

#include "Platform/Desktop/Linux/SdBus.h"
#include "Platform/Desktop/PowerManagement.h"

namespace tarnwick {

class LinuxPowerManagement final : public PowerManagement {
 public:
  explicit LinuxPowerManagement(std::string applicationName,
                                std::filesystem::path powerSupplies = "/sys/class/power_supply",
                                std::filesystem::path processes = "/proc");
  ~LinuxPowerManagement() override;

  AssertionID createAssertion(AssertionType type, std::string_view name) override;
  void releaseAssertion(AssertionID id) override;
  void declareUserActivity(std::string_view name, AssertionID& id) override;
  std::optional<std::string> providingPowerSourceType() override;
  std::map<std::int64_t, std::vector<Assertion>> assertionsByProcess() override;
  std::optional<bool> lidClosed() override;

  // The power-supply rule on its own: "AC Power" when a mains supply is
  // online, "Battery Power" when only batteries of the machine are present
  // (a peripheral's battery, scope "Device", does not count), else none.
  static std::optional<std::string> powerSourceFromSysfs(const std::filesystem::path& supplies);

 private:
  struct Held {
    int inhibitorFd = -1;      // logind inhibitor
    std::uint32_t cookie = 0;  // screensaver inhibition
  };
  AssertionID remember(Held held);

  const std::string applicationName_;
  const std::filesystem::path powerSupplies_;
  const std::filesystem::path processes_;
  SdBus system_{SdBus::Kind::system};
  SdBus session_{SdBus::Kind::user};
  std::mutex lock_;  // guards held_ and nextID_
  std::map<AssertionID, Held> held_;
  AssertionID nextID_ = 1;
};

}  // namespace tarnwick
