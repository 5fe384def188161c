/*
 * Finds the device by exact identifier, takes the stream's queue, then starts the stream. A reader
 * is constructed only after the start succeeds, so the stop in its destructor pairs with one
 * successful start.
 */
#include "Platform/Camera/CameraStreamReader.h"

namespace tarnwick {

std::unique_ptr<CameraStreamReader> CameraStreamReader::open(CameraSystem& system, std::string_view deviceUID,
                                                             std::size_t index, CameraError* error) {
  auto fail = [&](CameraError::Code code) {
    if (error) *error = CameraError{code, {}};
    return nullptr;
  };
  for (const CameraObjectID device : system.devices()) {
    if (system.deviceUID(device) != deviceUID) continue;
    const auto streams = system.streams(device);
    if (index >= streams.size()) return fail(CameraError::Code::noSuchObject);
    auto queue = system.copyBufferQueue(streams[index]);
    if (!queue) return fail(CameraError::Code::noSuchObject);
    // Starting comes last: a bad index or a missing queue returns above, before there is anything
    // to stop.
    if (auto failure = system.startStream(device, streams[index])) {
      if (error) *error = *failure;
      return nullptr;
    }
    return std::unique_ptr<CameraStreamReader>(
        new CameraStreamReader(system, device, streams[index], std::move(queue)));
  }
  return fail(CameraError::Code::unavailable);
}

// The system is held by reference, so it has to outlive the reader.
CameraStreamReader::~CameraStreamReader() { system_.stopStream(device_, stream_); }

}  // namespace tarnwick
