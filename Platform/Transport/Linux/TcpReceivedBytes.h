#pragma once
// How many bytes the peer of a TCP socket has sent so far, as the kernel
// counts them (TCP_INFO), whoever has read them; none when it cannot say.

#include <cstdint>
#include <optional>

namespace tarnwick {

std::optional<std::uint64_t> tcpReceivedBytes(int fd);

}  // namespace tarnwick
