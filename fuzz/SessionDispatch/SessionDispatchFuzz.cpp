// Plays arbitrary client messages into a streaming session's dispatch, as a
// verified device could send them after its handshake, with the real input
// injector: whatever they hold, dispatch and injection neither crash nor
// meet undefined behaviour, and the desktop gets at most one write a message.
//
// Input: frame bodies, each after a two-byte big-endian length.

#include <cstdint>
#include <filesystem>
#include <future>

#include "Base/Error.h"
#include "Base/ManualQueue.h"
#include "Platform/Input/Fake/FakeWindowList.h"
#include "Platform/Input/Fake/RecordingInputEventSink.h"
#include "Platform/Network/Fake/FakeNetworkInterfaces.h"
#include "Platform/Settings/Fake/MemorySettingsStore.h"
#include "Platform/Transport/Fake/FakeConnection.h"
#include "RemoteCore/HostProtocolError.h"
#include "TarnwickHost/Control/HostConnection.h"
#include "TarnwickHost/Control/Log.h"
#include "TarnwickHost/Streaming/InputInjector.h"
#include "TarnwickHost/Testing/FakeServices.h"
#include "TarnwickHost/Testing/FakeSessionServices.h"
#include "fuzz/FuzzCheck.h"

namespace {

using namespace tarnwick;
using tarnwick::fuzz::require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const LogDestination quiet = setLogDestination({[](std::string_view) {}, [](std::string_view) {}});
  MemorySettingsStore settings;
  FakeNetworkInterfaces interfaces;
  testing::FakeDisplayKeeper keeper;
  testing::FakeSession session;
  // The real injector over a recording sink: a display of 1920 x 1080 points.
  FakeWindowList windows;
  auto injector =
      std::make_shared<InputInjector>(std::make_unique<RecordingInputEventSink>(), windows, [](std::uint32_t) {
        return GlobalRect{0, 0, 1920, 1080};
      });
  injector->setTarget(1, 2420);
  auto queue = std::make_shared<ManualQueue>("main");
  auto [hostEnd, deviceEnd] = FakeConnection::makePair();
  auto channel = MessageChannel::make(hostEnd, settings, interfaces, queue);
  auto connection =
      std::make_shared<HostConnection>(channel, HostConnection::Credentials{}, keeper,
                                       std::filesystem::path("/nonexistent"), injector, &session.services);
  std::size_t messages = 0;
  bool sentFiles = false;
  for (std::size_t at = 0; at + 2 <= size;) {
    const std::size_t length = std::min<std::size_t>(data[at] << 8 | data[at + 1], size - at - 2);
    const ByteBuffer body = ByteBuffer::copy({data + at + 2, length});
    at += 2 + length;
    try {
      const HostMessage message = HostMessage::decode(body);
      connection->dispatch(message, nullptr);
      sentFiles = sentFiles || message.as<HostMessage::FileChunk>();
      ++messages;
    } catch (const Failure<HostProtocolError>&) {
    }
    queue->runUntilIdle();
  }
  // File chunks run on the connection's files queue, which must finish with
  // them before the session's services go.
  if (sentFiles) {
    std::promise<void> drained;
    connection->filesQueue().post([&drained] { drained.set_value(); });
    drained.get_future().wait();
  }
  require(session.desktop.writes.size() <= messages);
  return 0;
}
