#include "Platform/Desktop/Linux/RemoteDesktopConnections.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <fstream>
#include <optional>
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

// The kernel's socket diagnostics: established TCP sockets of one address
// family, asked over netlink. Far cheaper than the text tables, which the
// kernel builds by walking every bucket of its connection table on each
// read; this check runs four times a second. Nothing when netlink cannot be
// used.
std::optional<bool> anyConnectedByDiagnostics(int socketFd, unsigned char family) {
  struct Request {
    nlmsghdr header;
    inet_diag_req_v2 query;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.query.sdiag_family = family;
  request.query.sdiag_protocol = IPPROTO_TCP;
  request.query.idiag_states = 1u << TCP_ESTABLISHED;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(socketFd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
    return std::nullopt;
  // Read the whole dump even after a match, so the socket is left clean.
  bool connected = false;
  alignas(nlmsghdr) char buffer[16384];
  for (;;) {
    const ssize_t received = ::recv(socketFd, buffer, sizeof buffer, 0);
    if (received < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (received == 0) return std::nullopt;
    // The messages one after another, each aligned (netlink's NLMSG_OK and
    // NLMSG_NEXT, without their mixed-sign comparisons).
    const auto size = static_cast<std::size_t>(received);
    for (std::size_t at = 0; at + sizeof(nlmsghdr) <= size;) {
      const auto* message = reinterpret_cast<const nlmsghdr*>(buffer + at);
      if (message->nlmsg_len < sizeof(nlmsghdr) || message->nlmsg_len > size - at) break;
      at += NLMSG_ALIGN(message->nlmsg_len);
      if (message->nlmsg_type == NLMSG_DONE) return connected;
      if (message->nlmsg_type == NLMSG_ERROR) return std::nullopt;
      if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY || message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        continue;
      const auto* socketInfo = reinterpret_cast<const inet_diag_msg*>(NLMSG_DATA(message));
      if (isRemoteDesktopPort(ntohs(socketInfo->id.idiag_sport))) connected = true;
    }
  }
}

std::optional<bool> anyConnectedByDiagnostics() {
  const int socketFd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (socketFd < 0) return std::nullopt;
  std::optional<bool> connected = anyConnectedByDiagnostics(socketFd, AF_INET);
  if (connected == false) connected = anyConnectedByDiagnostics(socketFd, AF_INET6);
  ::close(socketFd);
  return connected;
}

}  // namespace

bool remoteDesktopUserConnected(const std::filesystem::path& proc) {
  if (proc == "/proc") {
    if (const auto connected = anyConnectedByDiagnostics()) return *connected;
  }
  return anyConnected(proc / "net/tcp") || anyConnected(proc / "net/tcp6");
}

}  // namespace tarnwick
