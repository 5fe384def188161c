#include "Platform/Display/Linux/RandrDisplaySystem.h"

#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include "Platform/Display/DisplayLayoutPlan.h"
#include "Platform/Display/MirrorFit.h"

namespace tarnwick {

namespace {

// xcb allocates replies and errors with malloc, so they must be released with free and not delete.
struct FreeReply {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

// Where a mirror stood before it mirrored: its mode and its offset from the source.
struct MirrorRecord {
  DisplayID source = 0;
  // 0 when the output had no picture before it mirrored; ending the mirror then switches it off
  // again.
  xcb_randr_mode_t previousMode = 0;
  // Own position minus the source's: a display at x 1920 whose source stood at x 0 keeps dx 1920,
  // and returns to that side even if the source has moved since.
  std::int32_t dx = 0;
  std::int32_t dy = 0;
};

struct OutputInfo {
  xcb_randr_output_t id = 0;
  std::string name;
  bool connected = false;
  // 0 while no CRTC drives the output.
  xcb_randr_crtc_t crtc = 0;
  std::vector<xcb_randr_crtc_t> crtcs;
  std::vector<xcb_randr_mode_t> modes;
  // Read from our own property; 0 means the output carries no mark of ours.
  std::uint32_t vendor = 0;
  // Process id of the program that claimed the output, checked by releaseStale().
  std::uint32_t owner = 0;
  std::optional<MirrorRecord> mirror;
};

struct CrtcInfo {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  // 0 means the CRTC is off, and its position and size then count for nothing.
  xcb_randr_mode_t mode = 0;
  std::uint16_t rotation = XCB_RANDR_ROTATION_ROTATE_0;
  std::vector<xcb_randr_output_t> outputs;
};

// Declared ahead of its definition because Snapshot's members call it.
bool isSpareName(const std::string& name);

// Names of the modes we make start with this, so we know which to destroy.
constexpr std::string_view modePrefix = "TW";

// A virtual display on a server without spare outputs: a RandR 1.5 monitor
// without outputs, named "TARNWICK-<vendor in hex>-<owner pid>-<n>". Its id
// is its name atom with the top bit set (X resource ids never have it, so it
// cannot be an output's). Its refresh rate (in mHz) is a root-window property
// named by the same atom.
constexpr std::string_view monitorPrefix = "TARNWICK-";
constexpr DisplayID monitorBit = 0x80000000u;

// monitors() fills this by position, so the order of the fields matters.
struct MonitorInfo {
  xcb_atom_t name = 0;
  bool primary = false;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::uint32_t vendor = 0;
  std::uint32_t owner = 0;
  double refreshRate = 0;
  DisplayID id() const { return monitorBit | name; }
};

struct RootRect {
  std::int64_t x, y, width, height;
};

struct Snapshot {
  // Sent back with CRTC changes, so the server can refuse one that was planned against an outdated
  // configuration.
  xcb_timestamp_t configTime = 0;
  std::vector<OutputInfo> outputs;
  std::map<xcb_randr_crtc_t, CrtcInfo> crtcs;
  std::map<xcb_randr_mode_t, xcb_randr_mode_info_t> modes;
  std::map<xcb_randr_mode_t, std::string> modeNames;
  xcb_randr_output_t primary = 0;
  std::vector<MonitorInfo> monitors;  // ours only

  const MonitorInfo* monitor(DisplayID id) const {
    for (const MonitorInfo& m : monitors)
      if (m.id() == id) return &m;
    return nullptr;
  }
  std::vector<RootRect> monitorRects() const {
    std::vector<RootRect> rects;
    for (const MonitorInfo& m : monitors) rects.push_back({m.x, m.y, m.width, m.height});
    return rects;
  }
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
  const MonitorInfo* primaryMonitor() const {
    for (const MonitorInfo& m : monitors)
      if (m.primary) return &m;
    return nullptr;
  }
  DisplayID mainID() const {
    if (const MonitorInfo* pm = primaryMonitor()) return pm->id();
    const OutputInfo* m = main();
    return m ? m->id : 0;
  }
  std::int64_t right() const {
    std::int64_t r = 0;
    for (const auto& [id, c] : crtcs)
      if (c.mode != 0) r = std::max<std::int64_t>(r, c.x + c.width);
    for (const MonitorInfo& m : monitors) r = std::max<std::int64_t>(r, m.x + m.width);
    return r;
  }
  std::pair<std::int32_t, std::int32_t> origin() const {
    if (const MonitorInfo* pm = primaryMonitor()) return {pm->x, pm->y};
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
  // The root area a virtual display covers while it mirrors a display of
  // another shape: the source's area (where its CRTC shows the source's
  // mode) widened by black bars to the virtual display's own shape (its mode
  // from before it mirrored), as capture places the source's picture in it.
  // The CRTC's area otherwise.
  DisplayRect coveredArea(const OutputInfo& o, const DisplayRect& crtc) const {
    if (o.vendor == 0 || !mirrors(o)) return crtc;
    auto own = modes.find(o.mirror->previousMode);
    if (own == modes.end()) return crtc;
    return MirrorFit::coveredArea(crtc, crtc.width, crtc.height, own->second.width, own->second.height);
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

// Signal 0 only tests for existence. A process of another user fails with EPERM and is alive,
// hence the check for ESRCH. Pid 0, the value of a missing owner, never counts as gone.
bool processIsGone(std::uint32_t pid) { return pid != 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

// Outputs without a monitor behind them: the dummy driver's DUMMY1…DUMMY15
// (DUMMY0 stands for its one monitor) and the VIRTUAL outputs some drivers
// offer. The dummy driver reports an output connected once it had a mode, so
// the connection state of these says nothing.
bool isSpareName(const std::string& name) {
  if (name.starts_with("VIRTUAL")) return true;
  // The bare name has no number to judge and is not spare.
  if (!name.starts_with("DUMMY") || name.size() == 5) return false;
  // DUMMY12 is spare, while DUMMY0 and DUMMY1a are not: all characters from index 5 on must be
  // digits.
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
  bool hasMonitors = false;  // RandR 1.5
  std::uint32_t counter = 0;
  // The displays are read for every cursor update and touch, and a snapshot
  // costs a round trip per CRTC, output and property. Reads reuse the last
  // one until RandR reports a change (selected at connection), this process
  // changes something (ServerGrab), or it is keptSnapshotAge old. RandR
  // reports no change of its monitors, so those are read afresh each time.
  static constexpr std::chrono::seconds keptSnapshotAge{1};
  std::optional<Snapshot> kept;
  std::chrono::steady_clock::time_point keptAt;

  // connect() relies on this for its early returns. xcb_connect gives back an object even when it
  // fails, and that too has to be disconnected.
  ~Connection() {
    if (c) xcb_disconnect(c);
  }

  // Creates the atom if the server does not know the name yet; 0 means the request failed.
  xcb_atom_t atom(const char* name) {
    Reply<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return r ? r->atom : 0;
  }

  // Waits until the server has dealt with the request, so what follows sees its effect. Only
  // whether there was an error is passed on, not which one.
  bool check(xcb_void_cookie_t cookie) {
    Reply<xcb_generic_error_t> e(xcb_request_check(c, cookie));
    return !e;
  }

  // Reads at most eight 32-bit values of whatever type.
  std::vector<std::uint32_t> property(xcb_randr_output_t output, xcb_atom_t name) {
    Reply<xcb_randr_get_output_property_reply_t> r(xcb_randr_get_output_property_reply(
        c, xcb_randr_get_output_property(c, output, name, XCB_ATOM_ANY, 0, 8, 0, 0), nullptr));
    // A property that does not exist comes back with format 0, so it ends up as an empty list too.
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
    // The "current" request returns what the server already knows and does not probe the hardware,
    // which would be slow.
    Reply<xcb_randr_get_screen_resources_current_reply_t> res(
        xcb_randr_get_screen_resources_current_reply(c, xcb_randr_get_screen_resources_current(c, root), nullptr));
    // An empty snapshot makes callers find no displays, rather than stale ones.
    if (!res) return s;
    s.configTime = res->config_timestamp;
    const xcb_randr_mode_info_t* modes = xcb_randr_get_screen_resources_current_modes(res.get());
    const uint8_t* names = xcb_randr_get_screen_resources_current_names(res.get());
    for (int i = 0; i < xcb_randr_get_screen_resources_current_modes_length(res.get()); ++i) {
      s.modes[modes[i].id] = modes[i];
      s.modeNames[modes[i].id] = std::string(reinterpret_cast<const char*>(names), modes[i].name_len);
      // The names lie back to back without terminators, as in "1920x10801280x720", so only the
      // length of each one (here 9, then 8) tells where the next begins.
      names += modes[i].name_len;
    }
    const xcb_randr_crtc_t* crtcs = xcb_randr_get_screen_resources_current_crtcs(res.get());
    for (int i = 0; i < res->num_crtcs; ++i) {
      Reply<xcb_randr_get_crtc_info_reply_t> ci(
          xcb_randr_get_crtc_info_reply(c, xcb_randr_get_crtc_info(c, crtcs[i], s.configTime), nullptr));
      // A CRTC that could not be read is left out, so lookups by id must allow for a missing
      // entry.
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
      // The four values are in the order complete() writes them: source, previous mode, dx, dy.
      // The offsets may be negative and travel as unsigned, hence the casts back.
      if (auto m = property(o.id, mirrorAtom); m.size() == 4)
        o.mirror = MirrorRecord{m[0], m[1], static_cast<std::int32_t>(m[2]), static_cast<std::int32_t>(m[3])};
      s.outputs.push_back(std::move(o));
    }
    Reply<xcb_randr_get_output_primary_reply_t> primary(
        xcb_randr_get_output_primary_reply(c, xcb_randr_get_output_primary(c, root), nullptr));
    if (primary) s.primary = primary->output;
    // Servers before RandR 1.5 do not know the monitor requests.
    if (hasMonitors) s.monitors = monitors();
    return s;
  }

  // What the displays are now, for reading.
  Snapshot current() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      std::free(event);
      kept.reset();
    }
    const auto now = std::chrono::steady_clock::now();
    if (!kept || now - keptAt >= keptSnapshotAge) {
      kept = snapshot();
      keptAt = now;
      return *kept;
    }
    Snapshot s = *kept;
    if (hasMonitors) s.monitors = monitors();
    return s;
  }

  // After a change of ours: the next read takes a new snapshot.
  void forget() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) std::free(event);
    kept.reset();
  }

  // Lists only the monitors that we made, told by having no outputs and by the prefix of their
  // name.
  std::vector<MonitorInfo> monitors() {
    std::vector<MonitorInfo> result;
    // The 0 asks for inactive monitors as well.
    Reply<xcb_randr_get_monitors_reply_t> r(
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 0), nullptr));
    if (!r) return result;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(r.get()); it.rem > 0; xcb_randr_monitor_info_next(&it)) {
      const xcb_randr_monitor_info_t& m = *it.data;
      if (m.nOutput != 0) continue;
      Reply<xcb_get_atom_name_reply_t> n(xcb_get_atom_name_reply(c, xcb_get_atom_name(c, m.name), nullptr));
      if (!n) continue;
      const std::string name(xcb_get_atom_name_name(n.get()), xcb_get_atom_name_name_length(n.get()));
      if (!name.starts_with(monitorPrefix)) continue;
      MonitorInfo info{m.name, m.primary != 0, m.x, m.y, m.width, m.height, 0, 0, 0};
      // Vendor and owner exist nowhere but in the name: "TARNWICK-1A2B-4321-1" gives vendor 0x1A2B
      // and owner 4321. A part that cannot be read stays 0, and owner 0 is never taken for a dead
      // process.
      std::sscanf(name.c_str() + monitorPrefix.size(), "%x-%u", &info.vendor, &info.owner);
      Reply<xcb_get_property_reply_t> rate(
          xcb_get_property_reply(c, xcb_get_property(c, 0, root, m.name, XCB_ATOM_CARDINAL, 0, 1), nullptr));
      // Only a single 32-bit value is accepted; 59940 becomes 59.94 Hz. Anything else leaves the
      // rate at 0.
      if (rate && rate->format == 32 && xcb_get_property_value_length(rate.get()) == 4)
        info.refreshRate = *static_cast<const std::uint32_t*>(xcb_get_property_value(rate.get())) / 1000.0;
      result.push_back(info);
    }
    return result;
  }

  // Replaces the monitor of this name and stores its rate beside it. Vendor and owner are not
  // sent, because the name already holds them.
  bool setMonitor(const MonitorInfo& m) {
    xcb_randr_monitor_info_t info{};
    info.name = m.name;
    info.primary = m.primary ? 1 : 0;
    info.automatic = 0;
    info.nOutput = 0;
    info.x = static_cast<int16_t>(m.x);
    info.y = static_cast<int16_t>(m.y);
    info.width = static_cast<uint16_t>(m.width);
    info.height = static_cast<uint16_t>(m.height);
    // Millimetres at 96 dots per inch, in whole numbers: 1920 * 254 / 960 is 508.
    info.width_in_millimeters = static_cast<uint32_t>(m.width * 254 / 960);
    info.height_in_millimeters = static_cast<uint32_t>(m.height * 254 / 960);
    // libxcb's own xcb_randr_set_monitor trips over its padding; the request
    // is sent as one piece instead: header, window, then the monitor.
    struct {
      xcb_randr_set_monitor_request_t header;
      xcb_randr_monitor_info_t monitor;
    } request{};
    // 8 bytes of header and window plus 24 of monitor. Any padding between them would shift the
    // fields the server reads.
    static_assert(sizeof request == 32);
    request.header.window = root;
    request.monitor = info;
    static const xcb_protocol_request_t kind{1, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};
    // xcb_send_request uses the two entries in front of the vector it is given for itself, so the
    // request sits in the third and parts + 2 is passed. It also fills in the opcodes and the
    // length.
    iovec parts[3];
    parts[2].iov_base = &request;
    parts[2].iov_len = sizeof request;
    // The server refuses a name in use, so a changed monitor is set anew.
    check(xcb_randr_delete_monitor_checked(c, root, m.name));
    if (!check(xcb_void_cookie_t{xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &kind)})) return false;
    // Adding 0.5 rounds to the nearest value, so a product that falls just short of 59940 is not
    // cut to 59939.
    const std::uint32_t milliHertz = static_cast<std::uint32_t>(m.refreshRate * 1000 + 0.5);
    return check(
        xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, root, m.name, XCB_ATOM_CARDINAL, 32, 1, &milliHertz));
  }

  void releaseMonitor(xcb_atom_t name) {
    check(xcb_randr_delete_monitor_checked(c, root, name));
    check(xcb_delete_property_checked(c, root, name));
    // Read after the deletion, so the removed monitor no longer counts. The commit has no CRTC
    // changes and only fits the screen to what is left.
    const Snapshot s = snapshot();
    commit(s, {}, s.monitorRects());
  }

  // Applies CRTC changes: switches changed CRTCs off, sizes the screen to the
  // union of the result, then switches them on. Returns 0 or a RandR status.
  int commit(const Snapshot& s, const std::map<xcb_randr_crtc_t, CrtcPlan>& plans,
             const std::vector<RootRect>& monitorRects) {
    std::int64_t width = 0, height = 0;
    // The caller passes the monitors as they will be, not as the snapshot has them, since plans
    // cannot describe them.
    for (const RootRect& r : monitorRects) {
      width = std::max(width, r.x + r.width);
      height = std::max(height, r.y + r.height);
    }
    for (const auto& [id, crtc] : s.crtcs) {
      std::int64_t x = crtc.x, y = crtc.y, w = crtc.width, h = crtc.height;
      bool on = crtc.mode != 0;
      // A CRTC with a plan counts with its new place and size, the others as they are now.
      if (auto p = plans.find(id); p != plans.end()) {
        on = p->second.mode != 0;
        x = p->second.x;
        y = p->second.y;
        // The size comes from the snapshot's list of modes, so a freshly made mode must exist
        // before the snapshot is taken; otherwise it would count as 0 by 0.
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
      // Too large a desktop is refused here, before anything on the server has changed.
      if (width > range->max_width || height > range->max_height) return XCB_RANDR_SET_CONFIG_FAILED;
    }
    // Off comes first because the server refuses to shrink the screen below a CRTC that is still
    // on, and an output must leave one CRTC before another can take it. CRTCs without a plan keep
    // their picture throughout.
    for (const auto& [id, plan] : plans) {
      // at() demands that each plan names a CRTC of this snapshot.
      const CrtcInfo& now = s.crtcs.at(id);
      if (now.mode == 0) continue;
      if (!setCrtc(id, s.configTime, 0, 0, 0, {})) return XCB_RANDR_SET_CONFIG_FAILED;
    }
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, root), nullptr));
    // Skipped when the size already fits; an unknown size is set anyway.
    if (!geometry || geometry->width != width || geometry->height != height) {
      // 96 dots per inch for the screen's physical size.
      if (!check(xcb_randr_set_screen_size_checked(c, root, static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                                                   static_cast<uint32_t>(width * 254 / 960),
                                                   static_cast<uint32_t>(height * 254 / 960))))
        return XCB_RANDR_SET_CONFIG_FAILED;
    }
    // On comes last: the server refuses a CRTC that reaches beyond the screen, which has its new
    // size only now.
    for (const auto& [id, plan] : plans) {
      if (plan.mode == 0) continue;
      if (!setCrtc(id, s.configTime, plan.x, plan.y, plan.mode, plan.outputs)) return XCB_RANDR_SET_CONFIG_FAILED;
    }
    return 0;
  }

  // To switch a CRTC off, pass mode 0 together with an empty output list; the server rejects one
  // without the other.
  bool setCrtc(xcb_randr_crtc_t crtc, xcb_timestamp_t configTime, std::int32_t x, std::int32_t y, xcb_randr_mode_t mode,
               const std::vector<xcb_randr_output_t>& outputs) {
    Reply<xcb_randr_set_crtc_config_reply_t> r(xcb_randr_set_crtc_config_reply(
        c,
        xcb_randr_set_crtc_config(c, crtc, XCB_CURRENT_TIME, configTime, static_cast<int16_t>(x),
                                  static_cast<int16_t>(y), mode, XCB_RANDR_ROTATION_ROTATE_0,
                                  static_cast<uint32_t>(outputs.size()), outputs.data()),
        nullptr));
    // A reply is not yet success: the server reports a refusal, such as an outdated configTime, in
    // the status.
    return r && r->status == XCB_RANDR_SET_CONFIG_SUCCESS;
  }

  // A mode of the given pixel size and rate, with reduced blanking.
  std::optional<xcb_randr_mode_t> createMode(std::int64_t width, std::int64_t height, double rate) {
    // The limit of 32000 leaves room for the blanking in the 16-bit totals. Writing !(rate > 0)
    // turns away NaN as well as zero and negative rates.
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
    // For 1920x1080 at 60 Hz the totals are 2080 and 1111, giving a clock of 138652800.
    const double clock = double(info.htotal) * double(info.vtotal) * rate;
    // dot_clock has 32 bits; this keeps the value within its range.
    if (clock >= 4.0e9) return std::nullopt;
    info.dot_clock = static_cast<uint32_t>(clock + 0.5);
    info.mode_flags = XCB_RANDR_MODE_FLAG_HSYNC_POSITIVE | XCB_RANDR_MODE_FLAG_VSYNC_NEGATIVE;
    // Such as "TW4321-1-1920x1080". The process id and counter keep two modes of equal size apart,
    // and isOurMode() knows them by the prefix.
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
    // Taken anew because callers have just changed the CRTCs.
    const Snapshot s = snapshot();
    const OutputInfo* o = s.output(output);
    if (!o) return;
    for (xcb_randr_mode_t mode : o->modes) {
      if (!s.isOurMode(mode)) continue;
      // Only a CRTC showing the mode on this very output counts. If another output shows it too,
      // this one still lets go of it.
      const bool shown = std::any_of(s.crtcs.begin(), s.crtcs.end(), [&](const auto& c) {
        return c.second.mode == mode &&
               std::find(c.second.outputs.begin(), c.second.outputs.end(), output) != c.second.outputs.end();
      });
      if (shown) continue;
      // Has to come before the destroy, which the server refuses while an output lists the mode.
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
    // A default plan has mode 0, which switches the CRTC off.
    if (o->crtc != 0) plans[o->crtc] = CrtcPlan{};
    commit(s, plans, s.monitorRects());
    deleteProperty(output, vendorAtom);
    deleteProperty(output, ownerAtom);
    deleteProperty(output, mirrorAtom);
    // Last, because a mode still on screen would be kept.
    dropUnusedModes(output);
  }

  // Returns how many displays it let go. The snapshot only names the candidates; release() and
  // releaseMonitor() read the state again, since each removal changes it.
  int releaseStale(const Snapshot& s) {
    int count = 0;
    for (const MonitorInfo& m : s.monitors) {
      if (!processIsGone(m.owner)) continue;
      releaseMonitor(m.name);
      ++count;
    }
    for (const OutputInfo& o : s.outputs) {
      // Vendor 0 means the output was never claimed by us, so it is left alone.
      if (o.vendor == 0 || !processIsGone(o.owner)) continue;
      release(o.id);
      ++count;
    }
    return count;
  }
};

// Changes are made with the server grabbed; the kept snapshot goes with them.
class ServerGrab {
 public:
  explicit ServerGrab(RandrDisplaySystem::Connection& x) : x_(x) { xcb_grab_server(x_.c); }
  ~ServerGrab() {
    xcb_ungrab_server(x_.c);
    xcb_flush(x_.c);
    x_.forget();
  }
  ServerGrab(const ServerGrab&) = delete;
  ServerGrab& operator=(const ServerGrab&) = delete;

 private:
  RandrDisplaySystem::Connection& x_;
};

class RandrDisplaySystem::Output final : public VirtualDisplayOutput {
 public:
  Output(RandrDisplaySystem& system, xcb_randr_output_t output, xcb_randr_crtc_t crtc)
      : system_(system), output_(output), crtc_(crtc) {}
  ~Output() override {
    std::lock_guard lock(system_.mutex_);
    ServerGrab grab(*system_.x_);
    system_.x_->release(output_);
  }
  DisplayID displayID() const override { return output_; }

  bool apply(const VirtualDisplaySettings& settings) override {
    std::lock_guard lock(system_.mutex_);
    Connection& x = *system_.x_;
    ServerGrab grab(x);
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
      plan.x = static_cast<std::int32_t>(s.right());
      plan.y = s.origin().second;
    }
    const bool ok = x.commit(s, {{crtc_, plan}}, s.monitorRects()) == 0;
    x.dropUnusedModes(output_);
    return ok;
  }

 private:
  RandrDisplaySystem& system_;
  xcb_randr_output_t output_;
  xcb_randr_crtc_t crtc_;
};

class RandrDisplaySystem::Monitor final : public VirtualDisplayOutput {
 public:
  Monitor(RandrDisplaySystem& system, xcb_atom_t name) : system_(system), name_(name) {}
  ~Monitor() override {
    std::lock_guard lock(system_.mutex_);
    ServerGrab grab(*system_.x_);
    system_.x_->releaseMonitor(name_);
  }
  DisplayID displayID() const override { return monitorBit | name_; }

  bool apply(const VirtualDisplaySettings& settings) override {
    const std::int64_t factor = settings.hiDPI ? 2 : 1;
    const std::int64_t width = settings.width * factor, height = settings.height * factor;
    if (width <= 0 || height <= 0 || width > 32000 || height > 32000 || !(settings.refreshRate > 0)) return false;
    std::lock_guard lock(system_.mutex_);
    Connection& x = *system_.x_;
    ServerGrab grab(x);
    const Snapshot s = x.snapshot();
    MonitorInfo m;
    if (const MonitorInfo* known = s.monitor(displayID())) {
      m = *known;
    } else {
      // A new display goes to the right of the desktop, level with the main display.
      m.name = name_;
      m.x = static_cast<std::int32_t>(s.right());
      m.y = s.origin().second;
    }
    m.width = width;
    m.height = height;
    m.refreshRate = settings.refreshRate;
    std::vector<RootRect> rects;
    for (const MonitorInfo& other : s.monitors)
      if (other.name != name_) rects.push_back({other.x, other.y, other.width, other.height});
    rects.push_back({m.x, m.y, m.width, m.height});
    return x.commit(s, {}, rects) == 0 && x.setMonitor(m);
  }

 private:
  RandrDisplaySystem& system_;
  xcb_atom_t name_;
};

class RandrDisplaySystem::Configuration final : public DisplayConfiguration {
 public:
  explicit Configuration(RandrDisplaySystem& system) : system_(system) {}
  void configureMirror(DisplayID display, DisplayID source) override { request_.mirrors.emplace_back(display, source); }
  void configureOrigin(DisplayID display, std::int32_t x, std::int32_t y) override {
    request_.origins[display] = {x, y};
  }
  int complete() override;

 private:
  RandrDisplaySystem& system_;
  DisplayLayoutPlan::Request request_;
};

namespace {

// The planner's view of a snapshot.
DisplayLayoutPlan::Arrangement arrangementOf(const Snapshot& s) {
  DisplayLayoutPlan::Arrangement a;
  for (const OutputInfo& o : s.outputs) {
    DisplayLayoutPlan::Output output{
        .id = o.id, .hasMirrorRecord = o.mirror.has_value(), .modes = o.modes, .crtcs = o.crtcs};
    if (const CrtcInfo* c = s.activeCrtc(o)) {
      output.crtc = o.crtc;
      output.mode = c->mode;
      output.x = c->x;
      output.y = c->y;
      if (s.mirrors(o))
        output.mirror =
            DisplayLayoutPlan::MirrorRecord{o.mirror->source, o.mirror->previousMode, o.mirror->dx, o.mirror->dy};
    }
    a.outputs.push_back(std::move(output));
  }
  for (const MonitorInfo& m : s.monitors) a.monitors.push_back({m.id(), m.x, m.y, m.width, m.height, m.primary});
  for (const auto& [id, c] : s.crtcs) a.crtcs.push_back({id, c.x, c.y, c.mode, c.outputs});
  std::tie(a.originX, a.originY) = s.origin();
  a.primaryOutput = s.primary;
  return a;
}

}  // namespace

int RandrDisplaySystem::Configuration::complete() {
  std::lock_guard lock(system_.mutex_);
  Connection& x = *system_.x_;
  ServerGrab grab(x);
  const Snapshot s = x.snapshot();
  const auto plan = DisplayLayoutPlan::make(arrangementOf(s), request_);
  if (!plan) return XCB_RANDR_SET_CONFIG_FAILED;

  for (const auto& [output, mode] : plan->addedModes)
    if (!x.check(xcb_randr_add_output_mode_checked(x.c, output, mode))) return XCB_RANDR_SET_CONFIG_FAILED;
  std::map<xcb_randr_crtc_t, CrtcPlan> crtcs;
  for (const auto& [id, c] : plan->crtcs) crtcs[id] = CrtcPlan{c.x, c.y, c.mode, c.outputs};
  std::vector<RootRect> monitorRects;
  for (const auto& m : plan->monitors) monitorRects.push_back({m.x, m.y, m.width, m.height});
  const int status = x.commit(s, crtcs, monitorRects);
  if (status != 0) return status;
  for (const auto& m : plan->monitors) {
    if (std::find(plan->changedMonitors.begin(), plan->changedMonitors.end(), m.id) == plan->changedMonitors.end())
      continue;
    MonitorInfo moved = *s.monitor(m.id);
    moved.x = m.x;
    moved.y = m.y;
    moved.primary = m.primary;
    if (!x.setMonitor(moved)) return XCB_RANDR_SET_CONFIG_FAILED;
  }
  for (const auto& [id, r] : plan->mirrorRecords)
    x.setProperty(id, x.mirrorAtom, XCB_ATOM_INTEGER,
                  {r.source, r.previousMode, static_cast<std::uint32_t>(r.dx), static_cast<std::uint32_t>(r.dy)});
  for (DisplayID id : plan->clearedMirrorRecords) x.deleteProperty(id, x.mirrorAtom);
  for (DisplayID id : plan->unmirrored) x.dropUnusedModes(id);
  if (plan->primaryOutput && !x.check(xcb_randr_set_output_primary_checked(x.c, x.root, *plan->primaryOutput)))
    return XCB_RANDR_SET_CONFIG_FAILED;
  return 0;
}

RandrDisplaySystem::RandrDisplaySystem(std::unique_ptr<Connection> connection) : x_(std::move(connection)) {}

// Defined here, where Connection is a complete type, as its deletion requires.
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
  x->hasMonitors = version->major_version > 1 || version->minor_version >= 5;
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(x->c));
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) return nullptr;
  x->root = screens.data->root;
  x->vendorAtom = x->atom("TARNWICK_VENDOR");
  x->ownerAtom = x->atom("TARNWICK_OWNER");
  x->mirrorAtom = x->atom("TARNWICK_MIRROR");
  if (!x->vendorAtom || !x->ownerAtom || !x->mirrorAtom) return nullptr;
  xcb_randr_select_input(x->c, x->root,
                         XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                             XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE | XCB_RANDR_NOTIFY_MASK_OUTPUT_PROPERTY);
  xcb_flush(x->c);
  return std::unique_ptr<RandrDisplaySystem>(new RandrDisplaySystem(std::move(x)));
}

std::vector<DisplayID> RandrDisplaySystem::onlineDisplays() {
  std::lock_guard lock(mutex_);
  const Snapshot s = x_->current();
  std::vector<DisplayID> ids;
  for (const OutputInfo& o : s.outputs)
    if (s.online(o)) ids.push_back(o.id);
  for (const MonitorInfo& m : s.monitors) ids.push_back(m.id());
  return ids;
}

DisplayID RandrDisplaySystem::mainDisplay() {
  std::lock_guard lock(mutex_);
  return x_->current().mainID();
}

std::optional<DisplayState> RandrDisplaySystem::state(DisplayID display) {
  std::lock_guard lock(mutex_);
  const Snapshot s = x_->current();
  const auto [ox, oy] = s.origin();
  if (const MonitorInfo* m = s.monitor(display)) {
    const DisplayRect root{m->x, m->y, m->width, m->height};
    return DisplayState{true,  true,
                        false, m->vendor,
                        0,     DisplayRect{m->x - ox, m->y - oy, m->width, m->height},
                        root,  DisplayMode{m->width, m->height, m->refreshRate}};
  }
  const OutputInfo* o = s.output(display);
  if (!o) return std::nullopt;
  DisplayState state;
  state.isOnline = s.online(*o);
  state.isBuiltin = s.builtin() == o->id;
  state.vendor = o->vendor;
  state.mirrors = s.mirrors(*o);
  if (const CrtcInfo* c = s.activeCrtc(*o)) {
    state.isActive = true;
    const DisplayRect crtc{c->x, c->y, c->width, c->height};
    state.rootBounds = s.coveredArea(*o, crtc);
    state.bounds =
        DisplayRect{state.rootBounds.x - ox, state.rootBounds.y - oy, state.rootBounds.width, state.rootBounds.height};
    if (state.rootBounds != crtc) state.shownRootBounds = crtc;
    state.mode = DisplayMode{c->width, c->height, s.refreshRate(c->mode)};
  }
  return state;
}

// Takes no lock and reads nothing: the layout is looked at in complete(), so changes made in
// between are taken into account.
std::unique_ptr<DisplayConfiguration> RandrDisplaySystem::beginConfiguration() {
  return std::make_unique<Configuration>(*this);
}

std::unique_ptr<VirtualDisplayOutput> RandrDisplaySystem::createVirtualDisplay(
    const VirtualDisplayDescriptor& descriptor) {
  std::lock_guard lock(mutex_);
  ServerGrab grab(*x_);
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
  if (!x_->hasMonitors) return nullptr;
  char name[64];
  std::snprintf(name, sizeof name, "%s%X-%d-%u", std::string(monitorPrefix).c_str(), descriptor.vendorID,
                static_cast<int>(::getpid()), ++x_->counter);
  const xcb_atom_t atom = x_->atom(name);
  if (atom == 0 || (atom & monitorBit) != 0) return nullptr;
  return std::make_unique<Monitor>(*this, atom);
}

int RandrDisplaySystem::removeStaleVirtualDisplays() {
  std::lock_guard lock(mutex_);
  ServerGrab grab(*x_);
  return x_->releaseStale(x_->snapshot());
}

}  // namespace tarnwick
