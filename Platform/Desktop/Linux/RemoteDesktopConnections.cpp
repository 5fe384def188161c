/*
 * Tells whether someone is connected to this machine by remote desktop, by searching the kernel's
 * TCP tables for an established socket whose local port is 3389 or lies from 5900 to 5999. One
 * match in the IPv4 or IPv6 table is enough, and a table that cannot be opened counts as having
 * none.
 */
#include "Platform/Desktop/Linux/RemoteDesktopConnections.h"

#include <fstream>
#include <sstream>
#include <string>

namespace tarnwick {

namespace {

constexpr const char* established = "01";

bool isRemoteDesktopPort(unsigned port) { return (port >= 5900 && port <= 5999) || port == 3389; }

// Lines like "  0: 0100007F:170C 0100007F:D3A2 01 …": local address:port in
// hex, remote address:port, state.
bool anyConnected(const std::filesystem::path& table) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    if (!(fields >> slot >> local >> remote >> state)) continue;
    if (state != established) continue;
    // From 0100007F:170C the part after the last colon is 170C, or 5900. The remote port is not
    // looked at, so a connection from here to another machine's server does not count.
    const auto colon = local.rfind(':');
    if (colon == std::string::npos) continue;
    // std::stoul throws when the port is not a hex number; such a line is passed over and the
    // search goes on.
    try {
      if (isRemoteDesktopPort(static_cast<unsigned>(std::stoul(local.substr(colon + 1), nullptr, 16)))) return true;
    } catch (const std::exception&) {
    }
  }
  return false;
}

}  // namespace

bool remoteDesktopUserConnected(const std::filesystem::path& proc) {
  return anyConnected(proc / "net/tcp") || anyConnected(proc / "net/tcp6");
}

}  // namespace tarnwick
