#include "TarnwickHost/Displays/DesktopDisplays.h"

#include "TarnwickHost/Displays/MainDisplay.h"
#include "TarnwickHost/Displays/VirtualDisplay.h"

namespace tarnwick {

asio::awaitable<std::shared_ptr<control::SessionDisplay>> DesktopDisplays::create(
    std::int64_t pixelWidth, std::int64_t pixelHeight, std::int64_t scale, std::int64_t refreshRate, std::string name) {
  std::shared_ptr<VirtualDisplay> display =
      co_await VirtualDisplay::create(services_, pixelWidth, pixelHeight, scale, refreshRate, std::move(name));
  co_return display;
}

bool DesktopDisplays::makeMain(std::uint32_t displayID) { return tarnwick::makeMain(services_.displays, displayID); }

std::optional<std::uint32_t> DesktopDisplays::savedMainDisplay() {
  return tarnwick::savedMainDisplay(services_.settings);
}

std::string DesktopDisplays::displaySummary() { return VirtualDisplay::displaySummary(services_.displays); }

asio::awaitable<void> DesktopDisplays::restoreAtStartup() {
  // Helpers of an earlier run that died outright leave their outputs behind.
  services_.displays.removeStaleVirtualDisplays();
  co_await restoreMainDisplayAtStartup(services_);
}

}  // namespace tarnwick
