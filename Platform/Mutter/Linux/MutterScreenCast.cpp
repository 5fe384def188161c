#include "Platform/Mutter/Linux/MutterScreenCast.h"

namespace tarnwick {

namespace {

constexpr const char* remoteDesktopService = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* screenCastService = "org.gnome.Mutter.ScreenCast";
constexpr std::chrono::milliseconds nodeTimeout{5000};

int readPath(sd_bus_message* reply, std::string& path) {
  const char* text = nullptr;
  const int r = sd_bus_message_read(reply, "o", &text);
  if (r >= 0) path = text;
  return r;
}

}  // namespace

std::unique_ptr<MutterScreenCast> MutterScreenCast::open(const Source& source, std::string& error) {
  auto bus = MutterBus::open();
  if (!bus) {
    error = "The session bus cannot be reached.";
    return nullptr;
  }
  std::unique_ptr<MutterScreenCast> cast(new MutterScreenCast(std::move(bus)));
  if (!cast->start(source, error)) return nullptr;
  return cast;
}

bool MutterScreenCast::start(const Source& source, std::string& error) {
  std::string reason;
  if (!bus_->call(
          remoteDesktopService, "/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop", "CreateSession",
          nullptr, [&](sd_bus_message* reply) { return readPath(reply, remoteDesktopSession_); }, &reason)) {
    error = "mutter made no remote-desktop session: " + reason;
    return false;
  }
  std::string sessionID;
  bus_->property(remoteDesktopService, remoteDesktopSession_.c_str(), "org.gnome.Mutter.RemoteDesktop.Session",
                 "SessionId", "s", [&](sd_bus_message* m) {
                   const char* id = nullptr;
                   const int r = sd_bus_message_read(m, "s", &id);
                   if (r >= 0) sessionID = id;
                   return r;
                 });
  if (sessionID.empty()) {
    error = "mutter's remote-desktop session has no id.";
    return false;
  }
  if (!bus_->watchSignal(remoteDesktopSession_.c_str(), "org.gnome.Mutter.RemoteDesktop.Session", "Closed",
                         [this](sd_bus_message*) { closed_ = true; })) {
    error = "mutter's session cannot be watched.";
    return false;
  }
  if (!bus_->call(
          screenCastService, "/org/gnome/Mutter/ScreenCast", "org.gnome.Mutter.ScreenCast", "CreateSession",
          [&](sd_bus_message* m) {
            return sd_bus_message_append(m, "a{sv}", 1, "remote-desktop-session-id", "s", sessionID.c_str());
          },
          [&](sd_bus_message* reply) { return readPath(reply, screenCastSession_); }, &reason)) {
    error = "mutter made no screen-cast session: " + reason;
    return false;
  }
  const auto cursorMode = static_cast<std::uint32_t>(source.cursorMode);
  std::vector<std::string> monitors = source.monitorConnectors;
  if (monitors.empty()) monitors.emplace_back();  // the virtual monitor
  streams_.reserve(monitors.size());              // the signal handlers keep pointers into it
  for (const auto& connector : monitors) {
    Stream& stream = streams_.emplace_back();
    stream.monitorConnector = connector;
    const auto record = [&](sd_bus_message* m) {
      if (connector.empty())
        return sd_bus_message_append(m, "a{sv}", 2, "cursor-mode", "u", cursorMode, "is-platform", "b", 1);
      return sd_bus_message_append(m, "sa{sv}", connector.c_str(), 1, "cursor-mode", "u", cursorMode);
    };
    if (!bus_->call(
            screenCastService, screenCastSession_.c_str(), "org.gnome.Mutter.ScreenCast.Session",
            connector.empty() ? "RecordVirtual" : "RecordMonitor", record,
            [&](sd_bus_message* reply) { return readPath(reply, stream.path); }, &reason)) {
      error = "mutter refused to record " + (connector.empty() ? std::string("a virtual monitor") : connector) + ": " +
              reason;
      return false;
    }
    if (!bus_->watchSignal(stream.path.c_str(), "org.gnome.Mutter.ScreenCast.Stream", "PipeWireStreamAdded",
                           [&stream](sd_bus_message* m) { sd_bus_message_read(m, "u", &stream.node); })) {
      error = "mutter's stream cannot be watched.";
      return false;
    }
  }
  if (!bus_->call(remoteDesktopService, remoteDesktopSession_.c_str(), "org.gnome.Mutter.RemoteDesktop.Session",
                  "Start", nullptr, nullptr, &reason)) {
    error = "mutter did not start the screen cast: " + reason;
    return false;
  }
  started_ = true;
  const auto allAdded = [&] {
    for (const auto& stream : streams_)
      if (stream.node == 0) return false;
    return true;
  };
  if (!bus_->waitUntil([&] { return allAdded() || closed_; }, nodeTimeout) || !allAdded()) {
    error = "mutter gave the screen cast no PipeWire stream.";
    return false;
  }
  return true;
}

MutterScreenCast::~MutterScreenCast() {
  if (started_ && isOpen())
    bus_->call(remoteDesktopService, remoteDesktopSession_.c_str(), "org.gnome.Mutter.RemoteDesktop.Session", "Stop",
               nullptr, nullptr);
}

bool MutterScreenCast::isOpen() { return bus_->poll() && !closed_; }

}  // namespace tarnwick
