/*
 * Keeps a lazily opened connection to PipeWire and mirrors its internal source and sink nodes in a
 * map that registry and node events update on the loop thread. Lookups copy a node out of that
 * map, and starting IO on an id builds a stream on the same connection, with samples passing
 * straight between PipeWire's buffers and the caller's proc. Connection, map and streams are
 * shared under the thread loop's lock, while the list of watches has a mutex of its own. Call
 * find() first: it alone connects and waits for answers, whereas node() and the start methods use
 * only what is already known.
 */
#include "Platform/AudioDevices/Linux/PipeWireInternalNodes.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

namespace tarnwick {

namespace {

// Both the format a stream offers and the denominator of its latency fraction, so the two must
// stay the same number.
constexpr std::uint32_t sampleRate = 48000;
constexpr const char* internalSourceClass = "Audio/Source/Internal";
constexpr const char* internalSinkClass = "Audio/Sink/Internal";
// How long a round trip to PipeWire may take before the answer counts as missing.
constexpr int settleSeconds = 2;

// The loop thread holds this same lock while it dispatches events, so code inside a LoopLock never
// overlaps a callback. The lock is recursive, which lets a Stream be destroyed where the loop is
// already locked.
class LoopLock {
 public:
  explicit LoopLock(pw_thread_loop* loop) : loop_(loop) { pw_thread_loop_lock(loop_); }
  ~LoopLock() { pw_thread_loop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pw_thread_loop* loop_;
};

}  // namespace

// One connection to PipeWire with its registry and the internal nodes it
// lists, each bound for its properties and state. Made, used and destroyed
// with the loop locked.
class PipeWireInternalNodes::Connection {
 public:
  struct Entry {
    Connection* connection = nullptr;
    // Starts with zero channels and not running. The registry fills in id, name and direction, and
    // nodeInfo() supplies the rest once the bound node has answered.
    Node node;
    pw_proxy* proxy = nullptr;
    spa_hook listener{};
  };

  Connection(PipeWireInternalNodes& owner, pw_core* core) : owner_(owner), core_(core) {
    pw_core_add_listener(core_, &coreListener_, &coreEvents, this);
    registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
    // Without a registry no node could ever be listed, so lost() reports such a connection as lost
    // and the next connectLocked() replaces it.
    if (registry_) pw_registry_add_listener(registry_, &registryListener_, &registryEvents, this);
  }
  ~Connection() {
    // Disconnecting the core takes its proxies with it, so the nodes and the registry are released
    // first, each hook before the proxy it listens to.
    for (auto& [id, entry] : nodes_) release(*entry);
    if (registry_) {
      spa_hook_remove(&registryListener_);
      pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
    }
    spa_hook_remove(&coreListener_);
    pw_core_disconnect(core_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  pw_core* core() const { return core_; }
  bool lost() const { return lost_ || !registry_; }
  const Node* find(std::uint32_t id) const {
    const auto entry = nodes_.find(id);
    return entry == nodes_.end() ? nullptr : &entry->second->node;
  }
  const Node* find(const std::string& name) const {
    for (const auto& [id, entry] : nodes_)
      if (entry->node.name == name) return &entry->node;
    return nullptr;
  }

  // Waits until PipeWire answered what was asked before: twice, so that the
  // nodes a first answer listed have sent their properties too.
  void settle(pw_thread_loop* loop) {
    for (int round = 0; round < 2 && !lost(); ++round) {
      // The first round trip brings the node list, and added() binds nodes while it is being
      // handled. Those bind requests are sent before the second sync, so their first info has
      // arrived when the second answer comes. With one round a new node could still show zero
      // channels.
      const int sequence = pw_core_sync(core_, PW_ID_CORE, 0);
      // Waiting gives up the lock so that the loop thread can dispatch, and takes it again before
      // returning. A wake-up may have another cause, hence the check of the sequence number. On a
      // timeout settle() simply returns, and the caller works with the nodes known by then.
      while (!lost() && done_ != sequence)
        if (pw_thread_loop_timed_wait(loop, settleSeconds) != 0) return;
    }
  }

 private:
  static void release(Entry& entry) {
    spa_hook_remove(&entry.listener);
    pw_proxy_destroy(entry.proxy);
  }

  void added(std::uint32_t id, const char* type, const spa_dict* props) {
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0 || !props) return;
    const char* mediaClass = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
    const char* name = spa_dict_lookup(props, PW_KEY_NODE_NAME);
    // Both properties are needed: the class decides whether the node is kept and which direction
    // it has, and the name is what find() and the stream's target go by. Nodes of other classes
    // are never bound.
    if (!mediaClass || !name) return;
    const bool source = std::strcmp(mediaClass, internalSourceClass) == 0;
    if (!source && std::strcmp(mediaClass, internalSinkClass) != 0) return;
    auto entry = std::make_unique<Entry>();
    entry->connection = this;
    entry->node.id = id;
    entry->node.name = name;
    entry->node.isSource = source;
    entry->proxy = static_cast<pw_proxy*>(pw_registry_bind(registry_, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
    if (!entry->proxy) return;
    // The hook is linked into the proxy's listener list and the entry's address is its callback
    // data, so an Entry must not move while it is bound. Holding it by unique_ptr keeps the
    // address fixed when ownership passes to the map.
    pw_proxy_add_object_listener(entry->proxy, &entry->listener, &nodeEvents, entry.get());
    nodes_[id] = std::move(entry);
  }

  void removed(std::uint32_t id) {
    const auto entry = nodes_.find(id);
    if (entry == nodes_.end()) return;
    // Releasing comes before erasing because the hook lives inside the Entry. Watchers are told
    // last, so one that asks node() about the id finds it gone.
    release(*entry->second);
    nodes_.erase(entry);
    owner_.runningChanged(id);
  }

  static void nodeInfo(void* data, const pw_node_info* info) {
    auto& entry = *static_cast<Entry*>(data);
    // An info event marks in change_mask what it updates. Parts that are not marked keep their
    // earlier value, so a pure state change leaves the channel count alone.
    if ((info->change_mask & PW_NODE_CHANGE_MASK_PROPS) && info->props)
      if (const char* channels = spa_dict_lookup(info->props, PW_KEY_AUDIO_CHANNELS))
        entry.node.channels = std::uint32_t(std::strtoul(channels, nullptr, 10));
    if (info->change_mask & PW_NODE_CHANGE_MASK_STATE) {
      const bool running = info->state == PW_NODE_STATE_RUNNING;
      // Only a switch into or out of RUNNING is passed on. A node going from idle to suspended,
      // for example, stays at false and posts nothing.
      if (running != entry.node.running) {
        entry.node.running = running;
        entry.connection->owner_.runningChanged(entry.node.id);
      }
    }
  }

  static pw_core_events makeCoreEvents() {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.done = [](void* data, std::uint32_t id, int sequence) {
      auto& self = *static_cast<Connection*>(data);
      if (id != PW_ID_CORE) return;
      self.done_ = sequence;
      pw_thread_loop_signal(self.owner_.loop_, false);
    };
    events.error = [](void* data, std::uint32_t id, int, int result, const char*) {
      // The server went away, and its nodes with it.
      auto& self = *static_cast<Connection*>(data);
      // Errors on single objects, or with another code, leave the connection in use. Only a broken
      // pipe on the core marks it lost, and the signal then ends a settle() that would otherwise
      // wait for its timeout.
      if (id != PW_ID_CORE || result != -EPIPE) return;
      self.lost_ = true;
      pw_thread_loop_signal(self.owner_.loop_, false);
    };
    return events;
  }
  static pw_registry_events makeRegistryEvents() {
    pw_registry_events events{};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global = [](void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                       const spa_dict* props) { static_cast<Connection*>(data)->added(id, type, props); };
    events.global_remove = [](void* data, std::uint32_t id) { static_cast<Connection*>(data)->removed(id); };
    return events;
  }
  static pw_node_events makeNodeEvents() {
    pw_node_events events{};
    events.version = PW_VERSION_NODE_EVENTS;
    events.info = &nodeInfo;
    return events;
  }
  // A hook stores a pointer to its event table, not a copy, so these tables are static and outlive
  // the connections that use them.
  static const pw_core_events coreEvents;
  static const pw_registry_events registryEvents;
  static const pw_node_events nodeEvents;

  PipeWireInternalNodes& owner_;
  pw_core* core_;
  spa_hook coreListener_{};
  pw_registry* registry_ = nullptr;
  spa_hook registryListener_{};
  std::map<std::uint32_t, std::unique_ptr<Entry>> nodes_;
  // Sequence number of the latest sync answered. It starts at -1 so that no sync counts as
  // answered before its reply.
  int done_ = -1;
  bool lost_ = false;
};

const pw_core_events PipeWireInternalNodes::Connection::coreEvents = makeCoreEvents();
const pw_registry_events PipeWireInternalNodes::Connection::registryEvents = makeRegistryEvents();
const pw_node_events PipeWireInternalNodes::Connection::nodeEvents = makeNodeEvents();

// Our own IO on one node. Its process callback runs on the loop thread.
class PipeWireInternalNodes::Stream final : public AudioIO {
 public:
  Stream(pw_thread_loop* loop, std::shared_ptr<Connection> connection, std::uint32_t channels,
         AudioDevices::InputProc input, AudioDevices::OutputProc output)
      : loop_(loop),
        connection_(std::move(connection)),
        channels_(channels),
        input_(std::move(input)),
        output_(std::move(output)) {}
  ~Stream() override {
    // Members are destroyed after this body, when `hold` has already unlocked. The connection is
    // therefore let go by hand here, since its destructor needs the lock too.
    LoopLock hold(loop_);
    close();
    connection_.reset();  // the last one of a lost connection goes here, with the loop locked
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // With the loop locked: 0, or a negative errno value.
  int open(const Node& node, std::size_t bufferFrames) {
    // PipeWire reads latency as a fraction of a second: 480 frames give "480/48000", which is 10
    // ms.
    const std::string latency = std::to_string(bufferFrames) + "/" + std::to_string(sampleRate);
    pw_properties* properties = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, input_ ? "Capture" : "Playback", PW_KEY_TARGET_OBJECT,
        node.name.c_str(), PW_KEY_NODE_DONT_RECONNECT, "true", PW_KEY_NODE_LATENCY, latency.c_str(), nullptr);
    // The stream takes over the properties, so they are not freed here, even on failure.
    stream_ = pw_stream_new(connection_->core(), input_ ? "Tarnwick Host tap" : "Tarnwick Host feed", properties);
    if (!stream_) return -errno;
    pw_stream_add_listener(stream_, &listener_, &events, this);
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = sampleRate;
    info.channels = std::min<std::uint32_t>(channels_, SPA_AUDIO_MAX_CHANNELS);
    // One channel is mono. Otherwise the first two are front left and right and the rest are
    // numbered auxiliaries: four channels become FL, FR, AUX0, AUX1, the last from c = 3 as AUX0 +
    // 3 - 2.
    for (std::uint32_t c = 0; c < info.channels; ++c)
      info.position[c] = channels_ == 1 ? std::uint32_t(SPA_AUDIO_CHANNEL_MONO)
                         : c < 2        ? std::uint32_t(SPA_AUDIO_CHANNEL_FL) + c
                                        : std::uint32_t(SPA_AUDIO_CHANNEL_AUX0) + c - 2;
    std::uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    const spa_pod* params[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    // PW_STREAM_FLAG_RT_PROCESS is left out on purpose: with it process() would run on the
    // real-time data thread. MAP_BUFFERS makes the sample memory reachable through the data
    // pointer that process() uses.
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS);
    const int status =
        pw_stream_connect(stream_, input_ ? PW_DIRECTION_INPUT : PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1);
    if (status < 0) close();
    return status < 0 ? status : 0;
  }

 private:
  void close() {
    // Runs both after a failed connect and from the destructor, so a second call must do nothing.
    // The listener goes first, so disconnecting no longer calls back into this object.
    if (!stream_) return;
    spa_hook_remove(&listener_);
    pw_stream_disconnect(stream_);
    pw_stream_destroy(stream_);
    stream_ = nullptr;
  }

  void process() {
    pw_buffer* buffer = pw_stream_dequeue_buffer(stream_);
    if (!buffer) return;
    spa_data& data = buffer->buffer->datas[0];
    const std::uint32_t stride = 4 * channels_;
    if (data.data && data.chunk && stride) {
      auto* bytes = static_cast<char*>(data.data);
      if (input_) {
        // Offset and size are cut to the mapped memory before use, and a partial frame at the end
        // is left out. In stereo the stride is 8 bytes, so a chunk of 3840 bytes gives 480 frames.
        const std::uint32_t offset = std::min(data.chunk->offset, data.maxsize);
        const std::uint32_t frames = std::min(data.chunk->size, data.maxsize - offset) / stride;
        if (frames) input_(reinterpret_cast<const float*>(bytes + offset), frames, channels_);
      } else {
        // The buffer's capacity is the upper limit and `requested` lowers it when it is not zero.
        // A stereo buffer of 8192 bytes holds 1024 frames; with 480 requested, 480 are filled and
        // the chunk size becomes 3840.
        std::uint64_t frames = data.maxsize / stride;
        if (buffer->requested) frames = std::min(frames, buffer->requested);
        output_(reinterpret_cast<float*>(bytes), std::size_t(frames), channels_);
        data.chunk->offset = 0;
        data.chunk->stride = std::int32_t(stride);
        data.chunk->size = std::uint32_t(frames) * stride;
      }
    }
    // A dequeued buffer goes back even when it was not used, or the stream would run out of
    // buffers.
    pw_stream_queue_buffer(stream_, buffer);
  }

  static pw_stream_events makeEvents() {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.process = [](void* data) { static_cast<Stream*>(data)->process(); };
    return events;
  }
  static const pw_stream_events events;

  pw_thread_loop* loop_;
  std::shared_ptr<Connection> connection_;
  std::uint32_t channels_;
  // Exactly one direction is used: a set input_ makes this a capture stream, otherwise output_ is
  // called.
  AudioDevices::InputProc input_;
  AudioDevices::OutputProc output_;
  pw_stream* stream_ = nullptr;
  spa_hook listener_{};
};

const pw_stream_events PipeWireInternalNodes::Stream::events = makeEvents();

PipeWireInternalNodes::PipeWireInternalNodes() {
  // Once per process, and never undone: other PipeWire users in the process
  // may still hold the library's plug-ins.
  static std::once_flag initialized;
  std::call_once(initialized, [] { pw_init(nullptr, nullptr); });
  loop_ = pw_thread_loop_new("TarnwickHost.pw", nullptr);
  // No D-Bus support plug-in: nothing here speaks D-Bus.
  if (loop_)
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), pw_properties_new("support.dbus", "false", nullptr), 0);
  // A context without a running loop thread would never get an answer, so it is dropped again.
  // From here on a non-null context_ means that the thread runs, and the public calls test just
  // that.
  if (context_ && pw_thread_loop_start(loop_) < 0) {
    pw_context_destroy(context_);
    context_ = nullptr;
  }
}

PipeWireInternalNodes::~PipeWireInternalNodes() {
  if (context_) {
    {
      // The connection goes while the thread still runs, so the lock is needed. It must be free
      // again before the stop below, which joins the thread. Streams use loop_ in their own
      // destructor and have to be gone before this object.
      LoopLock hold(loop_);
      connection_.reset();
    }
    pw_thread_loop_stop(loop_);
    pw_context_destroy(context_);
  }
  if (loop_) pw_thread_loop_destroy(loop_);
}

PipeWireInternalNodes::Connection* PipeWireInternalNodes::connectLocked() {
  if (connection_ && !connection_->lost()) return connection_.get();
  // This drops only our own share. Streams still open on the lost connection keep it alive until
  // they end.
  connection_.reset();
  if (!context_) return nullptr;
  pw_core* core = pw_context_connect(context_, nullptr, 0);
  if (!core) return nullptr;
  connection_ = std::make_shared<Connection>(*this, core);
  return connection_.get();
}

std::optional<PipeWireInternalNodes::Node> PipeWireInternalNodes::find(const std::string& name) {
  if (!context_) return std::nullopt;
  LoopLock hold(loop_);
  Connection* connection = connectLocked();
  if (!connection) return std::nullopt;
  connection->settle(loop_);
  const Node* found = connection->find(name);
  return found ? std::optional(*found) : std::nullopt;
}

// Neither connects nor waits: the answer is what the last events left in the map, and none before
// find() has made a connection.
std::optional<PipeWireInternalNodes::Node> PipeWireInternalNodes::node(std::uint32_t id) {
  if (!context_) return std::nullopt;
  LoopLock hold(loop_);
  const Node* found = connection_ ? connection_->find(id) : nullptr;
  return found ? std::optional(*found) : std::nullopt;
}

std::shared_ptr<void> PipeWireInternalNodes::watchRunning(std::uint32_t id, SerialQueue& queue,
                                                          std::function<void()> changed) {
  // The token's value means nothing, only its lifetime counts. The list holds it weakly, so
  // dropping it ends the watch, and the dead entry is swept out at the next call here.
  auto token = std::make_shared<int>(0);
  std::lock_guard guard(watchesLock_);
  std::erase_if(watches_, [](const auto& w) { return w.first.expired(); });
  watches_.emplace_back(token, Watch{id, queue.anchor(), std::move(changed)});
  return token;
}

void PipeWireInternalNodes::runningChanged(std::uint32_t id) {
  // Events arrive with the loop locked, so the order is loop lock, then watchesLock_. Don't take
  // the loop lock while holding this one, or the two threads can block each other.
  std::lock_guard guard(watchesLock_);
  for (const auto& [token, watch] : watches_)
    if (watch.id == id && !token.expired()) watch.queue->post([changed = watch.changed] { changed(); });
}

AudioDevices::IOResult PipeWireInternalNodes::startStream(std::uint32_t id, std::size_t bufferFrames,
                                                          AudioDevices::InputProc input,
                                                          AudioDevices::OutputProc output) {
  if (!context_) return std::int32_t(-ENOTSUP);
  std::unique_ptr<Stream> stream;
  {
    LoopLock hold(loop_);
    const Node* node = connection_ && !connection_->lost() ? connection_->find(id) : nullptr;
    if (!node) return std::int32_t(-ENOENT);
    // The proc that is set gives the direction, which has to match the node's. A count of zero
    // means that the node has not reported its channels yet, and no format can be built from that.
    if (node->isSource != static_cast<bool>(input) || node->channels == 0) return std::int32_t(-EINVAL);
    // The loop stays locked through open(), so process() can't run on a stream that is only half
    // set up.
    stream = std::make_unique<Stream>(loop_, connection_, node->channels, std::move(input), std::move(output));
    // The loop's lock is recursive: a stream that did not open goes at once.
    if (const int status = stream->open(*node, bufferFrames); status < 0) return std::int32_t(status);
  }
  return std::unique_ptr<AudioIO>(std::move(stream));
}

AudioDevices::IOResult PipeWireInternalNodes::startInput(std::uint32_t id, std::size_t bufferFrames,
                                                         AudioDevices::InputProc proc) {
  return startStream(id, bufferFrames, std::move(proc), nullptr);
}

AudioDevices::IOResult PipeWireInternalNodes::startOutput(std::uint32_t id, std::size_t bufferFrames,
                                                          AudioDevices::OutputProc proc) {
  return startStream(id, bufferFrames, nullptr, std::move(proc));
}

}  // namespace tarnwick
