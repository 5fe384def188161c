/*
 * Answers questions about PulseAudio's sinks and sources and runs float streams on them, over one
 * context that is connected at first use and replaced once it is no longer ready. A query sends
 * its request with the mainloop locked, waits until the operation ends, and reads the answer that
 * a callback left in a local variable. Subscription events take the other way, from the mainloop
 * thread through changed() to the queues of matching watches. Methods ending in Locked expect the
 * caller to hold the mainloop lock, and a Stream takes it itself when destroyed.
 */
#include "Platform/AudioDevices/Linux/PulseAudioDevices.h"

#include <cstring>

namespace tarnwick {

namespace {

// Sinks and sources are numbered separately by the server, so the top bit tells them apart in one
// id. Adding 1 keeps id 0 free for no device: sink 0 is 1, source 0 is 0x80000001, and source 5 is
// 0x80000006, which indexOf() turns back into 5.
constexpr AudioDeviceID sourceBit = 0x80000000u;

AudioDeviceID sinkID(std::uint32_t index) { return index + 1; }
AudioDeviceID sourceID(std::uint32_t index) { return (index + 1) | sourceBit; }
bool isSource(AudioDeviceID id) { return (id & sourceBit) != 0; }
std::uint32_t indexOf(AudioDeviceID id) { return (id & ~sourceBit) - 1; }

// One pending query's answer, filled on libpulse's thread.
template <typename T>
struct Answer {
  // The answer sits on the stack of the thread that waits, so that thread must not leave before
  // the operation has ended. A value still empty by then means that the query failed or found
  // nothing.
  pa_threaded_mainloop* loop;
  std::optional<T> value;
};

void sinkInfo(pa_context*, const pa_sink_info* info, int eol, void* context) {
  auto& answer = *static_cast<Answer<PulseAudioDevices::DeviceInfo>*>(context);
  // A lookup calls back with eol 0 for the entry found and again with a non-zero eol at the end or
  // on an error. The closing call leaves the stored value alone. Both signal, and waitLocked()
  // decides by the operation's state whether it is done.
  if (eol == 0 && info)
    answer.value =
        PulseAudioDevices::DeviceInfo{info->name, info->sample_spec.channels, info->state == PA_SINK_RUNNING};
  pa_threaded_mainloop_signal(answer.loop, 0);
}

void sourceInfo(pa_context*, const pa_source_info* info, int eol, void* context) {
  auto& answer = *static_cast<Answer<PulseAudioDevices::DeviceInfo>*>(context);
  if (eol == 0 && info)
    answer.value =
        PulseAudioDevices::DeviceInfo{info->name, info->sample_spec.channels, info->state == PA_SOURCE_RUNNING};
  pa_threaded_mainloop_signal(answer.loop, 0);
}

struct ServerFacts {
  // Own copies, because the server info belongs to libpulse and is valid only during the callback.
  std::string sink, source, serverName;
};

void serverInfo(pa_context*, const pa_server_info* info, void* context) {
  auto& answer = *static_cast<Answer<ServerFacts>*>(context);
  if (info)
    answer.value = ServerFacts{info->default_sink_name ? info->default_sink_name : "",
                               info->default_source_name ? info->default_source_name : "",
                               info->server_name ? info->server_name : ""};
  pa_threaded_mainloop_signal(answer.loop, 0);
}

void success(pa_context*, int ok, void* context) {
  auto& answer = *static_cast<Answer<bool>*>(context);
  answer.value = ok != 0;
  pa_threaded_mainloop_signal(answer.loop, 0);
}

// The mainloop thread holds this lock while it runs callbacks, so what a callback writes is never
// read halfway.
class Lock {
 public:
  explicit Lock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~Lock() { pa_threaded_mainloop_unlock(loop_); }

 private:
  pa_threaded_mainloop* loop_;
};

}  // namespace

// Our own IO on one device.
class PulseAudioDevices::Stream final : public AudioIO {
 public:
  Stream(pa_threaded_mainloop* loop, pa_stream* stream, std::uint32_t channels, std::size_t bufferFrames,
         InputProc input, OutputProc output)
      : loop_(loop),
        stream_(stream),
        channels_(channels),
        bufferFrames_(bufferFrames),
        input_(std::move(input)),
        output_(std::move(output)) {}
  ~Stream() override {
    // With the lock held no callback is running, and once both are cleared none can start with a
    // dead `this`. The Stream owns the reference that pa_stream_new() gave and returns it last.
    Lock hold(loop_);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }

  static void read(pa_stream* stream, size_t, void* context) {
    auto& self = *static_cast<Stream*>(context);
    const void* data = nullptr;
    size_t bytes = 0;
    // Peeking does not advance the stream, only the drop does, so each fragment is dropped before
    // the next peek. An empty peek ends the loop first, because there is then nothing to drop. A
    // stereo fragment of 3840 bytes is passed on as 480 frames.
    while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
      // A hole (no data for these bytes) is dropped.
      if (data) self.input_(static_cast<const float*>(data), bytes / (4 * self.channels_), self.channels_);
      pa_stream_drop(stream);
    }
  }

  static void write(pa_stream* stream, size_t bytes, void* context) {
    auto& self = *static_cast<Stream*>(context);
    const size_t frameBytes = 4 * self.channels_;
    while (bytes >= frameBytes) {
      void* buffer = nullptr;
      // A large request is served in pieces of at most bufferFrames, so the proc sees the size it
      // was started with. For 480 stereo frames a request of 7680 bytes becomes two chunks of
      // 3840.
      size_t chunk = std::min(bytes, self.bufferFrames_ * frameBytes);
      if (pa_stream_begin_write(stream, &buffer, &chunk) != 0 || !buffer) return;
      // pa_stream_begin_write() may change the chunk's size, so it is rounded down to whole frames
      // again before the proc fills it.
      chunk -= chunk % frameBytes;
      self.output_(static_cast<float*>(buffer), chunk / frameBytes, self.channels_);
      pa_stream_write(stream, buffer, chunk, nullptr, 0, PA_SEEK_RELATIVE);
      bytes -= chunk;
    }
  }

 private:
  pa_threaded_mainloop* loop_;
  pa_stream* stream_;
  std::uint32_t channels_;
  std::size_t bufferFrames_;
  InputProc input_;
  OutputProc output_;
};

PulseAudioDevices::PulseAudioDevices() {
  loop_ = pa_threaded_mainloop_new();
  // Only the thread starts here. The context waits for the first call that needs the server.
  pa_threaded_mainloop_start(loop_);
}

PulseAudioDevices::~PulseAudioDevices() {
  // Stopping joins the thread, so the lock must not be held. Afterwards no callback can run, and
  // the context is taken down without locking. Streams lock loop_ when they end, so they have to
  // go before this object.
  pa_threaded_mainloop_stop(loop_);
  if (context_) {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  pa_threaded_mainloop_free(loop_);
}

bool PulseAudioDevices::connectLocked() {
  // A context that failed or was terminated can't be connected again, so a new one takes its place
  // whenever the old one is not ready.
  if (context_ && pa_context_get_state(context_) == PA_CONTEXT_READY) return true;
  if (context_) {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Tarnwick Host");
  pa_context_set_state_callback(
      context_,
      [](pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }, loop_);
  // NOAUTOSPAWN makes this fail when no server runs instead of starting one. A failed context
  // stays in context_, where startStream() can still read its error and the next call replaces it.
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
  while (true) {
    const auto state = pa_context_get_state(context_);
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state)) return false;
    // The state callback above only signals. The wait releases the lock so the mainloop thread can
    // move the connection forward, and the state is read again after each wake-up.
    pa_threaded_mainloop_wait(loop_);
  }
  pa_context_set_subscribe_callback(
      context_,
      [](pa_context*, pa_subscription_event_type_t type, std::uint32_t index, void* self) {
        static_cast<PulseAudioDevices*>(self)->changed(type, index);
      },
      this);
  // Streams coming and going count too: on PipeWire's PulseAudio service a
  // device that already runs for another stream sends no change of its own.
  pa_operation_unref(pa_context_subscribe(
      context_,
      static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                          PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT),
      nullptr, nullptr));
  return true;
}

// Takes over the operation's reference. A null operation means the request could not be sent: it
// returns at once and the caller's answer stays empty. The state is checked in a loop because
// other callbacks signal the same mainloop.
void PulseAudioDevices::waitLocked(pa_operation* operation) {
  if (!operation) return;
  while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
  pa_operation_unref(operation);
}

std::optional<PulseAudioDevices::DeviceInfo> PulseAudioDevices::infoLocked(AudioDeviceID device) {
  // Connecting comes before the request because the query needs a ready context_. The id's top bit
  // then selects the source or the sink lookup.
  if (device == 0 || !connectLocked()) return std::nullopt;
  Answer<DeviceInfo> answer{loop_, {}};
  waitLocked(isSource(device) ? pa_context_get_source_info_by_index(context_, indexOf(device), &sourceInfo, &answer)
                              : pa_context_get_sink_info_by_index(context_, indexOf(device), &sinkInfo, &answer));
  return answer.value;
}

std::optional<AudioDeviceID> PulseAudioDevices::idByNameLocked(const std::string& name, bool source) {
  if (name.empty() || !connectLocked()) return std::nullopt;
  struct Found {
    pa_threaded_mainloop* loop;
    // Optional because 0 is a valid index, so no number could stand for not found.
    std::optional<std::uint32_t> index;
  } found{loop_, {}};
  if (source)
    waitLocked(pa_context_get_source_info_by_name(
        context_, name.c_str(),
        [](pa_context*, const pa_source_info* info, int eol, void* c) {
          auto& f = *static_cast<Found*>(c);
          if (eol == 0 && info) f.index = info->index;
          pa_threaded_mainloop_signal(f.loop, 0);
        },
        &found));
  else
    waitLocked(pa_context_get_sink_info_by_name(
        context_, name.c_str(),
        [](pa_context*, const pa_sink_info* info, int eol, void* c) {
          auto& f = *static_cast<Found*>(c);
          if (eol == 0 && info) f.index = info->index;
          pa_threaded_mainloop_signal(f.loop, 0);
        },
        &found));
  if (!found.index) return std::nullopt;
  return source ? sourceID(*found.index) : sinkID(*found.index);
}

std::optional<AudioDeviceID> PulseAudioDevices::device(const std::string& uid) {
  Lock hold(loop_);
  // Sinks are asked first, so if a sink and a source had the same name, the sink would win.
  if (auto sink = idByNameLocked(uid, false)) return sink;
  return idByNameLocked(uid, true);
}

std::optional<std::string> PulseAudioDevices::deviceUID(AudioDeviceID device) {
  Lock hold(loop_);
  auto info = infoLocked(device);
  return info ? std::optional(info->name) : std::nullopt;
}

std::optional<AudioDeviceID> PulseAudioDevices::defaultDevice(DefaultAudioDevice which) {
  Lock hold(loop_);
  if (!connectLocked()) return std::nullopt;
  Answer<ServerFacts> answer{loop_, {}};
  waitLocked(pa_context_get_server_info(context_, &serverInfo, &answer));
  if (!answer.value) return std::nullopt;
  // The server reports its defaults by name, so a second query turns the name into an id. Both run
  // under one Lock, though the waits in between release it.
  return which == DefaultAudioDevice::input ? idByNameLocked(answer.value->source, true)
                                            : idByNameLocked(answer.value->sink, false);
}

bool PulseAudioDevices::servedByPipeWire() {
  Lock hold(loop_);
  if (!connectLocked()) return false;
  Answer<ServerFacts> answer{loop_, {}};
  waitLocked(pa_context_get_server_info(context_, &serverInfo, &answer));
  // PipeWire's PulseAudio service puts PipeWire in the server name it reports, which is what tells
  // it from a PulseAudio daemon. No answer counts as false.
  return answer.value && answer.value->serverName.find("PipeWire") != std::string::npos;
}

bool PulseAudioDevices::setDefaultDevice(DefaultAudioDevice which, AudioDeviceID device) {
  Lock hold(loop_);
  const bool wantSource = which == DefaultAudioDevice::input;
  // The direction is checked before the server is asked, so a sink is never set as the default
  // input. The lookup that follows is needed because the default is set by name, while the caller
  // has an id.
  if (isSource(device) != wantSource) return false;
  auto info = infoLocked(device);
  if (!info) return false;
  Answer<bool> answer{loop_, {}};
  waitLocked(wantSource ? pa_context_set_default_source(context_, info->name.c_str(), &success, &answer)
                        : pa_context_set_default_sink(context_, info->name.c_str(), &success, &answer));
  return answer.value.value_or(false);
}

std::optional<bool> PulseAudioDevices::isRunningSomewhere(AudioDeviceID device) {
  Lock hold(loop_);
  auto info = infoLocked(device);
  // None is not the same as false: it means that the device is gone or the server can't be
  // reached.
  return info ? std::optional(info->running) : std::nullopt;
}

std::shared_ptr<void> PulseAudioDevices::watchRunning(AudioDeviceID device, SerialQueue& queue,
                                                      std::function<void()> changed) {
  {
    Lock hold(loop_);
    // Change events come only through a subscription, which connecting sets up. The result is
    // ignored: if it fails, the watch is still stored and starts to work when a later call
    // connects.
    connectLocked();
  }
  auto token = std::make_shared<int>(0);
  // The mainloop lock is already free here. changed() takes this mutex while the mainloop is
  // locked, so never ask for the mainloop lock while holding it.
  std::lock_guard guard(watchesLock_);
  std::erase_if(watches_, [](const auto& w) { return w.first.expired(); });
  watches_.emplace_back(token, Watch{device, queue.anchor(), std::move(changed)});
  return token;
}

void PulseAudioDevices::changed(pa_subscription_event_type_t type, std::uint32_t index) {
  // Drops the part of the type that says new, changed or removed, since each of them can alter the
  // running state. A sink event with index 3 then reaches just the watches of id 4, and a source
  // event with index 3 those of 0x80000004.
  const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  // A stream's event does not say which device it was on (a removed one can
  // no longer be asked): every watch of that kind of device looks again.
  const auto watched = [&](AudioDeviceID device) {
    switch (facility) {
      case PA_SUBSCRIPTION_EVENT_SINK: return device == sinkID(index);
      case PA_SUBSCRIPTION_EVENT_SOURCE: return device == sourceID(index);
      case PA_SUBSCRIPTION_EVENT_SINK_INPUT: return !isSource(device);
      case PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT: return isSource(device);
      default: return false;
    }
  };
  std::lock_guard guard(watchesLock_);
  for (const auto& [token, watch] : watches_)
    if (watched(watch.device) && !token.expired()) watch.queue->post([changed = watch.changed] { changed(); });
}

AudioDevices::IOResult PulseAudioDevices::startStream(AudioDeviceID device, std::size_t bufferFrames, InputProc input,
                                                      OutputProc output) {
  Lock hold(loop_);
  // The input proc being set is what makes this a recording, and the device must then be a source.
  const bool record = static_cast<bool>(input);
  auto info = infoLocked(device);
  if (!info) return std::int32_t(context_ ? pa_context_errno(context_) : PA_ERR_CONNECTIONREFUSED);
  if (record != isSource(device)) return std::int32_t(PA_ERR_INVALID);
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, static_cast<std::uint8_t>(info->channels)};
  pa_stream* stream = pa_stream_new(context_, record ? "Tarnwick Host tap" : "Tarnwick Host feed", &spec, nullptr);
  if (!stream) return std::int32_t(pa_context_errno(context_));
  // The server counts in bytes: 480 stereo frames are 480 * 4 * 2 = 3840. Recording uses this as
  // fragsize. Playback aims at two such buffers, 7680 bytes, and is asked for more in steps of at
  // least one. The two fields set to -1 leave the choice to the server.
  const std::uint32_t bytes = static_cast<std::uint32_t>(bufferFrames * 4 * info->channels);
  pa_buffer_attr attributes{};
  attributes.maxlength = static_cast<std::uint32_t>(-1);
  attributes.fragsize = bytes;
  attributes.tlength = bytes * 2;
  attributes.minreq = bytes;
  attributes.prebuf = static_cast<std::uint32_t>(-1);
  // The Stream owns `stream` from here on. It is on the heap because its address becomes the
  // callbacks' context and must stay the same when the unique_ptr is handed to the caller.
  auto io = std::make_unique<Stream>(loop_, stream, info->channels, bufferFrames, std::move(input), std::move(output));
  // DONT_MOVE keeps the stream on the device it was opened for, and ADJUST_LATENCY lets the server
  // tune the device's own latency to the sizes above.
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
  int status;
  if (record) {
    // Set before connecting, so the first data already finds its callback. The lock is held until
    // this method returns, so the callback can't run earlier.
    pa_stream_set_read_callback(stream, &Stream::read, io.get());
    status = pa_stream_connect_record(stream, info->name.c_str(), &attributes, flags);
  } else {
    pa_stream_set_write_callback(stream, &Stream::write, io.get());
    status = pa_stream_connect_playback(stream, info->name.c_str(), &attributes, flags, nullptr, nullptr);
  }
  if (status < 0) {
    // Read before unlocking, since another call could change the context's last error after that.
    // The lock is taken again below because `hold` releases it once more on return.
    const std::int32_t error = pa_context_errno(context_);
    pa_threaded_mainloop_unlock(loop_);
    io.reset();  // takes the lock itself
    pa_threaded_mainloop_lock(loop_);
    return error;
  }
  return std::unique_ptr<AudioIO>(std::move(io));
}

AudioDevices::IOResult PulseAudioDevices::startInput(AudioDeviceID device, std::size_t bufferFrames, InputProc proc) {
  // The empty proc marks the direction that is not used; startOutput() passes them the other way
  // round.
  return startStream(device, bufferFrames, std::move(proc), nullptr);
}

AudioDevices::IOResult PulseAudioDevices::startOutput(AudioDeviceID device, std::size_t bufferFrames, OutputProc proc) {
  return startStream(device, bufferFrames, nullptr, std::move(proc));
}

}  // namespace tarnwick
