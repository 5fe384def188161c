/*
 * Routes each call by the device id: ids with internalBit go to the PipeWire nodes, all others to
 * libpulse. Internal ids come from device, which tries libpulse first and looks for a node only
 * when that finds nothing and PipeWire is the server.
 */
#include "Platform/AudioDevices/Linux/LinuxAudioDevices.h"

#include <cerrno>

namespace tarnwick {

namespace {

bool isInternal(AudioDeviceID device) { return (device & LinuxAudioDevices::internalBit) != 0; }
// Node 57 becomes 58 | 0x40000000 = 0x4000003A, and nodeOf turns that back into 57. The round trip
// needs node + 1 to stay below internalBit.
AudioDeviceID internalID(std::uint32_t node) { return (node + 1) | LinuxAudioDevices::internalBit; }
std::uint32_t nodeOf(AudioDeviceID device) { return (device & ~LinuxAudioDevices::internalBit) - 1; }

}  // namespace

// The lock covers only the creation. The pointer stays valid after it is released, since internal_
// is not replaced or reset before destruction. With make false the result may be null.
PipeWireInternalNodes* LinuxAudioDevices::internalNodes(bool make) {
  std::lock_guard guard(internalLock_);
  if (!internal_ && make) internal_ = std::make_unique<PipeWireInternalNodes>();
  return internal_.get();
}

std::optional<AudioDeviceID> LinuxAudioDevices::device(const std::string& uid) {
  if (auto found = pulse_.device(uid)) return found;
  if (!pulse_.servedByPipeWire()) return std::nullopt;
  const auto node = internalNodes(true)->find(uid);
  return node ? std::optional(internalID(node->id)) : std::nullopt;
}

std::optional<std::string> LinuxAudioDevices::deviceUID(AudioDeviceID device) {
  if (!isInternal(device)) return pulse_.deviceUID(device);
  // Does not create the nodes object: if no lookup has made one, this object has given out no
  // internal id either.
  auto* nodes = internalNodes(false);
  const auto node = nodes ? nodes->node(nodeOf(device)) : std::nullopt;
  return node ? std::optional(node->name) : std::nullopt;
}

std::optional<AudioDeviceID> LinuxAudioDevices::defaultDevice(DefaultAudioDevice which) {
  return pulse_.defaultDevice(which);
}

bool LinuxAudioDevices::setDefaultDevice(DefaultAudioDevice which, AudioDeviceID device) {
  return !isInternal(device) && pulse_.setDefaultDevice(which, device);
}

std::optional<bool> LinuxAudioDevices::isRunningSomewhere(AudioDeviceID device) {
  if (!isInternal(device)) return pulse_.isRunningSomewhere(device);
  auto* nodes = internalNodes(false);
  const auto node = nodes ? nodes->node(nodeOf(device)) : std::nullopt;
  // No value means the node was not found, which differs from false for a node that is there but
  // idle.
  return node ? std::optional(node->running) : std::nullopt;
}

std::shared_ptr<void> LinuxAudioDevices::watchRunning(AudioDeviceID device, SerialQueue& queue,
                                                      std::function<void()> changed) {
  if (!isInternal(device)) return pulse_.watchRunning(device, queue, std::move(changed));
  return internalNodes(true)->watchRunning(nodeOf(device), queue, std::move(changed));
}

AudioDevices::IOResult LinuxAudioDevices::startInput(AudioDeviceID device, std::size_t bufferFrames, InputProc proc) {
  if (!isInternal(device)) return pulse_.startInput(device, bufferFrames, std::move(proc));
  auto* nodes = internalNodes(false);
  // A negative errno value fills the status side of IOResult.
  if (!nodes) return std::int32_t(-ENOENT);
  return nodes->startInput(nodeOf(device), bufferFrames, std::move(proc));
}

AudioDevices::IOResult LinuxAudioDevices::startOutput(AudioDeviceID device, std::size_t bufferFrames, OutputProc proc) {
  if (!isInternal(device)) return pulse_.startOutput(device, bufferFrames, std::move(proc));
  auto* nodes = internalNodes(false);
  if (!nodes) return std::int32_t(-ENOENT);
  return nodes->startOutput(nodeOf(device), bufferFrames, std::move(proc));
}

}  // namespace tarnwick
