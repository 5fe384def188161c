// Mirroring the Mac's own displays onto a virtual display, and the one-line
// description of the displays for the log.
#include <algorithm>
#include <chrono>

#include "HostCore/DisplayDescription.h"
#include "HostCore/MirrorPlan.h"
#include "TarnwickHost/Displays/VirtualDisplay.h"

namespace tarnwick {

namespace {

std::string idList(const std::vector<DisplayID>& ids) {
  std::string text = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) text += (i ? ", " : "") + std::to_string(ids[i]);
  return text + "]";
}

// Reads the queue's own clock, so settling follows virtual time when the queue has a manual clock.
double uptimeSeconds(const SerialQueue& queue) {
  return std::chrono::duration<double>(queue.clock().now().time_since_epoch()).count();
}

}  // namespace

// Meant to be called again and again: a round that can't finish changes no mirror list, and the
// next call starts afresh from what is online then.
void VirtualDisplay::mirror() {
  if (isRemoved || isIdle) return;
  DisplaySystem& displays = services_.displays;
  const std::vector<DisplayID> online = displays.onlineDisplays();
  const auto settled = settling.settled(online, uptimeSeconds(services_.mainQueue));
  std::vector<DisplayDescription> candidates;
  for (DisplayID id : online) {
    // A display seen too recently is skipped for this round only; a later call picks it up once it
    // has settled.
    if (!settled.contains(id)) continue;
    const auto s = displays.state(id);
    if (s) candidates.push_back(DisplayDescription{id, s->isBuiltin, s->vendor, s->mirrors});
  }
  const std::vector<DisplayID> targets = MirrorPlan::targets(candidates, displayID);
  // With nothing to mirror, such as when the lid is closed, the virtual display takes the main
  // role instead. Forgetting the failed list lets a later failure of the same displays be logged
  // again.
  if (targets.empty()) {
    failedTargets.clear();
    takeMain();
    return;
  }
  auto configuration = displays.beginConfiguration();
  if (!configuration) return;
  for (DisplayID id : targets) configuration->configureMirror(id, displayID);
  const int status = configuration->complete();
  if (status != 0) {
    // The same list failing again stays out of the log, so repeated calls don't fill it.
    if (targets == failedTargets) return;
    failedTargets = targets;
    services_.log("Couldn't mirror displays " + idList(targets) + " (" + std::to_string(status) + "); will retry");
    return;
  }
  mirroredDisplays.insert(mirroredDisplays.end(), targets.begin(), targets.end());
  // std::unique drops only neighbouring duplicates, so the sort must come first: [1, 5] plus a
  // returning 1 becomes [1, 1, 5], then [1, 5].
  std::sort(mirroredDisplays.begin(), mirroredDisplays.end());
  mirroredDisplays.erase(std::unique(mirroredDisplays.begin(), mirroredDisplays.end()), mirroredDisplays.end());
  failedTargets.clear();
  services_.log("Displays " + idList(targets) + " mirror virtual display " + std::to_string(displayID));
}

void VirtualDisplay::unmirror() {
  if (isIdle) return;
  // Comes before the early return below, because the main role may have been taken while no
  // display was mirrored.
  restoreMain();
  DisplaySystem& displays = services_.displays;
  // Displays that went offline or now mirror something else drop out here and are not
  // reconfigured.
  std::vector<DisplayID> stillMirroring;
  for (DisplayID id : mirroredDisplays)
    if (displays.isOnline(id) && displays.mirrorsDisplay(id) == displayID) stillMirroring.push_back(id);
  failedTargets.clear();
  // Until the system has let them go, the displays stay listed, so the next
  // call tries again.
  mirroredDisplays = stillMirroring;
  if (stillMirroring.empty()) return;
  auto configuration = displays.beginConfiguration();
  if (!configuration) return;
  for (DisplayID id : stillMirroring) configuration->configureMirror(id, 0);
  if (configuration->complete() != 0) return;
  mirroredDisplays.clear();
  services_.log("Displays " + idList(stillMirroring) + " no longer mirror virtual display " +
                std::to_string(displayID) + ": it's a separate display");
}

std::string displayLabel(DisplaySystem& displays, DisplayID display) {
  std::string label = std::to_string(display);
  // A display that vanished since it was listed is labelled from a default DisplayState.
  const auto s = displays.state(display).value_or(DisplayState{});
  if (s.isBuiltin) label += " built-in";
  if (s.vendor == standInVendor) label += " stand-in";
  if (s.vendor == virtualDisplayVendor) label += " virtual";
  if (s.mirrors != 0) label += " mirrors " + std::to_string(s.mirrors);
  if (!s.isActive) label += " inactive";
  return label;
}

std::string VirtualDisplay::displaySummary(DisplaySystem& displays) {
  const std::vector<DisplayID> online = displays.onlineDisplays();
  const DisplayID main = displays.mainDisplay();
  std::string text = "main " + std::to_string(main);
  // The system may name a main display that is not in the online list.
  if (std::find(online.begin(), online.end(), main) == online.end()) text += " (offline)";
  text += "; online: ";
  for (std::size_t i = 0; i < online.size(); ++i) text += (i ? ", " : "") + displayLabel(displays, online[i]);
  return text;
}

}  // namespace tarnwick
