// Entry point of the host application. The controller, listener and user
// interface are built on the libraries in this repository; until they are
// wired here the program reports what it speaks and exits.
#include <cstdio>
#include <string>

#include "RemoteCore/Branding.h"
#include "RemoteCore/HostProtocol.h"
#include "TarnwickHost/Control/Log.h"
#include "TarnwickHost/Linux/LinuxHostEnvironment.h"

int main() {
  using namespace tarnwick;
  // The composition root: the Linux platform objects, and the application's
  // log (TarnwickHost.log and the journal) behind log().
  LinuxHostEnvironment environment;
  Log applicationLog(environment.logsFolder() / "TarnwickHost.log", environment.systemLog());
  setLogSink(sinkFor(applicationLog));

  std::printf("%s: protocol %u, port %u, service %s\n", std::string(Branding::hostAppName).c_str(),
              HostProtocol::version, HostProtocol::port, std::string(HostProtocol::serviceType).c_str());
  std::printf("The host controller is not part of this build yet.\n");
  setLogSink({});
  return 0;
}
