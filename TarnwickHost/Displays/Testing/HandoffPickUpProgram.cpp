// The next copy of the application, as far as the display hand-off goes:
// picks up the display the previous copy handed over, reports what it keeps,
// reshapes it and removes it. Every line goes to standard output; log lines
// begin with "log: ".
#include <iostream>
#include <mutex>
#include <thread>

#include "Base/TaskHandle.h"
#include "Base/ThreadQueue.h"
#include "Platform/Desktop/Fake/RecordingPowerManagement.h"
#include "Platform/Display/Linux/RandrDisplaySystem.h"
#include "Platform/Settings/Fake/MemorySettingsStore.h"
#include "TarnwickHost/Displays/DisplayKeeper.h"

namespace {

std::mutex outputLock;

void say(std::string_view line) {
  std::lock_guard lock(outputLock);
  std::cout << line << std::endl;
}

asio::awaitable<void> pickUpAndRemove(tarnwick::DisplayKeeper& keeper) {
  co_await keeper.pickUp();
  auto kept = keeper.takeKept();
  if (!kept) {
    say("none");
    co_return;
  }
  say("kept " + std::to_string(kept->display->displayID) + " " + kept->deviceID + " " +
      std::to_string(kept->pixelWidth) + "x" + std::to_string(kept->pixelHeight) + "@" + std::to_string(kept->scale));
  say(co_await kept->display->reshape(1920, 1080, 1, 60) ? "reshaped" : "not reshaped");
  co_await kept->display->remove();
}

}  // namespace

int main() {
  auto displays = tarnwick::RandrDisplaySystem::connect();
  if (!displays) {
    say("no display system");
    return 1;
  }
  tarnwick::ThreadQueue main("TarnwickHost.main");
  tarnwick::MemorySettingsStore settings;
  tarnwick::DisplayServices services{
      *displays, main, settings, [](std::string_view line) { say("log: " + std::string(line)); }, {}};
  tarnwick::RecordingPowerManagement power;
  tarnwick::DisplayKeeper keeper(services, power);
  const auto task = tarnwick::spawn(main, pickUpAndRemove(keeper));
  while (!task.isDone()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  say("done");
  return 0;
}
