#include "Platform/Display/Linux/RandrDisplaySystem.h"

#include <signal.h>
#include <unistd.h>
#include <xcb/randr.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

namespace tarnwick {

namespace {

struct FreeReply {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

// Where a mirror stood before it mirrored: its mode and its offset from the source.
struct MirrorRecord {
  DisplayID source = 0;
  xcb_randr_mode_t previousMode = 0;
  std::int32_t dx = 0;
  std::int32_t dy = 0;
};

struct OutputInfo {
  xcb_randr_output_t id = 0;
  std::string name;
  bool connected = false;
  xcb_randr_crtc_t crtc = 0;
  std::vector<xcb_randr_crtc_t> crtcs;
  std::vector<xcb_randr_mode_t> modes;
  std::uint32_t vendor = 0;
  std::uint32_t owner = 0;
  std::optional<MirrorRecord> mirror;
};

struct CrtcInfo {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  xcb_randr_mode_t mode = 0;
  std::uint16_t rotation = XCB_RANDR_ROTATION_ROTATE_0;
  std::vector<xcb_randr_output_t> outputs;
};

bool isSpareName(const std::string& name);

// Names of the modes we make start with this, so we know which to destroy.
constexpr std::string_view modePrefix = "TW";

struct Snapshot {
  xcb_timestamp_t configTime = 0;
  std::vector<OutputInfo> outputs;
  std::map<xcb_randr_crtc_t, CrtcInfo> crtcs;
  std::map<xcb_randr_mode_t, xcb_randr_mode_info_t> modes;
  std::map<xcb_randr_mode_t, std::string> modeNames;
  xcb_randr_output_t primary = 0;

  const OutputInfo* output(DisplayID id) const {
    for (const OutputInfo& o : outputs)
      if (o.id == id) return &o;
    return nullptr;
  }
  const CrtcInfo* activeCrtc(const OutputInfo& o) const {
    auto c = crtcs.find(o.crtc);
    return o.crtc != 0 && c != crtcs.end() && c->second.mode != 0 ? &c->second : nullptr;
  }
  bool online(const OutputInfo& o) const { return o.crtc != 0 || (o.connected && !isSpareName(o.name)); }
  const OutputInfo* main() const {
    if (const OutputInfo* p = output(primary); p && activeCrtc(*p)) return p;
    for (const OutputInfo& o : outputs)
      if (activeCrtc(o) && !o.mirror) return &o;
    return nullptr;
  }
  std::pair<std::int32_t, std::int32_t> origin() const {
    const OutputInfo* m = main();
    if (!m) return {0, 0};
    const CrtcInfo* c = activeCrtc(*m);
    return {c->x, c->y};
  }
  DisplayID builtin() const {
    for (const OutputInfo& o : outputs)
      if (o.connected && o.vendor == 0 && !isSpareName(o.name)) return o.id;
    return 0;
  }
  DisplayID mirrors(const OutputInfo& o) const {
    if (!o.mirror) return 0;
    const OutputInfo* source = output(o.mirror->source);
    const CrtcInfo* mine = activeCrtc(o);
    const CrtcInfo* theirs = source ? activeCrtc(*source) : nullptr;
    if (!mine || !theirs || mine->x != theirs->x || mine->y != theirs->y) return 0;
    return o.mirror->source;
  }
  double refreshRate(xcb_randr_mode_t mode) const {
    auto m = modes.find(mode);
    if (m == modes.end() || m->second.htotal == 0 || m->second.vtotal == 0) return 0;
    return double(m->second.dot_clock) / (double(m->second.htotal) * double(m->second.vtotal));
  }
  bool isOurMode(xcb_randr_mode_t mode) const {
    auto n = modeNames.find(mode);
    return n != modeNames.end() && n->second.starts_with(modePrefix);
  }
};

bool processIsGone(std::uint32_t pid) { return pid != 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

// Outputs without a monitor behind them: the dummy driver's DUMMY1…DUMMY15
// (DUMMY0 stands for its one monitor) and the VIRTUAL outputs some drivers
// offer. The dummy driver reports an output connected once it had a mode, so
// the connection state of these says nothing.
bool isSpareName(const std::string& name) {
  if (name.starts_with("VIRTUAL")) return true;
  if (!name.starts_with("DUMMY") || name.size() == 5) return false;
  return name.substr(5) != "0" && name.find_first_not_of("0123456789", 5) == std::string::npos;
}

// The setting of one CRTC after a change; mode 0 switches it off.
struct CrtcPlan {
  std::int32_t x = 0;
  std::int32_t y = 0;
  xcb_randr_mode_t mode = 0;
  std::vector<xcb_randr_output_t> outputs;
};

}  // namespace

struct RandrDisplaySystem::Connection {
  xcb_connection_t* c = nullptr;
  xcb_window_t root = 0;
  xcb_atom_t vendorAtom = 0;
  xcb_atom_t ownerAtom = 0;
  xcb_atom_t mirrorAtom = 0;
  std::uint32_t counter = 0;

  ~Connection() {
    if (c) xcb_disconnect(c);
  }

  xcb_atom_t atom(const char* name) {
    Reply<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return r ? r->atom : 0;
  }

  bool check(xcb_void_cookie_t cookie) {
    Reply<xcb_generic_error_t> e(xcb_request_check(c, cookie));
    return !e;
  }

  std::vector<std::uint32_t> property(xcb_randr_output_t output, xcb_atom_t name) {
    Reply<xcb_randr_get_output_property_reply_t> r(xcb_randr_get_output_property_reply(
        c, xcb_randr_get_output_property(c, output, name, XCB_ATOM_ANY, 0, 8, 0, 0), nullptr));
    if (!r || r->format != 32) return {};
    const auto* data = reinterpret_cast<const std::uint32_t*>(xcb_randr_get_output_property_data(r.get()));
    return std::vector<std::uint32_t>(data, data + r->num_items);
  }

  void setProperty(xcb_randr_output_t output, xcb_atom_t name, xcb_atom_t type, std::vector<std::uint32_t> values) {
    check(xcb_randr_change_output_property_checked(c, output, name, type, 32, XCB_PROP_MODE_REPLACE,
                                                   static_cast<uint32_t>(values.size()), values.data()));
  }

  void deleteProperty(xcb_randr_output_t output, xcb_atom_t name) {
    check(xcb_randr_delete_output_property_checked(c, output, name));
  }

  Snapshot snapshot() {
    Snapshot s;
    Reply<xcb_randr_get_screen_resources_current_reply_t> res(
        xcb_randr_get_screen_resources_current_reply(c, xcb_randr_get_screen_resources_current(c, root), nullptr));
    if (!res) return s;
    s.configTime = res->config_timestamp;
    const xcb_randr_mode_info_t* modes = xcb_randr_get_screen_resources_current_modes(res.get());
    const uint8_t* names = xcb_randr_get_screen_resources_current_names(res.get());
    for (int i = 0; i < xcb_randr_get_screen_resources_current_modes_length(res.get()); ++i) {
      s.modes[modes[i].id] = modes[i];
      s.modeNames[modes[i].id] = std::string(reinterpret_cast<const char*>(names), modes[i].name_len);
      names += modes[i].name_len;
    }
    const xcb_randr_crtc_t* crtcs = xcb_randr_get_screen_resources_current_crtcs(res.get());
    for (int i = 0; i < res->num_crtcs; ++i) {
      Reply<xcb_randr_get_crtc_info_reply_t> ci(
          xcb_randr_get_crtc_info_reply(c, xcb_randr_get_crtc_info(c, crtcs[i], s.configTime), nullptr));
      if (!ci) continue;
      const xcb_randr_output_t* outs = xcb_randr_get_crtc_info_outputs(ci.get());
      s.crtcs[crtcs[i]] =
          CrtcInfo{ci->x, ci->y, ci->width, ci->height, ci->mode, ci->rotation, {outs, outs + ci->num_outputs}};
    }
    const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(res.get());
    for (int i = 0; i < res->num_outputs; ++i) {
      Reply<xcb_randr_get_output_info_reply_t> oi(
          xcb_randr_get_output_info_reply(c, xcb_randr_get_output_info(c, outputs[i], s.configTime), nullptr));
      if (!oi) continue;
      OutputInfo o;
      o.id = outputs[i];
      o.name.assign(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(oi.get())),
                    xcb_randr_get_output_info_name_length(oi.get()));
      o.connected = oi->connection == XCB_RANDR_CONNECTION_CONNECTED;
      o.crtc = oi->crtc;
      const xcb_randr_crtc_t* possible = xcb_randr_get_output_info_crtcs(oi.get());
      o.crtcs.assign(possible, possible + oi->num_crtcs);
      const xcb_randr_mode_t* om = xcb_randr_get_output_info_modes(oi.get());
      o.modes.assign(om, om + oi->num_modes);
      if (auto v = property(o.id, vendorAtom); !v.empty()) o.vendor = v[0];
      if (auto p = property(o.id, ownerAtom); !p.empty()) o.owner = p[0];
      if (auto m = property(o.id, mirrorAtom); m.size() == 4)
        o.mirror = MirrorRecord{m[0], m[1], static_cast<std::int32_t>(m[2]), static_cast<std::int32_t>(m[3])};
      s.outputs.push_back(std::move(o));
    }
    Reply<xcb_randr_get_output_primary_reply_t> primary(
        xcb_randr_get_output_primary_reply(c, xcb_randr_get_output_primary(c, root), nullptr));
    if (primary) s.primary = primary->output;
    return s;
  }

  // Applies CRTC changes: switches changed CRTCs off, sizes the screen to the
  // union of the result, then switches them on. Returns 0 or a RandR status.
  int commit(const Snapshot& s, const std::map<xcb_randr_crtc_t, CrtcPlan>& plans) {
    std::int64_t width = 0, height = 0;
    for (const auto& [id, crtc] : s.crtcs) {
      std::int64_t x = crtc.x, y = crtc.y, w = crtc.width, h = crtc.height;
      bool on = crtc.mode != 0;
      if (auto p = plans.find(id); p != plans.end()) {
        on = p->second.mode != 0;
        x = p->second.x;
        y = p->second.y;
        auto m = s.modes.find(p->second.mode);
        w = m != s.modes.end() ? m->second.width : 0;
        h = m != s.modes.end() ? m->second.height : 0;
      }
      if (!on) continue;
      width = std::max(width, x + w);
      height = std::max(height, y + h);
    }
    Reply<xcb_randr_get_screen_size_range_reply_t> range(
        xcb_randr_get_screen_size_range_reply(c, xcb_randr_get_screen_size_range(c, root), nullptr));
    if (range) {
      width = std::max<std::int64_t>(width, range->min_width);
      height = std::max<std::int64_t>(height, range->min_height);
      if (width > range->max_width || height > range->max_height) return XCB_RANDR_SET_CONFIG_FAILED;
    }
    for (const auto& [id, plan] : plans) {
      const CrtcInfo& now = s.crtcs.at(id);
      if (now.mode == 0) continue;
      if (!setCrtc(id, s.configTime, 0, 0, 0, {})) return XCB_RANDR_SET_CONFIG_FAILED;
    }
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, root), nullptr));
    if (!geometry || geometry->width != width || geometry->height != height) {
      // 96 dots per inch for the screen's physical size.
      if (!check(xcb_randr_set_screen_size_checked(c, root, static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                                                   static_cast<uint32_t>(width * 254 / 960),
                                                   static_cast<uint32_t>(height * 254 / 960))))
        return XCB_RANDR_SET_CONFIG_FAILED;
    }
    for (const auto& [id, plan] : plans) {
      if (plan.mode == 0) continue;
      if (!setCrtc(id, s.configTime, plan.x, plan.y, plan.mode, plan.outputs)) return XCB_RANDR_SET_CONFIG_FAILED;
    }
    return 0;
  }

  bool setCrtc(xcb_randr_crtc_t crtc, xcb_timestamp_t configTime, std::int32_t x, std::int32_t y, xcb_randr_mode_t mode,
               const std::vector<xcb_randr_output_t>& outputs) {
    Reply<xcb_randr_set_crtc_config_reply_t> r(xcb_randr_set_crtc_config_reply(
        c,
        xcb_randr_set_crtc_config(c, crtc, XCB_CURRENT_TIME, configTime, static_cast<int16_t>(x),
                                  static_cast<int16_t>(y), mode, XCB_RANDR_ROTATION_ROTATE_0,
                                  static_cast<uint32_t>(outputs.size()), outputs.data()),
        nullptr));
    return r && r->status == XCB_RANDR_SET_CONFIG_SUCCESS;
  }

  // A mode of the given pixel size and rate, with reduced blanking.
  std::optional<xcb_randr_mode_t> createMode(std::int64_t width, std::int64_t height, double rate) {
    if (width <= 0 || height <= 0 || width > 32000 || height > 32000 || !(rate > 0) || rate > 1000) return std::nullopt;
    xcb_randr_mode_info_t info{};
    info.width = static_cast<uint16_t>(width);
    info.height = static_cast<uint16_t>(height);
    info.hsync_start = static_cast<uint16_t>(width + 48);
    info.hsync_end = static_cast<uint16_t>(width + 80);
    info.htotal = static_cast<uint16_t>(width + 160);
    info.vsync_start = static_cast<uint16_t>(height + 3);
    info.vsync_end = static_cast<uint16_t>(height + 13);
    info.vtotal = static_cast<uint16_t>(height + 31);
    const double clock = double(info.htotal) * double(info.vtotal) * rate;
    if (clock >= 4.0e9) return std::nullopt;
    info.dot_clock = static_cast<uint32_t>(clock + 0.5);
    info.mode_flags = XCB_RANDR_MODE_FLAG_HSYNC_POSITIVE | XCB_RANDR_MODE_FLAG_VSYNC_NEGATIVE;
    const std::string name = std::string(modePrefix) + std::to_string(::getpid()) + "-" + std::to_string(++counter) +
                             "-" + std::to_string(width) + "x" + std::to_string(height);
    info.name_len = static_cast<uint16_t>(name.size());
    Reply<xcb_randr_create_mode_reply_t> r(xcb_randr_create_mode_reply(
        c, xcb_randr_create_mode(c, root, info, static_cast<uint32_t>(name.size()), name.c_str()), nullptr));
    if (!r) return std::nullopt;
    return r->mode;
  }

  // Our modes on an output that no CRTC shows any more: taken off it and destroyed.
  void dropUnusedModes(xcb_randr_output_t output) {
    const Snapshot s = snapshot();
    const OutputInfo* o = s.output(output);
    if (!o) return;
    for (xcb_randr_mode_t mode : o->modes) {
      if (!s.isOurMode(mode)) continue;
      const bool shown = std::any_of(s.crtcs.begin(), s.crtcs.end(), [&](const auto& c) {
        return c.second.mode == mode &&
               std::find(c.second.outputs.begin(), c.second.outputs.end(), output) != c.second.outputs.end();
      });
      if (shown) continue;
      check(xcb_randr_delete_output_mode_checked(c, output, mode));
      check(xcb_randr_destroy_mode_checked(c, mode));  // refused while another output still lists it
    }
  }

  // Switches a virtual display off and takes our marks away.
  void release(xcb_randr_output_t output) {
    const Snapshot s = snapshot();
    const OutputInfo* o = s.output(output);
    if (!o) return;
    std::map<xcb_randr_crtc_t, CrtcPlan> plans;
    if (o->crtc != 0) plans[o->crtc] = CrtcPlan{};
    commit(s, plans);
    deleteProperty(output, vendorAtom);
    deleteProperty(output, ownerAtom);
    deleteProperty(output, mirrorAtom);
    dropUnusedModes(output);
  }

  int releaseStale(const Snapshot& s) {
    int count = 0;
    for (const OutputInfo& o : s.outputs) {
      if (o.vendor == 0 || !processIsGone(o.owner)) continue;
      release(o.id);
      ++count;
    }
    return count;
  }
};

class ServerGrab {
 public:
  explicit ServerGrab(xcb_connection_t* c) : c_(c) { xcb_grab_server(c_); }
  ~ServerGrab() {
    xcb_ungrab_server(c_);
    xcb_flush(c_);
  }
  ServerGrab(const ServerGrab&) = delete;
  ServerGrab& operator=(const ServerGrab&) = delete;

 private:
  xcb_connection_t* c_;
};

class RandrDisplaySystem::Output final : public VirtualDisplayOutput {
 public:
  Output(RandrDisplaySystem& system, xcb_randr_output_t output, xcb_randr_crtc_t crtc)
      : system_(system), output_(output), crtc_(crtc) {}
  ~Output() override {
    std::lock_guard lock(system_.mutex_);
    ServerGrab grab(system_.x_->c);
    system_.x_->release(output_);
  }
  DisplayID displayID() const override { return output_; }

  bool apply(const VirtualDisplaySettings& settings) override {
    std::lock_guard lock(system_.mutex_);
    Connection& x = *system_.x_;
    ServerGrab grab(x.c);
    const std::int64_t factor = settings.hiDPI ? 2 : 1;
    auto mode = x.createMode(settings.width * factor, settings.height * factor, settings.refreshRate);
    if (!mode) return false;
    if (!x.check(xcb_randr_add_output_mode_checked(x.c, output_, *mode))) {
      x.check(xcb_randr_destroy_mode_checked(x.c, *mode));
      return false;
    }
    Snapshot s = x.snapshot();
    const CrtcInfo& now = s.crtcs[crtc_];
    CrtcPlan plan{now.x, now.y, *mode, {output_}};
    if (now.mode == 0) {
      // A new display goes to the right of the desktop, level with the main display.
      std::int32_t right = 0;
      for (const auto& [id, c] : s.crtcs)
        if (c.mode != 0) right = std::max<std::int32_t>(right, c.x + static_cast<std::int32_t>(c.width));
      plan.x = right;
      plan.y = s.origin().second;
    }
    const bool ok = x.commit(s, {{crtc_, plan}}) == 0;
    x.dropUnusedModes(output_);
    return ok;
  }

 private:
  RandrDisplaySystem& system_;
  xcb_randr_output_t output_;
  xcb_randr_crtc_t crtc_;
};

class RandrDisplaySystem::Configuration final : public DisplayConfiguration {
 public:
  explicit Configuration(RandrDisplaySystem& system) : system_(system) {}
  void configureMirror(DisplayID display, DisplayID source) override { mirrors_.emplace_back(display, source); }
  void configureOrigin(DisplayID display, std::int32_t x, std::int32_t y) override { origins_[display] = {x, y}; }
  int complete() override;

 private:
  RandrDisplaySystem& system_;
  std::vector<std::pair<DisplayID, DisplayID>> mirrors_;
  std::map<DisplayID, std::pair<std::int32_t, std::int32_t>> origins_;
};

int RandrDisplaySystem::Configuration::complete() {
  std::lock_guard lock(system_.mutex_);
  Connection& x = *system_.x_;
  ServerGrab grab(x.c);
  const Snapshot s = x.snapshot();
  const auto [ox, oy] = s.origin();

  // Every output's place after the change, in global coordinates.
  struct Place {
    xcb_randr_crtc_t crtc = 0;
    xcb_randr_mode_t mode = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::optional<MirrorRecord> mirror;
  };
  std::map<DisplayID, Place> places;
  for (const OutputInfo& o : s.outputs) {
    if (const CrtcInfo* c = s.activeCrtc(o))
      places[o.id] = Place{o.crtc, c->mode, c->x - ox, c->y - oy, s.mirrors(o) ? o.mirror : std::nullopt};
  }
  std::optional<DisplayID> newMain;
  for (const auto& [id, origin] : origins_) {
    auto p = places.find(id);
    if (p == places.end()) return XCB_RANDR_SET_CONFIG_FAILED;
    p->second.x = origin.first;
    p->second.y = origin.second;
    if (origin.first == 0 && origin.second == 0 && !p->second.mirror) newMain = id;
  }
  std::vector<xcb_randr_output_t> addedModes;
  for (const auto& [id, source] : mirrors_) {
    const OutputInfo* o = s.output(id);
    if (!o) return XCB_RANDR_SET_CONFIG_FAILED;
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
    if (from == places.end() || source == id) return XCB_RANDR_SET_CONFIG_FAILED;
    if (p == places.end()) {
      // An output without a picture needs a free CRTC of its own.
      auto free = std::find_if(o->crtcs.begin(), o->crtcs.end(), [&](xcb_randr_crtc_t c) {
        auto info = s.crtcs.find(c);
        return info != s.crtcs.end() && info->second.outputs.empty();
      });
      if (free == o->crtcs.end()) return XCB_RANDR_SET_CONFIG_FAILED;
      p = places.emplace(id, Place{*free, 0, 0, 0, std::nullopt}).first;
    }
    if (!p->second.mirror)
      p->second.mirror =
          MirrorRecord{source, p->second.mode, p->second.x - from->second.x, p->second.y - from->second.y};
    else
      p->second.mirror->source = source;
    p->second.mode = from->second.mode;
    if (std::find(o->modes.begin(), o->modes.end(), p->second.mode) == o->modes.end()) {
      if (!x.check(xcb_randr_add_output_mode_checked(x.c, id, p->second.mode))) return XCB_RANDR_SET_CONFIG_FAILED;
      addedModes.push_back(id);
    }
  }
  // Mirrors follow their sources.
  for (auto& [id, place] : places)
    if (place.mirror)
      if (auto from = places.find(place.mirror->source); from != places.end()) {
        place.x = from->second.x;
        place.y = from->second.y;
      }

  std::int32_t minX = 0, minY = 0;
  bool first = true;
  for (const auto& [id, place] : places) {
    minX = first ? place.x : std::min(minX, place.x);
    minY = first ? place.y : std::min(minY, place.y);
    first = false;
  }
  std::map<xcb_randr_crtc_t, CrtcPlan> plans;
  for (const auto& [id, place] : places) {
    const CrtcPlan plan{place.x - minX, place.y - minY, place.mode, {id}};
    auto now = s.crtcs.find(place.crtc);
    if (now != s.crtcs.end() && now->second.mode == plan.mode && now->second.x == plan.x && now->second.y == plan.y &&
        now->second.outputs == plan.outputs)
      continue;
    plans[place.crtc] = plan;
  }
  const int status = x.commit(s, plans);
  if (status != 0) return status;
  for (const auto& [id, place] : places) {
    const OutputInfo* o = s.output(id);
    if (place.mirror)
      x.setProperty(id, x.mirrorAtom, XCB_ATOM_INTEGER,
                    {place.mirror->source, place.mirror->previousMode, static_cast<std::uint32_t>(place.mirror->dx),
                     static_cast<std::uint32_t>(place.mirror->dy)});
    else if (o && o->mirror)
      x.deleteProperty(id, x.mirrorAtom);
  }
  for (const auto& [id, source] : mirrors_)
    if (source == 0) x.dropUnusedModes(id);
  if (newMain && *newMain != s.primary)
    if (!x.check(xcb_randr_set_output_primary_checked(x.c, x.root, *newMain))) return XCB_RANDR_SET_CONFIG_FAILED;
  return 0;
}

RandrDisplaySystem::RandrDisplaySystem(std::unique_ptr<Connection> connection) : x_(std::move(connection)) {}

RandrDisplaySystem::~RandrDisplaySystem() = default;

std::unique_ptr<RandrDisplaySystem> RandrDisplaySystem::connect(const std::string& display) {
  auto x = std::make_unique<Connection>();
  int screenNumber = 0;
  x->c = xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNumber);
  if (xcb_connection_has_error(x->c)) return nullptr;
  Reply<xcb_randr_query_version_reply_t> version(
      xcb_randr_query_version_reply(x->c, xcb_randr_query_version(x->c, 1, 5), nullptr));
  if (!version || version->major_version < 1 || (version->major_version == 1 && version->minor_version < 3))
    return nullptr;
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(x->c));
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) return nullptr;
  x->root = screens.data->root;
  x->vendorAtom = x->atom("TARNWICK_VENDOR");
  x->ownerAtom = x->atom("TARNWICK_OWNER");
  x->mirrorAtom = x->atom("TARNWICK_MIRROR");
  if (!x->vendorAtom || !x->ownerAtom || !x->mirrorAtom) return nullptr;
  return std::unique_ptr<RandrDisplaySystem>(new RandrDisplaySystem(std::move(x)));
}

std::vector<DisplayID> RandrDisplaySystem::onlineDisplays() {
  std::lock_guard lock(mutex_);
  const Snapshot s = x_->snapshot();
  std::vector<DisplayID> ids;
  for (const OutputInfo& o : s.outputs)
    if (s.online(o)) ids.push_back(o.id);
  return ids;
}

DisplayID RandrDisplaySystem::mainDisplay() {
  std::lock_guard lock(mutex_);
  const Snapshot s = x_->snapshot();
  const OutputInfo* m = s.main();
  return m ? m->id : 0;
}

std::optional<DisplayState> RandrDisplaySystem::state(DisplayID display) {
  std::lock_guard lock(mutex_);
  const Snapshot s = x_->snapshot();
  const OutputInfo* o = s.output(display);
  if (!o) return std::nullopt;
  DisplayState state;
  state.isOnline = s.online(*o);
  state.isBuiltin = s.builtin() == o->id;
  state.vendor = o->vendor;
  state.mirrors = s.mirrors(*o);
  if (const CrtcInfo* c = s.activeCrtc(*o)) {
    const auto [ox, oy] = s.origin();
    state.isActive = true;
    state.rootBounds = DisplayRect{c->x, c->y, c->width, c->height};
    state.bounds = DisplayRect{c->x - ox, c->y - oy, c->width, c->height};
    state.mode = DisplayMode{c->width, c->height, s.refreshRate(c->mode)};
  }
  return state;
}

std::unique_ptr<DisplayConfiguration> RandrDisplaySystem::beginConfiguration() {
  return std::make_unique<Configuration>(*this);
}

std::unique_ptr<VirtualDisplayOutput> RandrDisplaySystem::createVirtualDisplay(
    const VirtualDisplayDescriptor& descriptor) {
  std::lock_guard lock(mutex_);
  ServerGrab grab(x_->c);
  if (x_->releaseStale(x_->snapshot()) > 0) xcb_flush(x_->c);
  const Snapshot s = x_->snapshot();
  for (const OutputInfo& o : s.outputs) {
    if (!isSpareName(o.name) || o.crtc != 0 || o.vendor != 0) continue;
    auto free = std::find_if(o.crtcs.begin(), o.crtcs.end(), [&](xcb_randr_crtc_t c) {
      auto info = s.crtcs.find(c);
      return info != s.crtcs.end() && info->second.outputs.empty() && info->second.mode == 0;
    });
    if (free == o.crtcs.end()) continue;
    x_->setProperty(o.id, x_->vendorAtom, XCB_ATOM_CARDINAL, {descriptor.vendorID});
    x_->setProperty(o.id, x_->ownerAtom, XCB_ATOM_CARDINAL, {static_cast<std::uint32_t>(::getpid())});
    return std::make_unique<Output>(*this, o.id, *free);
  }
  return nullptr;
}

int RandrDisplaySystem::removeStaleVirtualDisplays() {
  std::lock_guard lock(mutex_);
  ServerGrab grab(x_->c);
  return x_->releaseStale(x_->snapshot());
}

}  // namespace tarnwick
