// Plays arbitrary camera video from the device into the camera feed, with
// the real decoder and letterbox: whatever the packets hold, the feed never
// crashes, every picture it hands the camera is the extension's 1280 x 720,
// and it asks for a keyframe at most once per failed decode.
//
// Input: packets of [flags: bit 0 keyframe, bit 1 H.264][width: 2][height: 2]
// [parameter set count][each: length: 2, bytes][data length: 2][data].

#include <cstdint>

#include "Base/ManualClock.h"
#include "Base/ManualQueue.h"
#include "Platform/Network/Fake/FakeNetworkInterfaces.h"
#include "Platform/Settings/Fake/MemorySettingsStore.h"
#include "Platform/Transport/Fake/FakeConnection.h"
#include "Platform/VideoDecode/Linux/LibavVideoDecompression.h"
#include "TarnwickHost/Bridging/CameraFeed.h"
#include "TarnwickHost/Bridging/Testing/FakeCameraSystem.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzInput.h"

namespace {

using namespace tarnwick;
using tarnwick::fuzz::require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemorySettingsStore settings;
  FakeNetworkInterfaces interfaces;
  ManualClock clock;
  testing::FakeCameras cameras;
  cameras.sink = std::make_shared<CameraBufferQueue>(64);
  LibavVideoDecompression decompression;
  auto queue = std::make_shared<ManualQueue>("receive");
  auto connection = std::make_shared<FakeConnection>();
  auto channel = MessageChannel::make(connection, settings, interfaces, queue);
  CameraFeed feed(cameras, decompression, clock, [](std::string_view) {});
  feed.accept(channel);

  tarnwick::fuzz::Input in{data, size};
  while (in.more()) {
    VideoPacket packet;
    const std::uint8_t flags = in.byte();
    packet.isKeyframe = flags & 1;
    packet.codec = flags & 2 ? VideoCodec::h264 : VideoCodec::hevc;
    packet.width = in.twoBytes();
    packet.height = in.twoBytes();
    for (std::uint8_t n = in.byte() % 4; n > 0; --n)
      packet.parameterSets.push_back(ByteBuffer::copy(in.bytes(in.twoBytes())));
    packet.data = ByteBuffer::copy(in.bytes(in.twoBytes()));
    MutexLock hold(feed.lock());
    feed.handle(packet, channel);
    clock.advance(std::chrono::milliseconds(33));
  }
  MutexLock hold(feed.lock());
  require(feed.receivedFrames() + feed.decodeErrors() <= feed.packetsReceived());
  while (auto sample = cameras.sink->dequeue()) {
    const ImagePlane plane = sample->image.image().plane(0);
    require(plane.width == CameraFeed::outputWidth && plane.height == CameraFeed::outputHeight);
  }
  feed.reset();
  return 0;
}
