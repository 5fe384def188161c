// Entry point of the host application. The controller, listener and user
// interface are built on the libraries in this repository; until they are
// wired here the program reports what it speaks and exits.
#include <cstdio>
#include <string>

#include "Platform/Display/Linux/RandrDisplaySystem.h"
#include "RemoteCore/Branding.h"
#include "RemoteCore/HostProtocol.h"
#include "TarnwickHost/Control/Log.h"
#include "TarnwickHost/Displays/VirtualDisplay.h"
#include "TarnwickHost/Linux/LinuxHostEnvironment.h"

int main(int argc, char** argv) {
  using namespace tarnwick;
  // As a virtual-display helper the process does nothing else.
  VirtualDisplayHelper::runIfRequested(argc, argv, [] { return RandrDisplaySystem::connect(); });

  // The composition root: the Linux platform objects, and the application's
  // log (TarnwickHost.log and the journal) behind log().
  LinuxHostEnvironment environment;
  Log applicationLog(environment.logsFolder() / "TarnwickHost.log", environment.systemLog());
  setLogDestination(destinationFor(applicationLog));

  std::printf("%s: protocol %u, port %u, service %s\n", std::string(Branding::hostAppName).c_str(),
              HostProtocol::version, HostProtocol::port, std::string(HostProtocol::serviceType).c_str());
  std::printf("The host controller is not part of this build yet.\n");
  setLogDestination({});
  return 0;
}
