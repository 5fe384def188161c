#pragma once
// One screen cast of mutter on a connection of its own: a remote-desktop
// session (so input can be sent into what is shown), a screen-cast session
// tied to it by "remote-desktop-session-id", one stream (a virtual monitor
// with RecordVirtual, or an existing monitor with RecordMonitor), started.
// The stream's PipeWire node is known once `open` returns. Everything ends
// when this object goes: the sessions are stopped and the connection closed,
// which alone would end them too.

#include <cstdint>
#include <memory>
#include <string>

#include "Platform/Mutter/Linux/MutterBus.h"

namespace tarnwick {

enum class MutterCursorMode : std::uint32_t { hidden = 0, embedded = 1, metadata = 2 };

class MutterScreenCast {
 public:
  struct Source {
    std::string monitorConnector;  // empty: a new virtual monitor
    MutterCursorMode cursorMode = MutterCursorMode::metadata;
  };

  // None, with the reason in `error`, when mutter does not serve screen
  // casts or refuses this one.
  static std::unique_ptr<MutterScreenCast> open(const Source& source, std::string& error);
  ~MutterScreenCast();
  MutterScreenCast(const MutterScreenCast&) = delete;
  MutterScreenCast& operator=(const MutterScreenCast&) = delete;

  std::uint32_t pipeWireNode() const { return node_; }
  const std::string& remoteDesktopSession() const { return remoteDesktopSession_; }
  const std::string& streamPath() const { return streamPath_; }
  // False once mutter closed the session (its Closed signal, or the bus went).
  bool isOpen();
  MutterBus& bus() { return *bus_; }

 private:
  explicit MutterScreenCast(std::unique_ptr<MutterBus> bus) : bus_(std::move(bus)) {}
  bool start(const Source& source, std::string& error);

  std::unique_ptr<MutterBus> bus_;
  std::string remoteDesktopSession_;
  std::string screenCastSession_;
  std::string streamPath_;
  std::uint32_t node_ = 0;
  bool started_ = false;
  bool closed_ = false;
};

}  // namespace tarnwick
