/*
 * Checks the names and FIFO paths of all devices, connects, then for each device unloads the
 * module that holds its name and loads a new pipe module, and last subscribes to changes. The
 * requests made while publishing run on the caller's thread under the loop lock: each is
 * asynchronous, and the caller sleeps in wait until a callback signals. Later events arrive on the
 * libpulse thread, where refreshStates asks for the devices' states and stateOf passes on only
 * real changes. withdraw also cleans up after a publish that raised partway.
 */
#include "Platform/Audio/Linux/PulseDevicePublisher.h"

#include "Base/Error.h"
#include "Platform/Audio/AudioError.h"

namespace tarnwick::audio {

namespace {

// Holds the threaded main loop's lock for a scope.
class LoopLock {
 public:
  // libpulse needs this lock for calls made off its own thread while the loop runs; callbacks
  // already run with it held. As a scope object it is also released when a request raises.
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

// Filled in by a callback while the caller waits. The index starts invalid, so a request that is
// cancelled or finds nothing reads as "no result" without a separate flag.
struct IndexResult {
  pa_threaded_mainloop* loop;
  uint32_t index = PA_INVALID_INDEX;
};

}  // namespace

PulseDevicePublisher::PulseDevicePublisher(RunningChanged runningChanged)
    : runningChanged_(std::move(runningChanged)) {}

PulseDevicePublisher::~PulseDevicePublisher() { withdraw(); }

std::string PulseDevicePublisher::safeDescription(const std::string& description) {
  std::string out;
  // The cast matters where char is signed: the bytes of a UTF-8 letter, such as 0xC3 0xA9, would
  // be negative there and be dropped as control characters. Desk's "Mic" comes out as Desks Mic.
  for (char c : description)
    if (c != '\'' && c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20) out += c;
  return out;
}

// The name goes unquoted into the module arguments, so a blank or quote in it would change how
// they are split.
bool PulseDevicePublisher::safeName(const std::string& name) {
  if (name.empty() || name.size() > 128) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
          c == '_'))
      return false;
  return true;
}

// Call with the loop lock held and never on the libpulse thread, which has to run the callback.
// Sleeping gives up the lock, and the state is checked again after each wake-up because any signal
// on the loop ends the sleep. A cancelled operation ends the wait without raising, so callers look
// at their result.
void PulseDevicePublisher::wait(pa_operation* operation) {
  if (!operation)
    raise(AudioError::soundServer(std::string("The sound server refused a request: ") +
                                  pa_strerror(pa_context_errno(context_))));
  while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
  pa_operation_unref(operation);
}

// A raise in here leaves loop_ and context_ as far as they got; withdraw copes with each of those
// stages.
void PulseDevicePublisher::connect() {
  loop_ = pa_threaded_mainloop_new();
  if (!loop_) raise(AudioError::soundServer("The sound server's client loop can't be created."));
  context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Tarnwick audio server");
  if (!context_) raise(AudioError::soundServer("The sound server's client can't be created."));
  pa_context_set_state_callback(
      context_,
      [](pa_context* context, void* data) {
        auto* self = static_cast<PulseDevicePublisher*>(data);
        // Wakes connect while it waits for READY, and also a wait whose operation was cancelled
        // because the connection broke.
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) self->lost_ = true;
        pa_threaded_mainloop_signal(self->loop_, 0);
      },
      this);
  // No lock is needed yet: the loop's thread starts only after the connection attempt has been set
  // up.
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
      pa_threaded_mainloop_start(loop_) < 0)
    raise(AudioError::soundServer(std::string("The sound server can't be reached: ") +
                                  pa_strerror(pa_context_errno(context_))));
  LoopLock lock(loop_);
  // The state is read before the first sleep, since the connection may have become ready, or
  // failed, before the lock was taken.
  for (;;) {
    const pa_context_state_t state = pa_context_get_state(context_);
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state))
      raise(AudioError::soundServer(std::string("The sound server can't be reached: ") +
                                    pa_strerror(pa_context_errno(context_))));
    pa_threaded_mainloop_wait(loop_);
  }
}

void PulseDevicePublisher::unloadOwnerOf(const Device& device) {
  IndexResult owner{loop_};
  const auto sinkInfo = [](pa_context*, const pa_sink_info* info, int eol, void* data) {
    auto* result = static_cast<IndexResult*>(data);
    // The callback comes once with the device and once more with eol set; for an unknown name only
    // the eol call comes and the index stays invalid.
    if (!eol && info) result->index = info->owner_module;
    pa_threaded_mainloop_signal(result->loop, 0);
  };
  const auto sourceInfo = [](pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* result = static_cast<IndexResult*>(data);
    if (!eol && info) result->index = info->owner_module;
    pa_threaded_mainloop_signal(result->loop, 0);
  };
  wait(device.isSource ? pa_context_get_source_info_by_name(context_, device.name.c_str(), sourceInfo, &owner)
                       : pa_context_get_sink_info_by_name(context_, device.name.c_str(), sinkInfo, &owner));
  if (owner.index == PA_INVALID_INDEX) return;
  wait(pa_context_unload_module(
      context_, owner.index,
      [](pa_context*, int, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
      loop_));
}

uint32_t PulseDevicePublisher::load(const Device& device) {
  const std::string kind = device.isSource ? "source" : "sink";
  // A source "mic" with one channel gives: source_name=mic file=/run/f format=float32le rate=48000
  // channels=1 source_properties="device.description='Mic'". The description sits inside two
  // levels of quotes, which is why both kinds are stripped from it.
  std::string arguments =
      kind + "_name=" + device.name + " file=" + device.fifo + " format=float32le rate=" + std::to_string(device.rate) +
      " channels=" + std::to_string(device.channels) + " " + kind + "_properties=\"device.description='" +
      safeDescription(device.description) + "'" + (device.canBeDefault ? " device.class=sound" : "") + "\"";
  // A pipe sink paces itself by the reader unless told to follow the clock.
  if (!device.isSource) arguments += " use_system_clock_for_timing=yes";
  IndexResult loaded{loop_};
  wait(pa_context_load_module(
      context_, device.isSource ? "module-pipe-source" : "module-pipe-sink", arguments.c_str(),
      [](pa_context*, uint32_t index, void* data) {
        auto* result = static_cast<IndexResult*>(data);
        result->index = index;
        pa_threaded_mainloop_signal(result->loop, 0);
      },
      &loaded));
  if (loaded.index == PA_INVALID_INDEX)
    raise(AudioError::soundServer("The sound server can't publish \"" + device.description +
                                  "\": " + pa_strerror(pa_context_errno(context_))));
  return loaded.index;
}

void PulseDevicePublisher::publish(const std::vector<Device>& devices) {
  // Done for the whole list before connecting, so one bad entry raises before any existing device
  // is replaced.
  for (const Device& device : devices)
    if (!safeName(device.name) || device.fifo.find_first_of(" '\"\\") != std::string::npos)
      raise(AudioError::soundServer("The device \"" + device.name + "\" can't be published under that name."));
  connect();
  LoopLock lock(loop_);
  for (const Device& device : devices) {
    unloadOwnerOf(device);
    // The position here equals the position in devices, which is the index runningChanged_
    // reports. Entries are added one by one, so when a later load raises, withdraw still knows the
    // modules already loaded.
    published_.push_back({device, load(device), false});
  }
  // Set only once published_ is complete, because the callback walks it on the libpulse thread.
  pa_context_set_subscribe_callback(
      context_,
      [](pa_context*, pa_subscription_event_type_t, uint32_t, void* self) {
        static_cast<PulseDevicePublisher*>(self)->refreshStates();
      },
      this);
  // Streams coming and going count too: on PipeWire's PulseAudio service a
  // sink whose monitor is already recorded sends no change of its own when a
  // player connects, only the player's new sink input.
  wait(pa_context_subscribe(
      context_,
      pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK_INPUT |
                             PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT),
      [](pa_context*, int, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
      loop_));
  // Events tell only of changes from now on; this picks up a device that is already in use.
  refreshStates();
}

void PulseDevicePublisher::stateOf(size_t index, bool running) {
  Published& p = published_[index];
  // One player connecting can cause several events and so several equal answers; only the first
  // reaches runningChanged_. It runs on the libpulse thread with the loop lock held, so it must
  // not call withdraw, which would wait for that same thread.
  if (p.running == running) return;
  p.running = running;
  if (runningChanged_) runningChanged_(index, running);
}

void PulseDevicePublisher::refreshStates() {
  struct Query {
    PulseDevicePublisher* self;
    size_t index;
  };
  for (size_t i = 0; i < published_.size(); ++i) {
    // The answer arrives after this function has returned, so the query lives on the heap and the
    // callback deletes it at eol. Waiting here instead would block the libpulse thread when an
    // event is the caller.
    auto* query = new Query{this, i};
    const Device& d = published_[i].device;
    pa_operation* operation = d.isSource ? pa_context_get_source_info_by_name(
                                               context_, d.name.c_str(),
                                               [](pa_context*, const pa_source_info* info, int eol, void* data) {
                                                 auto* q = static_cast<Query*>(data);
                                                 if (eol) {
                                                   delete q;
                                                   return;
                                                 }
                                                 if (info) q->self->stateOf(q->index, info->state == PA_SOURCE_RUNNING);
                                               },
                                               query)
                                         : pa_context_get_sink_info_by_name(
                                               context_, d.name.c_str(),
                                               [](pa_context*, const pa_sink_info* info, int eol, void* data) {
                                                 auto* q = static_cast<Query*>(data);
                                                 if (eol) {
                                                   delete q;
                                                   return;
                                                 }
                                                 if (info) q->self->stateOf(q->index, info->state == PA_SINK_RUNNING);
                                               },
                                               query);
    // Dropping the reference does not cancel the request. Without an operation no callback will
    // come, so the query is deleted here.
    if (operation)
      pa_operation_unref(operation);
    else
      delete query;
  }
}

void PulseDevicePublisher::withdraw() {
  // Makes a second call, such as the destructor's after an explicit withdraw, do nothing.
  if (!loop_) return;
  if (context_) {
    {
      LoopLock lock(loop_);
      pa_context_set_subscribe_callback(context_, nullptr, nullptr);
      // On a connection that is not ready no request can be made, so the unloading is skipped.
      if (pa_context_get_state(context_) == PA_CONTEXT_READY) {
        for (const Published& p : published_) {
          if (p.module == PA_INVALID_INDEX) continue;
          pa_operation* operation = pa_context_unload_module(
              context_, p.module,
              [](pa_context*, int, void* loop) {
                pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
              },
              loop_);
          // wait raises on null, and an exception leaving the destructor would end the process.
          if (operation) wait(operation);
        }
      }
      pa_context_disconnect(context_);
    }
    // Stopping joins the libpulse thread, which needs the lock to finish, so the scope above has
    // to release it first. With the thread gone, the context and then the loop can be freed
    // without locking.
    pa_threaded_mainloop_stop(loop_);
    pa_context_unref(context_);
    context_ = nullptr;
  } else {
    pa_threaded_mainloop_stop(loop_);
  }
  pa_threaded_mainloop_free(loop_);
  loop_ = nullptr;
  published_.clear();
}

}  // namespace tarnwick::audio
