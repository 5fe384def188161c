#pragma once
// The desktop's displays as host control asks for them: new virtual
// displays, the online displays and the lid, the main display and its
// restore at start-up, and the summary for the log.

#include <memory>
#include <vector>

#include "Platform/Desktop/PowerManagement.h"
#include "TarnwickHost/Control/Services/Displays.h"
#include "TarnwickHost/Displays/DisplayServices.h"

namespace tarnwick {

class DesktopDisplays final : public control::Displays {
 public:
  // Both must outlive the object; the lid state comes from `power`.
  DesktopDisplays(DisplayServices& services, PowerManagement& power) : services_(services), power_(power) {}

  asio::awaitable<std::shared_ptr<control::SessionDisplay>> create(std::int64_t pixelWidth, std::int64_t pixelHeight,
                                                                   std::int64_t scale, std::int64_t refreshRate,
                                                                   std::string name) override;
  bool lidIsClosed() override { return power_.lidClosed().value_or(false); }
  std::vector<std::uint32_t> onlineDisplays() override { return services_.displays.onlineDisplays(); }
  bool makeMain(std::uint32_t displayID) override;
  std::optional<std::uint32_t> savedMainDisplay() override;
  std::string displaySummary() override;
  asio::awaitable<void> restoreAtStartup() override;

 private:
  DisplayServices& services_;
  PowerManagement& power_;
};

}  // namespace tarnwick
