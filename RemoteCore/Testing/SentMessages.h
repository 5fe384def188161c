#pragma once
// For tests: the messages a channel sent on a fake connection, read back
// from the bytes it wrote (so bulk messages, sent as head and payload, come
// back whole).

#include <vector>

#include "Platform/Transport/Fake/FakeConnection.h"
#include "RemoteCore/HostMessage.h"

namespace tarnwick::testing {

inline std::vector<HostMessage> sentMessages(const FakeConnection& connection) {
  const std::vector<std::uint8_t> bytes = connection.sentBytes();
  std::vector<HostMessage> messages;
  for (std::size_t at = 0; at + 4 <= bytes.size();) {
    const std::size_t length = std::size_t(bytes[at]) << 24 | std::size_t(bytes[at + 1]) << 16 |
                               std::size_t(bytes[at + 2]) << 8 | bytes[at + 3];
    if (at + 4 + length > bytes.size()) break;
    messages.push_back(HostMessage::decode(
        ByteBuffer(std::vector<std::uint8_t>(bytes.begin() + long(at) + 4, bytes.begin() + long(at + 4 + length)))));
    at += 4 + length;
  }
  return messages;
}

// Those of one kind.
template <typename K>
std::vector<K> sent(const FakeConnection& connection) {
  std::vector<K> found;
  for (const auto& m : sentMessages(connection))
    if (auto k = m.as<K>()) found.push_back(*k);
  return found;
}

}  // namespace tarnwick::testing
