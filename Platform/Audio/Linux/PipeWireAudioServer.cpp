/*
 * Publishes the plug-in host's devices as PipeWire streams and lets PipeWire's cycles drive the
 * plug-in's IO. The constructor picks the usable devices, starts the client loop, connects one
 * stream per device and waits until the streams have settled or failed. After that the loop thread
 * turns stream state changes into StartIO and StopIO, while the data thread moves samples between
 * stream buffers and the plug-in. The two threads meet in each node's atomics. Teardown removes
 * the graph first, then stops IO that is still started.
 */
#include "Platform/Audio/Linux/PipeWireAudioServer.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>

#include "Base/ErrnoText.h"
#include "Base/Error.h"
#include "Platform/Audio/AudioError.h"

namespace tarnwick::audio {

namespace {

constexpr uint32_t sampleRate = 48000;
// How long publishing waits for the nodes to be exported.
constexpr int publishSeconds = 5;

}  // namespace

// One published device; its stream is made and destroyed by the Graph.
struct PipeWireAudioServer::Node {
  PipeWireAudioServer* server = nullptr;
  AudioDeviceDescription device;
  uint32_t operation = 0;
  pw_stream* stream = nullptr;
  // Linked into the stream's listener list by address, so the node must not move while it is
  // registered.
  spa_hook listener{};

  // On the loop thread.
  pw_stream_state state = PW_STREAM_STATE_UNCONNECTED;
  std::string error;
  // Tells whether StartIO still needs its StopIO. Unlike running, the data thread does not read
  // it.
  bool ioStarted = false;

  std::atomic<bool> running{false};                       // IO may run: set after StartIO, cleared before StopIO
  std::atomic<const spa_io_position*> position{nullptr};  // the graph's, while the node is in one

  // On the data thread: the sample time after the last cycle's frames.
  double cursor = 0;
  // Advances only in cycles that reach the plug-in, so it stands still during silence and is not
  // reset when IO restarts.
  uint64_t cycles = 0;

  void process();
  void cycle(pw_buffer& buffer, spa_data& data, uint32_t stride);

  static const pw_stream_events events;
  // Callbacks not assigned here stay null and are not called. The data pointer in each one is the
  // Node given to pw_stream_add_listener.
  static pw_stream_events makeEvents() {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char* error) {
      auto& node = *static_cast<Node*>(data);
      node.state = state;
      // The text is copied because the callback's pointer is only borrowed; the constructor reads
      // it later for its message.
      if (error) node.error = error;
      node.server->runningChanged(node, state == PW_STREAM_STATE_STREAMING);
    };
    events.io_changed = [](void* data, uint32_t id, void* area, uint32_t size) {
      if (id != SPA_IO_Position) return;
      // A removed or undersized area clears the pointer, and cycles then count on from cursor
      // instead of the graph's clock.
      const bool whole = area && size >= sizeof(spa_io_position);
      static_cast<Node*>(data)->position.store(whole ? static_cast<const spa_io_position*>(area) : nullptr,
                                               std::memory_order_release);
    };
    events.process = [](void* data) { static_cast<Node*>(data)->process(); };
    return events;
  }
};

const pw_stream_events PipeWireAudioServer::Node::events = makeEvents();

struct PipeWireAudioServer::Graph {
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  spa_hook coreListener{};
  std::vector<Node*> nodes;  // those with a stream

  static const pw_core_events coreEvents;
  static pw_core_events makeCoreEvents() {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    // Ends the constructor's wait early when the connection drops while devices are being
    // published. Errors on other objects, or with other codes, are ignored here.
    events.error = [](void* data, uint32_t id, int, int result, const char*) {
      // The server went away: its nodes went with it.
      if (id != PW_ID_CORE || result != -EPIPE) return;
      auto& server = *static_cast<PipeWireAudioServer*>(data);
      server.connected_ = false;
      pw_thread_loop_signal(server.loop_, false);
    };
    return events;
  }

  // Copes with a half-built graph, since each handle may still be null. The nodes are borrowed and
  // must still exist here. Streams go before the core they were made on. The loop is stopped only
  // after unlocking, because stopping joins a thread that may need the lock, and the context goes
  // once that thread has ended.
  ~Graph() {
    if (!loop) return;
    pw_thread_loop_lock(loop);
    // Listeners go first, so nothing is reported while the nodes go; a
    // disconnected stream's process callback is not called again.
    for (Node* node : nodes) {
      spa_hook_remove(&node->listener);
      pw_stream_disconnect(node->stream);
      pw_stream_destroy(node->stream);
      node->stream = nullptr;
    }
    if (core) {
      spa_hook_remove(&coreListener);
      pw_core_disconnect(core);
    }
    pw_thread_loop_unlock(loop);
    pw_thread_loop_stop(loop);
    if (context) pw_context_destroy(context);
    pw_thread_loop_destroy(loop);
  }
};

const pw_core_events PipeWireAudioServer::Graph::coreEvents = makeCoreEvents();

void PipeWireAudioServer::Node::process() {
  pw_buffer* buffer = pw_stream_dequeue_buffer(stream);
  if (!buffer) return;
  spa_data& data = buffer->buffer->datas[0];
  // Bytes in one interleaved frame: 2 channels give 8. A zero stride would divide by zero in
  // cycle.
  const uint32_t stride = uint32_t(sizeof(float)) * device.channels;
  if (data.data && data.chunk && stride) cycle(*buffer, data, stride);
  // A dequeued buffer goes back even when cycle was skipped, or the stream would run out of
  // buffers.
  pw_stream_queue_buffer(stream, buffer);
}

void PipeWireAudioServer::Node::cycle(pw_buffer& buffer, spa_data& data, uint32_t stride) {
  const bool source = device.isInput;  // applications record what the plug-in reads
  uint32_t frames = 0;
  auto* bytes = static_cast<char*>(data.data);
  const spa_io_position* io = position.load(std::memory_order_acquire);
  // A zero denominator means the clock holds no usable rate yet, and it would be a divisor below.
  const spa_io_clock* clock = io && io->clock.rate.denom ? &io->clock : nullptr;
  if (source) {
    // What the graph asks for: the resampler's request, else the cycle's length.
    frames = data.maxsize / stride;
    // The buffer's capacity limits both cases. A cycle of 1024 at a graph rate of 1/44100 gives
    // 1024 * 48000 / 44100, so 1114 whole frames.
    if (buffer.requested)
      frames = uint32_t(std::min<uint64_t>(frames, buffer.requested));
    else if (clock && clock->duration)
      frames = uint32_t(std::min<uint64_t>(frames, clock->duration * sampleRate * clock->rate.num / clock->rate.denom));
  } else {
    // Clamping the offset keeps the subtraction below from wrapping. A trailing partial frame is
    // dropped: 4100 bytes at a stride of 8 give 512 frames.
    const uint32_t offset = std::min(data.chunk->offset, data.maxsize);
    frames = std::min(data.chunk->size, data.maxsize - offset) / stride;
    bytes += offset;
  }
  if (frames == 0) return;

  // The driver's position at this cycle, in frames at the devices' rate: the
  // same for every node under that driver (a stream's own ticks count from
  // when that stream started). A sink writes at the position itself; a
  // source reads the cycle before, which its writer finished in the last
  // cycle. Before the node knows the position it carries on from its last
  // cycle.
  double now = cursor + (source ? frames : 0);
  // Converted in double so a large position can't overflow, and floored to a whole frame.
  if (clock) now = std::floor(double(clock->position) * sampleRate * clock->rate.num / clock->rate.denom);
  // At position 48000 with 512 frames, a source reads 47488 to 48000 and a sink writes 48000 to
  // 48512. Without a clock, both start at cursor.
  const double start = source ? now - frames : now;
  if (running.load(std::memory_order_acquire)) {
    AudioServerPlugInIOCycleInfo info{};
    info.ioCycleCounter = cycles++;
    info.nominalIOBufferFrameSize = frames;
    info.currentTime.sampleTime = now;
    info.outputTime.sampleTime = start;
    info.inputTime.sampleTime = start;
    // One buffer serves both directions: the plug-in fills it for a source and takes the samples
    // from it for a sink.
    server->host_->doIO(device, operation, frames, info, reinterpret_cast<float*>(bytes));
  } else if (source) {
    // Buffers are reused, so without this applications would record old samples while IO is
    // stopped.
    std::memset(bytes, 0, size_t(frames) * stride);
  }
  cursor = start + frames;
  if (source) {
    // Only a source describes its result; a sink's chunk was filled in by the graph.
    data.chunk->offset = 0;
    data.chunk->stride = int32_t(stride);
    data.chunk->size = frames * stride;
    buffer.size = frames;
  }
}

namespace {

// Named from the graph's side: a device that applications record from is a source. Hidden devices
// take the server's own class strings instead of the standard ones.
const char* mediaClass(const AudioDeviceDescription& d) {
  if (d.isHidden) return d.isInput ? PipeWireAudioServer::internalSourceClass : PipeWireAudioServer::internalSinkClass;
  return d.isInput ? "Audio/Source" : "Audio/Sink";
}

// The returned pod lies in the builder's storage, so that storage must last until the stream is
// connected.
const spa_pod* buildFormat(spa_pod_builder& builder, uint32_t channels) {
  spa_audio_info_raw info{};
  info.format = SPA_AUDIO_FORMAT_F32;
  info.rate = sampleRate;
  info.channels = channels;
  if (channels == 1) {
    info.position[0] = SPA_AUDIO_CHANNEL_MONO;
  } else {
    // Four channels become FL, FR, AUX0 and AUX1. The second bound keeps the index inside the
    // position array.
    for (uint32_t c = 0; c < channels && c < SPA_AUDIO_MAX_CHANNELS; ++c)
      info.position[c] = c == 0   ? uint32_t(SPA_AUDIO_CHANNEL_FL)
                         : c == 1 ? uint32_t(SPA_AUDIO_CHANNEL_FR)
                                  : uint32_t(SPA_AUDIO_CHANNEL_AUX0) + c - 2;
  }
  return spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info);
}

}  // namespace

PipeWireAudioServer::PipeWireAudioServer(const AudioServer::Options& options)
    : log_(options.log), storage_(options.storagePath) {
  host_ = std::make_unique<AudioPlugInHost>(options.plugInPath, storage_, nullptr);
  if (host_->initializeStatus() != 0)
    log("the plug-in started with status " + std::to_string(host_->initializeStatus()));
  for (const AudioDeviceDescription& d : host_->devices()) {
    const uint32_t operation =
        d.isInput ? kAudioServerPlugInIOOperationReadInput : kAudioServerPlugInIOOperationWriteMix;
    // Everything below assumes one fixed rate and a nonzero frame size, so devices that don't fit
    // are left out, as are those whose plug-in declines the operation.
    if (d.sampleRate != sampleRate || d.channels == 0 || !host_->willDo(d.device, operation)) continue;
    // Held by pointer so its address stays fixed: the listener and the graph both keep it.
    auto node = std::make_unique<Node>();
    node->server = this;
    node->device = d;
    node->operation = operation;
    nodes_.push_back(std::move(node));
    descriptions_.push_back(d);
  }

  // Once per process, and never undone: other PipeWire users in the process
  // may still hold the library's plug-ins.
  static std::once_flag initialized;
  std::call_once(initialized, [] { pw_init(nullptr, nullptr); });
  // Each handle is stored here as soon as it is made, so a raise further down leaves the cleanup
  // to the Graph destructor.
  graph_ = std::make_unique<Graph>();
  Graph& graph = *graph_;
  graph.loop = pw_thread_loop_new("TarnwickAudio.pw", nullptr);
  if (!graph.loop) raise(AudioError::soundServer("PipeWire's client loop can't be created."));
  loop_ = graph.loop;
  // No D-Bus support plug-in: nothing here speaks D-Bus.
  graph.context =
      pw_context_new(pw_thread_loop_get_loop(graph.loop), pw_properties_new("support.dbus", "false", nullptr), 0);
  if (!graph.context || pw_thread_loop_start(graph.loop) < 0)
    raise(AudioError::soundServer("PipeWire's client can't be created."));

  // Held until publishing is decided. Loop callbacks run only while the timed wait releases it, so
  // node states can be read here without atomics.
  pw_thread_loop_lock(graph.loop);
  // Failures are collected rather than raised on the spot, so the lock is released before the
  // exception leaves.
  std::string failure;
  graph.core = pw_context_connect(graph.context, nullptr, 0);
  if (!graph.core) {
    failure = "PipeWire can't be reached: " + errnoText(errno) + ".";
  } else {
    connected_ = true;
    pw_core_add_listener(graph.core, &graph.coreListener, &Graph::coreEvents, this);
    const std::string latency = std::to_string(AudioServer::ioBufferFrames) + "/" + std::to_string(sampleRate);
    for (auto& node : nodes_) {
      const AudioDeviceDescription& d = node->device;
      pw_properties* properties = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CLASS, mediaClass(d),
                                                    PW_KEY_NODE_NAME, d.uid.c_str(), PW_KEY_NODE_DESCRIPTION,
                                                    d.name.c_str(), PW_KEY_NODE_LATENCY, latency.c_str(), nullptr);
      pw_properties_setf(properties, PW_KEY_AUDIO_CHANNELS, "%u", d.channels);
      if (!d.canBeDefault) pw_properties_setf(properties, PW_KEY_PRIORITY_SESSION, "%d", hiddenPriority);
      // The stream takes ownership of the properties, even when it can't be made.
      node->stream = pw_stream_new(graph.core, d.name.c_str(), properties);
      if (!node->stream) {
        failure = "PipeWire can't publish \"" + d.name + "\".";
        break;
      }
      graph.nodes.push_back(node.get());
      pw_stream_add_listener(node->stream, &node->listener, &Node::events, node.get());
      uint8_t storage[1024];
      spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
      const spa_pod* params[] = {buildFormat(builder, d.channels)};
      // Mapping gives process a plain pointer to the samples. Real-time processing puts that
      // callback on the data thread, not the loop thread.
      const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
      // The direction is the reverse of the device's: a device that applications record from sends
      // data into the graph. A negative result is an immediate refusal; later ones arrive as an
      // error state.
      if (pw_stream_connect(node->stream, d.isInput ? PW_DIRECTION_OUTPUT : PW_DIRECTION_INPUT, PW_ID_ANY, flags,
                            params, 1) < 0) {
        failure = "PipeWire can't publish \"" + d.name + "\".";
        break;
      }
    }
    // Published once every node is exported (paused, waiting for a link).
    const auto pending = [&] {
      // An error state does not count as pending, so a refused node ends the wait and is reported
      // below.
      for (const Node* node : graph.nodes)
        if (node->state == PW_STREAM_STATE_CONNECTING || node->state == PW_STREAM_STATE_UNCONNECTED) return true;
      return false;
    };
    // Each state change wakes the wait and the test runs again. The limit therefore applies to
    // each wait, not to publishing as a whole. With no nodes there is nothing to wait for.
    while (failure.empty() && connected_ && pending())
      if (pw_thread_loop_timed_wait(graph.loop, publishSeconds) != 0) failure = "PipeWire did not take the devices.";
    // Only the first refusal is kept, and an earlier failure takes precedence.
    for (const Node* node : graph.nodes)
      if (failure.empty() && node->state == PW_STREAM_STATE_ERROR)
        failure = "PipeWire refused \"" + node->device.name + "\": " + node->error;
    if (failure.empty() && !connected_) failure = "PipeWire went away while the devices were published.";
  }
  pw_thread_loop_unlock(graph.loop);
  if (!failure.empty()) raise(AudioError::soundServer(failure));
}

PipeWireAudioServer::~PipeWireAudioServer() {
  // Once this returns, no callback can reach the host. Its listeners were removed before the
  // streams went, so no stop was reported and the loop below must make up for it.
  graph_.reset();
  for (auto& node : nodes_)
    if (node->ioStarted) host_->stopIO(node->device.device);
}

void PipeWireAudioServer::log(const std::string& line) {
  if (log_) log_->write(LogSink::Level::info, line);
}

// Called on every state change, but acts only when streaming begins or ends: paused to streaming
// starts IO, and a repeated report changes nothing.
void PipeWireAudioServer::runningChanged(Node& node, bool running) {
  // StartIO before the data thread sees the device running, StopIO after.
  if (running && !node.ioStarted) {
    host_->startIO(node.device.device);
    node.ioStarted = true;
    // Pairs with the acquire in cycle: a data thread that sees true also sees the effects of
    // StartIO.
    node.running.store(true, std::memory_order_release);
  } else if (!running && node.ioStarted) {
    node.running.store(false, std::memory_order_release);
    node.ioStarted = false;
    host_->stopIO(node.device.device);
  } else {
    // Changes such as connecting to paused leave IO alone, but the constructor is waiting for
    // exactly these.
    pw_thread_loop_signal(loop_, false);
    return;
  }
  log("\"" + node.device.name + "\" " + (running ? "started" : "stopped"));
  pw_thread_loop_signal(loop_, false);
}

}  // namespace tarnwick::audio
