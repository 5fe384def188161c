#pragma once
// The audio server on a desktop whose sound server is PipeWire: it loads the
// plug-in and publishes each of its devices as a native PipeWire node, an
// output device as an Audio/Sink and an input device as an Audio/Source,
// named by the device UID and described by its name.
//
// Each node's process callback runs the plug-in's IO on the graph's clock:
// a sink hands the plug-in what applications played (WriteMix at the graph's
// position), a source gives applications what the plug-in reads one cycle
// behind (ReadInput), so the writer of a loopback pipe has always finished
// the frames its reader takes. All nodes share one node group, so they run
// under the same driver and see the same position.
//
// A device runs (StartIO) while its node runs in the graph, whatever made it
// run: an application's stream, or a recorder of a sink's monitor.
//
// The hidden devices ("Speakers Tap", "Microphone Feed") are internal nodes
// (Audio/Source/Internal, Audio/Sink/Internal): PipeWire's PulseAudio
// service lists no such node, so the desktop's sound settings do not show
// them and the session manager never makes them a default, while a native
// PipeWire stream still links to them by node name, which is how the host
// reaches them. Each node also says its channel count (audio.channels). The
// devices that may not be the default rank below every other node
// (priority.session) besides.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "Base/LogSink.h"
#include "Platform/Audio/AudioPlugInHost.h"
#include "Platform/Audio/Linux/AudioServer.h"
#include "Platform/Audio/PlugInStorage.h"

struct pw_thread_loop;

namespace tarnwick::audio {

class PipeWireAudioServer {
 public:
  // The session priority of the nodes that may not be the default: below
  // any node that sets none (the session manager counts those as -1).
  static constexpr int hiddenPriority = -1000;
  // The media classes of the hidden devices' nodes.
  static constexpr const char* internalSourceClass = "Audio/Source/Internal";
  static constexpr const char* internalSinkClass = "Audio/Sink/Internal";

  explicit PipeWireAudioServer(const AudioServer::Options& options);  // throws Failure<AudioError>
  ~PipeWireAudioServer();
  PipeWireAudioServer(const PipeWireAudioServer&) = delete;
  PipeWireAudioServer& operator=(const PipeWireAudioServer&) = delete;

  const std::vector<AudioDeviceDescription>& devices() const { return descriptions_; }
  // False once the connection to PipeWire is lost; the nodes are gone then.
  bool connected() const { return connected_; }

 private:
  struct Node;
  struct Graph;

  void log(const std::string& line);
  void runningChanged(Node& node, bool running);  // on the loop thread

  LogSink* const log_;
  PlugInStorage storage_;
  std::unique_ptr<AudioPlugInHost> host_;
  std::vector<AudioDeviceDescription> descriptions_;
  std::vector<std::unique_ptr<Node>> nodes_;
  std::atomic<bool> connected_{false};
  pw_thread_loop* loop_ = nullptr;  // the graph's, set before its thread starts
  std::unique_ptr<Graph> graph_;    // last: goes first, before what its callbacks touch
};

}  // namespace tarnwick::audio
