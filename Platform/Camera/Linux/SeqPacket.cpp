/*
 * Moves one packet and its optional descriptor across a socket with sendmsg and recvmsg, retrying
 * both calls when a signal interrupts them. The receiving side takes ownership of each descriptor
 * that arrives before it judges the packet, so a refused packet leaves none open.
 */
#include "Platform/Camera/Linux/SeqPacket.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace tarnwick::SeqPacket {

namespace {
constexpr std::size_t maxDescriptors = 4;  // room to see, and close, a peer's extra descriptors
}

bool send(int socket, std::span<const std::uint8_t> bytes, int fd) {
  iovec io{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (fd >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
  }
  for (;;) {
    // MSG_NOSIGNAL makes a vanished peer an ordinary error instead of a SIGPIPE that would end the
    // process.
    const ssize_t sent = ::sendmsg(socket, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent >= 0) return static_cast<std::size_t>(sent) == bytes.size();
    if (errno != EINTR) return false;
  }
}

Received receive(int socket, std::size_t maxSize, Packet& out) {
  out.bytes.resize(maxSize);
  out.fd.reset();
  iovec io{out.bytes.data(), out.bytes.size()};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * maxDescriptors)] = {};
  message.msg_control = control;
  message.msg_controllen = sizeof(control);
  ssize_t length;
  do {
    length = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
  } while (length < 0 && errno == EINTR);
  // A return of zero means the peer has shut down; an empty packet would look the same and is also
  // taken as closed.
  if (length <= 0) return Received::closed;

  std::size_t descriptors = 0;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    // The length includes the header, so a cmsg_len of CMSG_LEN(8) gives 8 / 4 = 2 descriptors.
    const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
      if (descriptors++ == 0)
        out.fd.reset(fd);
      else
        ::close(fd);
    }
  }
  // The first descriptor is already in out.fd, so resetting it closes the last one still held.
  if (descriptors > 1 || (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) {
    out.fd.reset();
    return Received::malformed;
  }
  out.bytes.resize(static_cast<std::size_t>(length));
  return Received::packet;
}

}  // namespace tarnwick::SeqPacket
