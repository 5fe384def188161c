#include "Platform/Transport/Linux/TcpReceivedBytes.h"

// The kernel's own tcp_info (glibc's lacks the byte counts); kept apart
// from <netinet/tcp.h>, which defines the same structure.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

namespace tarnwick {

std::optional<std::uint64_t> tcpReceivedBytes(int fd) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return std::nullopt;
  // Kernels before 4.1 end the structure before the counter.
  if (length < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) return std::nullopt;
  return info.tcpi_bytes_received;
}

}  // namespace tarnwick
