#include "Platform/Display/DisplayLayoutPlan.h"

#include <algorithm>

namespace tarnwick {
namespace {

// An output's place after the change, in global coordinates.
struct Place {
  std::uint32_t crtc = 0;
  std::uint32_t mode = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::optional<DisplayLayoutPlan::MirrorRecord> mirror;
};

template <typename T>
const T* findById(const std::vector<T>& items, std::uint32_t id) {
  auto it = std::find_if(items.begin(), items.end(), [id](const T& item) { return item.id == id; });
  return it == items.end() ? nullptr : &*it;
}

bool contains(const std::vector<std::uint32_t>& ids, std::uint32_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

std::optional<DisplayLayoutPlan> DisplayLayoutPlan::make(const Arrangement& now, const Request& request) {
  DisplayLayoutPlan plan;
  std::map<DisplayID, Place> places;
  for (const Output& o : now.outputs) {
    if (o.showsPicture()) places[o.id] = Place{o.crtc, o.mode, o.x - now.originX, o.y - now.originY, o.mirror};
  }
  std::map<DisplayID, Monitor> monitors;
  for (const Monitor& m : now.monitors) {
    Monitor moved = m;
    moved.x -= now.originX;
    moved.y -= now.originY;
    monitors[m.id] = moved;
  }

  std::optional<DisplayID> newMain;
  for (const auto& [id, origin] : request.origins) {
    if (auto m = monitors.find(id); m != monitors.end()) {
      m->second.x = origin.first;
      m->second.y = origin.second;
      if (origin.first == 0 && origin.second == 0) newMain = id;
      continue;
    }
    auto p = places.find(id);
    if (p == places.end()) return std::nullopt;
    p->second.x = origin.first;
    p->second.y = origin.second;
    if (origin.first == 0 && origin.second == 0 && !p->second.mirror) newMain = id;
  }

  for (const auto& [id, source] : request.mirrors) {
    // A monitor without outputs has no picture of its own to show or give.
    const Output* o = findById(now.outputs, id);
    if (!o || monitors.contains(source)) return std::nullopt;
    auto p = places.find(id);
    if (source == 0) {
      if (p == places.end() || !p->second.mirror) continue;
      const MirrorRecord record = *p->second.mirror;
      auto from = places.find(record.source);
      p->second.mirror.reset();
      p->second.mode = record.previousMode;
      if (from != places.end()) {
        p->second.x = from->second.x + record.dx;
        p->second.y = from->second.y + record.dy;
      }
      continue;
    }
    auto from = places.find(source);
    if (from == places.end() || source == id) return std::nullopt;
    if (p == places.end()) {
      // An output without a picture needs a CRTC of its own that drives
      // nothing now and is not taken by another output of this plan.
      auto free = std::find_if(o->crtcs.begin(), o->crtcs.end(), [&](std::uint32_t c) {
        const Crtc* info = findById(now.crtcs, c);
        return info && info->outputs.empty() &&
               std::none_of(places.begin(), places.end(), [c](const auto& place) { return place.second.crtc == c; });
      });
      if (free == o->crtcs.end()) return std::nullopt;
      p = places.emplace(id, Place{*free, 0, 0, 0, std::nullopt}).first;
    }
    if (!p->second.mirror)
      p->second.mirror =
          MirrorRecord{source, p->second.mode, p->second.x - from->second.x, p->second.y - from->second.y};
    else
      p->second.mirror->source = source;
    p->second.mode = from->second.mode;
    if (!contains(o->modes, p->second.mode)) {
      const std::pair<DisplayID, std::uint32_t> added{id, p->second.mode};
      if (std::find(plan.addedModes.begin(), plan.addedModes.end(), added) == plan.addedModes.end())
        plan.addedModes.push_back(added);
    }
  }
  // Mirrors follow their sources.
  for (auto& [id, place] : places)
    if (place.mirror)
      if (auto from = places.find(place.mirror->source); from != places.end()) {
        place.x = from->second.x;
        place.y = from->second.y;
      }

  // The arrangement's top-left corner becomes the screen's.
  std::int32_t minX = 0, minY = 0;
  bool first = true;
  const auto include = [&](std::int32_t x, std::int32_t y) {
    minX = first ? x : std::min(minX, x);
    minY = first ? y : std::min(minY, y);
    first = false;
  };
  for (const auto& [id, place] : places) include(place.x, place.y);
  for (const auto& [id, m] : monitors) include(m.x, m.y);

  for (auto& [id, m] : monitors) {
    m.x -= minX;
    m.y -= minY;
    m.primary = newMain ? *newMain == id : m.primary;
    const Monitor* before = findById(now.monitors, id);
    if (m.x != before->x || m.y != before->y || m.primary != before->primary) plan.changedMonitors.push_back(id);
    plan.monitors.push_back(m);
  }
  for (const auto& [id, place] : places) {
    Crtc setting{place.crtc, place.x - minX, place.y - minY, place.mode, {id}};
    if (const Crtc* current = findById(now.crtcs, place.crtc); current && *current == setting) continue;
    plan.crtcs[place.crtc] = std::move(setting);
  }
  for (const auto& [id, place] : places) {
    const Output* o = findById(now.outputs, id);
    if (place.mirror) {
      plan.mirrorRecords.emplace_back(id, *place.mirror);
    } else if (o && o->hasMirrorRecord) {
      plan.clearedMirrorRecords.push_back(id);
    }
  }
  for (const auto& [id, source] : request.mirrors)
    if (source == 0 && !contains(plan.unmirrored, id)) plan.unmirrored.push_back(id);
  if (newMain && !monitors.contains(*newMain) && *newMain != now.primaryOutput) plan.primaryOutput = newMain;
  return plan;
}

}  // namespace tarnwick
