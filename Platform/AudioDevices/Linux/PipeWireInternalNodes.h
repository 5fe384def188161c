#pragma once
// The internal audio nodes of the desktop's PipeWire (media classes
// Audio/Source/Internal and Audio/Sink/Internal: the audio plug-in's tap and
// feed), which PipeWire's PulseAudio service does not list, and IO of our
// own on them as native PipeWire streams: a capture stream from such a
// source, a playback stream into such a sink, linked to the node by its name
// (target.object) by the session manager.
//
// A node is found by name in PipeWire's registry; its channel count is the
// node's audio.channels and it runs while PipeWire reports it running. The
// streams' process callbacks run on this object's own PipeWire loop thread,
// not on PipeWire's real-time data thread, so the graph's cycle never waits
// for what our IO procs do (encoding, sending, the jitter buffer's lock);
// their buffers pass between the two threads inside libpipewire. Connects
// at first use, and again after PipeWire went away.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/AudioDevices/AudioDevices.h"

struct pw_thread_loop;
struct pw_context;

namespace tarnwick {

class PipeWireInternalNodes {
 public:
  struct Node {
    std::uint32_t id = 0;  // the PipeWire global id
    std::string name;
    bool isSource = false;
    std::uint32_t channels = 0;
    bool running = false;
  };

  PipeWireInternalNodes();
  ~PipeWireInternalNodes();
  PipeWireInternalNodes(const PipeWireInternalNodes&) = delete;
  PipeWireInternalNodes& operator=(const PipeWireInternalNodes&) = delete;

  // None when PipeWire can't be reached or has no such node.
  std::optional<Node> find(const std::string& name);
  std::optional<Node> node(std::uint32_t id);
  // Calls `changed` on `queue` whenever the node's running state may have
  // changed, until the returned token is dropped.
  std::shared_ptr<void> watchRunning(std::uint32_t id, SerialQueue& queue, std::function<void()> changed);
  // IO in buffers of about `bufferFrames` frames at 48 kHz; the status is a
  // negative errno value when the stream can't be made.
  AudioDevices::IOResult startInput(std::uint32_t id, std::size_t bufferFrames, AudioDevices::InputProc proc);
  AudioDevices::IOResult startOutput(std::uint32_t id, std::size_t bufferFrames, AudioDevices::OutputProc proc);

  class Connection;
  class Stream;

 private:
  struct Watch {
    std::uint32_t id;
    std::shared_ptr<QueueAnchor> queue;
    std::function<void()> changed;
  };

  // With the loop locked: the current connection, made when there is none
  // or the last one was lost; null when PipeWire can't be reached.
  Connection* connectLocked();
  // With the loop locked: waits until PipeWire answered everything asked so far.
  void settleLocked(Connection& connection);
  AudioDevices::IOResult startStream(std::uint32_t id, std::size_t bufferFrames, AudioDevices::InputProc input,
                                     AudioDevices::OutputProc output);
  void runningChanged(std::uint32_t id);  // on the loop thread

  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  std::shared_ptr<Connection> connection_;  // streams keep theirs until they end
  std::mutex watchesLock_;
  std::vector<std::pair<std::weak_ptr<void>, Watch>> watches_;
};

}  // namespace tarnwick
