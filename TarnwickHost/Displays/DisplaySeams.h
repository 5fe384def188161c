#pragma once
// Host control's view of the displays subsystem over the concrete classes:
// one virtual display, the desktop's displays and the display keeper.

#include <memory>
#include <vector>

#include "Platform/Desktop/PowerManagement.h"
#include "TarnwickHost/Control/Services/Displays.h"
#include "TarnwickHost/Displays/DisplayKeeper.h"
#include "TarnwickHost/Displays/DisplayServices.h"
#include "TarnwickHost/Displays/VirtualDisplay.h"

namespace tarnwick {

class VirtualDisplaySeam final : public control::VirtualDisplay {
 public:
  explicit VirtualDisplaySeam(std::shared_ptr<tarnwick::VirtualDisplay> display) : display_(std::move(display)) {}

  const std::shared_ptr<tarnwick::VirtualDisplay>& display() const { return display_; }
  // The concrete display behind `display`; none for null or another kind.
  static std::shared_ptr<tarnwick::VirtualDisplay> concrete(const std::shared_ptr<control::VirtualDisplay>& display);

  std::uint32_t displayID() const override { return display_->displayID; }
  std::int64_t refreshRate() const override { return display_->refreshRate; }
  void setIsIdle(bool idle) override;
  asio::awaitable<bool> reshape(std::int64_t pixelWidth, std::int64_t pixelHeight, std::int64_t scale,
                                std::int64_t refreshRate) override;
  asio::awaitable<void> remove() override;
  void mirror() override { display_->mirror(); }
  void unmirror() override { display_->unmirror(); }

 private:
  std::shared_ptr<tarnwick::VirtualDisplay> display_;
};

class DisplaysSeam final : public control::Displays {
 public:
  // Both must outlive the seam; the lid state comes from `power`.
  DisplaysSeam(DisplayServices& services, PowerManagement& power) : services_(services), power_(power) {}

  asio::awaitable<std::shared_ptr<control::VirtualDisplay>> create(std::int64_t pixelWidth, std::int64_t pixelHeight,
                                                                   std::int64_t scale, std::int64_t refreshRate,
                                                                   std::string name) override;
  bool lidIsClosed() override { return power_.lidClosed().value_or(false); }
  std::vector<std::uint32_t> onlineDisplays() override { return services_.displays.onlineDisplays(); }
  bool makeMain(std::uint32_t displayID) override;
  std::optional<std::uint32_t> savedMainDisplay() override;
  std::string displaySummary() override { return tarnwick::VirtualDisplay::displaySummary(services_.displays); }

 private:
  DisplayServices& services_;
  PowerManagement& power_;
};

class DisplayKeeperSeam final : public control::DisplayKeeper {
 public:
  // `keeper` must outlive the seam.
  explicit DisplayKeeperSeam(tarnwick::DisplayKeeper& keeper) : keeper_(keeper) {}

  void setStaysAwake(std::function<bool()> staysAwake) override { keeper_.staysAwake = std::move(staysAwake); }
  const control::KeptDisplay* kept() const override;
  std::optional<control::KeptDisplay> takeKept() override;
  void use(control::KeptDisplay display) override;
  asio::awaitable<void> keep(control::KeptDisplay display) override;
  asio::awaitable<void> discard() override { return keeper_.discard(); }
  void handOver(bool force) override { keeper_.handOver(force); }
  asio::awaitable<void> pickUp() override { return keeper_.pickUp(); }

 private:
  // The wrapper host control already holds for `display`, so that the same
  // display keeps one identity on both sides; a new one otherwise.
  std::shared_ptr<control::VirtualDisplay> wrap(const std::shared_ptr<tarnwick::VirtualDisplay>& display) const;
  void remember(const std::shared_ptr<control::VirtualDisplay>& display) const;
  control::KeptDisplay record(const tarnwick::DisplayKeeper::Kept& kept) const;

  tarnwick::DisplayKeeper& keeper_;
  mutable std::vector<std::weak_ptr<VirtualDisplaySeam>> wrappers_;
  // What kept() last returned; refreshed on every call.
  mutable std::optional<control::KeptDisplay> keptView_;
};

}  // namespace tarnwick
