// The choice between the desktops' backend sets.
#include "TarnwickHost/Linux/DesktopBackendSet.h"

#include "Platform/Display/Linux/Gnome/GnomeDisplaySystem.h"
#include "Platform/Display/Linux/RandrDisplaySystem.h"

namespace tarnwick {

std::unique_ptr<DesktopBackendSet> makeDesktopBackends(DesktopBackends backends, LogSink& log) {
  return backends == DesktopBackends::gnomeWayland ? makeGnomeBackends(log) : makeX11Backends(log);
}

std::unique_ptr<DisplaySystem> connectHelperDisplaySystem(DesktopBackends backends, LogSink& log) {
  if (backends == DesktopBackends::gnomeWayland) return std::make_unique<GnomeDisplaySystem>(log);
  return RandrDisplaySystem::connect();
}

}  // namespace tarnwick
