#pragma once
// A virtual display of a GNOME session: a RecordVirtual screen cast on a
// connection of its own, and a PipeWire consumer of its stream that asks for
// the display's pixel size and refresh rate (mutter sizes the virtual monitor
// by the consumer's format). The consumer gives every buffer straight back;
// screen capture reads the monitor through a screen cast of its own.

#include <chrono>
#include <memory>
#include <string>

#include "Base/LogSink.h"
#include "Platform/Display/DisplaySystem.h"

namespace tarnwick {

class MutterScreenCast;
class PipeWireVideoStream;

class GnomeVirtualDisplay final : public VirtualDisplayOutput {
 public:
  static constexpr std::chrono::milliseconds monitorTimeout{5000};

  // None, logged, when mutter makes no virtual monitor of that size.
  static std::unique_ptr<GnomeVirtualDisplay> make(LogSink& log, std::int32_t width, std::int32_t height,
                                                   double refreshRate);
  ~GnomeVirtualDisplay() override;

  DisplayID displayID() const override { return id_; }
  bool apply(const VirtualDisplaySettings& settings) override;
  const std::string& connector() const { return connector_; }

 private:
  explicit GnomeVirtualDisplay(LogSink& log);
  // Opens a screen cast and consumes it at that format; false, logged, when
  // its monitor does not appear at that size.
  bool show(std::int32_t width, std::int32_t height, double refreshRate);
  void logRefreshRate();

  LogSink& log_;
  std::unique_ptr<MutterScreenCast> cast_;
  std::unique_ptr<PipeWireVideoStream> consumer_;
  std::string connector_;
  DisplayID id_ = 0;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  double refreshRate_ = 0;
};

}  // namespace tarnwick
