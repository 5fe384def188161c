#pragma once
// One screen cast of mutter on a connection of its own: a remote-desktop
// session (so input can be sent into what is shown), a screen-cast session
// tied to it by "remote-desktop-session-id", and its streams (a virtual
// monitor with RecordVirtual, or existing monitors with RecordMonitor),
// started. The streams' PipeWire nodes are known once `open` returns. Everything ends
// when this object goes: the sessions are stopped and the connection closed,
// which alone would end them too.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Mutter/Linux/MutterBus.h"

namespace tarnwick {

enum class MutterCursorMode : std::uint32_t { hidden = 0, embedded = 1, metadata = 2 };

class MutterScreenCast {
 public:
  struct Source {
    std::vector<std::string> monitorConnectors;  // none: a new virtual monitor
    MutterCursorMode cursorMode = MutterCursorMode::metadata;
  };
  struct Stream {
    std::string monitorConnector;  // empty for the virtual monitor
    std::string path;
    std::uint32_t node = 0;
  };

  // None, with the reason in `error`, when mutter does not serve screen
  // casts or refuses this one.
  static std::unique_ptr<MutterScreenCast> open(const Source& source, std::string& error);
  ~MutterScreenCast();
  MutterScreenCast(const MutterScreenCast&) = delete;
  MutterScreenCast& operator=(const MutterScreenCast&) = delete;

  // The first stream's.
  std::uint32_t pipeWireNode() const { return streams_.front().node; }
  const std::string& streamPath() const { return streams_.front().path; }
  const std::vector<Stream>& streams() const { return streams_; }
  const std::string& remoteDesktopSession() const { return remoteDesktopSession_; }
  // False once mutter closed the session (its Closed signal, or the bus went).
  bool isOpen();
  MutterBus& bus() { return *bus_; }

 private:
  explicit MutterScreenCast(std::unique_ptr<MutterBus> bus) : bus_(std::move(bus)) {}
  bool start(const Source& source, std::string& error);

  std::unique_ptr<MutterBus> bus_;
  std::string remoteDesktopSession_;
  std::string screenCastSession_;
  std::vector<Stream> streams_;
  bool started_ = false;
  bool closed_ = false;
};

}  // namespace tarnwick
