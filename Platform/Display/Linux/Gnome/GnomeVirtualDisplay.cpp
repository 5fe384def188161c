#include "Platform/Display/Linux/Gnome/GnomeVirtualDisplay.h"

#include <cmath>
#include <functional>
#include <set>
#include <thread>

#include "Platform/Mutter/Linux/MutterDisplayState.h"
#include "Platform/Mutter/Linux/MutterScreenCast.h"
#include "Platform/Mutter/Linux/PipeWireVideoStream.h"

namespace tarnwick {

namespace {

std::set<std::string> screenCastConnectors(MutterBus& bus) {
  std::set<std::string> connectors;
  if (auto state = MutterDisplayState::read(bus))
    for (const auto& monitor : state->monitors)
      if (monitor.isScreenCastMonitor()) connectors.insert(monitor.connector);
  return connectors;
}

std::string sizeText(std::int32_t width, std::int32_t height, double refreshRate) {
  return std::to_string(width) + "x" + std::to_string(height) + " at " + std::to_string(refreshRate) + " Hz";
}

// Whether `connector` is shown in a logical monitor at that size.
bool hasSize(const MutterDisplayState& state, const std::string& connector, std::int32_t width, std::int32_t height) {
  const MutterMonitor* monitor = state.monitor(connector);
  const MutterMode* mode = monitor ? monitor->currentMode() : nullptr;
  return mode && mode->width == width && mode->height == height && state.logicalMonitorOf(connector);
}

// Reads the display state until `holds` is true for it, at most for the
// monitor time-out: mutter shows a changed monitor shortly after the format.
bool waitForState(MutterBus& bus, const std::function<bool(const MutterDisplayState&)>& holds) {
  const auto deadline = std::chrono::steady_clock::now() + GnomeVirtualDisplay::monitorTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto state = MutterDisplayState::read(bus); state && holds(*state)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool waitForMonitor(MutterBus& bus, const std::string& connector, std::int32_t width, std::int32_t height) {
  return waitForState(bus, [&](const MutterDisplayState& state) { return hasSize(state, connector, width, height); });
}

}  // namespace

std::unique_ptr<GnomeVirtualDisplay> GnomeVirtualDisplay::make(LogSink& log, std::int32_t width, std::int32_t height,
                                                               double refreshRate) {
  std::unique_ptr<GnomeVirtualDisplay> display(new GnomeVirtualDisplay(log));
  if (!display->show(width, height, refreshRate)) return nullptr;
  return display;
}

GnomeVirtualDisplay::GnomeVirtualDisplay(LogSink& log) : log_(log) {}

GnomeVirtualDisplay::~GnomeVirtualDisplay() {
  consumer_.reset();
  cast_.reset();
}

bool GnomeVirtualDisplay::show(std::int32_t width, std::int32_t height, double refreshRate) {
  std::string error;
  MutterScreenCast::Source source;
  source.cursorMode = MutterCursorMode::metadata;
  auto cast = MutterScreenCast::open(source, error);
  if (!cast) {
    log_.write(LogSink::Level::error, "No virtual display on GNOME: " + error);
    return false;
  }
  const auto before = screenCastConnectors(cast->bus());
  PipeWireVideoStream::Format format{width, height, refreshRate};
  auto consumer = PipeWireVideoStream::connect(
      cast->pipeWireNode(), format, std::chrono::milliseconds(0),
      [](const PipeWireVideoFrame&) { return PipeWireVideoStream::Disposition::done; }, nullptr, error);
  if (!consumer) {
    log_.write(LogSink::Level::error, "No virtual display on GNOME: " + error);
    return false;
  }
  const auto agreed = consumer->waitForFormat(monitorTimeout);
  if (!agreed || agreed->width != width || agreed->height != height) {
    log_.write(LogSink::Level::error, "mutter refused a virtual display of " + sizeText(width, height, refreshRate));
    return false;
  }
  std::string connector;
  waitForState(cast->bus(), [&](const MutterDisplayState& state) {
    for (const auto& monitor : state.monitors)
      if (monitor.isScreenCastMonitor() && !before.contains(monitor.connector) &&
          hasSize(state, monitor.connector, width, height))
        connector = monitor.connector;
    return !connector.empty();
  });
  if (connector.empty()) {
    log_.write(LogSink::Level::error,
               "mutter showed no virtual monitor of " + sizeText(width, height, refreshRate) + " for the screen cast");
    return false;
  }
  consumer_ = std::move(consumer);
  cast_ = std::move(cast);
  connector_ = connector;
  id_ = displayIDForConnector(connector);
  width_ = width;
  height_ = height;
  refreshRate_ = refreshRate;
  logRefreshRate();
  return true;
}

void GnomeVirtualDisplay::logRefreshRate() {
  // mutter runs a screen cast's monitor at a rate of its own (60 Hz in 43);
  // the stream still asks for the display's rate as its highest.
  auto state = MutterDisplayState::read(cast_->bus());
  const MutterMonitor* monitor = state ? state->monitor(connector_) : nullptr;
  const MutterMode* mode = monitor ? monitor->currentMode() : nullptr;
  if (mode && std::fabs(mode->refreshRate - refreshRate_) > 0.5)
    log_.write(LogSink::Level::info, "mutter runs virtual display " + std::to_string(id_) + " at " +
                                         std::to_string(mode->refreshRate) + " Hz instead of " +
                                         std::to_string(refreshRate_) + " Hz");
}

bool GnomeVirtualDisplay::apply(const VirtualDisplaySettings& settings) {
  const std::int64_t factor = settings.hiDPI ? 2 : 1;
  const auto width = static_cast<std::int32_t>(settings.width * factor);
  const auto height = static_cast<std::int32_t>(settings.height * factor);
  if (width <= 0 || height <= 0) return false;
  if (width == width_ && height == height_ && settings.refreshRate == refreshRate_) return true;
  if (settings.hiDPI) log_.write(LogSink::Level::info, "GNOME shows the virtual display's doubled pixels at scale 1");
  // mutter gives the stream's monitor the size of each format its consumer
  // agrees, keeping the connector, so the display keeps its id.
  consumer_->requestFormat({width, height, settings.refreshRate});
  const auto agreed = consumer_->waitForFormat(monitorTimeout);
  if (!agreed || agreed->width != width || agreed->height != height ||
      !waitForMonitor(cast_->bus(), connector_, width, height)) {
    log_.write(LogSink::Level::error, "mutter refused the virtual display's mode " +
                                          sizeText(width, height, settings.refreshRate) + "; it keeps " +
                                          sizeText(width_, height_, refreshRate_));
    consumer_->requestFormat({width_, height_, refreshRate_});
    return false;
  }
  width_ = width;
  height_ = height;
  refreshRate_ = settings.refreshRate;
  logRefreshRate();
  return true;
}

}  // namespace tarnwick
