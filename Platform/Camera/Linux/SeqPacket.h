#pragma once
// Sending and receiving one packet of a SOCK_SEQPACKET Unix socket, with at
// most one descriptor attached. Sends never block: a peer that doesn't read
// loses the packet instead of stalling the sender.

#include <cstdint>
#include <span>
#include <vector>

#include "Base/UniqueFd.h"

namespace tarnwick::SeqPacket {

enum class Received { packet, closed, malformed };

struct Packet {
  std::vector<std::uint8_t> bytes;
  UniqueFd fd;
};

// False when the packet could not be queued on the socket.
bool send(int socket, std::span<const std::uint8_t> bytes, int fd = -1);
// Waits for the next packet. A packet longer than `maxSize`, with more than
// one descriptor or with truncated control data is malformed (its
// descriptors are closed).
Received receive(int socket, std::size_t maxSize, Packet& out);

}  // namespace tarnwick::SeqPacket
