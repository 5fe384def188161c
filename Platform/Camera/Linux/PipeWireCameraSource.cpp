#include "Platform/Camera/Linux/PipeWireCameraSource.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <optional>

#include "Platform/Camera/Linux/CameraOutputFormat.h"

namespace tarnwick {

namespace {

// Enough buffers for consumers a few frames behind; PipeWire picks within the range.
constexpr int minBuffers = 2;
constexpr int defaultBuffers = 4;
constexpr int maxBuffers = 16;

timespec asTimespec(Duration duration) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
  return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

std::uint64_t nanoseconds(const MediaTime& time) {
  if (!time.isValid() || time.value < 0) return 0;
  const auto seconds = time.value / time.timescale;
  const auto rest = time.value % time.timescale;
  return static_cast<std::uint64_t>(seconds) * 1'000'000'000 +
         static_cast<std::uint64_t>(rest * 1'000'000'000 / time.timescale);
}

spa_video_format spaFormat(CameraOutputFormat format) {
  switch (format) {
    case CameraOutputFormat::bgrx: return SPA_VIDEO_FORMAT_BGRx;
    case CameraOutputFormat::nv12: return SPA_VIDEO_FORMAT_NV12;
    case CameraOutputFormat::i420: return SPA_VIDEO_FORMAT_I420;
    case CameraOutputFormat::yuy2: return SPA_VIDEO_FORMAT_YUY2;
  }
  return SPA_VIDEO_FORMAT_UNKNOWN;
}

std::optional<CameraOutputFormat> outputFormat(std::uint32_t spa) {
  for (CameraOutputFormat format : cameraOutputFormats)
    if (spaFormat(format) == spa) return format;
  return std::nullopt;
}

// One offered format: a fixed pixel format at the camera's size and rate.
// Each is a param of its own rather than one choice of pixel formats, as
// WebRTC's PipeWire capture (browsers) reads only fixed values.
const spa_pod* buildFormat(spa_pod_builder& builder, const CameraStreamFormat& format, CameraOutputFormat pixels) {
  spa_rectangle size{format.width, format.height};
  const MediaTime frame = format.minFrameDuration;
  spa_fraction rate{static_cast<std::uint32_t>(frame.timescale), static_cast<std::uint32_t>(frame.value)};
  return static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
      SPA_POD_Id(spaFormat(pixels)), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
      SPA_POD_Fraction(&rate)));
}

}  // namespace

struct PipeWireCameraSource::Node {
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  spa_source* retryTimer = nullptr;
  spa_source* frameReady = nullptr;
  spa_source* serverLost = nullptr;

  // On the loop thread (or under its lock) only.
  std::optional<Camera> camera;
  Events events;
  pw_core* core = nullptr;
  spa_hook coreListener{};
  pw_stream* stream = nullptr;
  spa_hook streamListener{};
  std::optional<bool> published;
  bool reading = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<CameraOutputFormat> format;  // none until a format is agreed
  CameraOutputLayout layout;
  std::uint64_t sequence = 0;

  // The hand-off slot: the newest frame offered and not yet taken.
  std::mutex slotMutex;
  std::optional<SampleBuffer> slot;

  pw_loop* pwLoop() const { return pw_thread_loop_get_loop(loop); }

  void setPublished(bool value) {
    if (published == value) return;
    published = value;
    if (events.publishedChanged) events.publishedChanged(value);
  }
  void setReading(bool value) {
    if (reading == value) return;
    reading = value;
    if (events.readingChanged) events.readingChanged(value);
  }
  void armRetry(Duration delay) {
    timespec value = asTimespec(delay);
    pw_loop_update_timer(pwLoop(), retryTimer, &value, nullptr, false);
  }

  void connect();
  void teardown();
  void negotiated(const spa_pod* param);
  void process();

  static const pw_core_events coreEvents;
  static const pw_stream_events streamEvents;
  static pw_core_events makeCoreEvents();
  static pw_stream_events makeStreamEvents();
};

void PipeWireCameraSource::Node::connect() {
  if (!camera || core) return;
  core = pw_context_connect(context, nullptr, 0);
  if (!core) {
    setPublished(false);
    armRetry(retryInterval);
    return;
  }
  pw_core_add_listener(core, &coreListener, &coreEvents, this);

  const std::string& name = camera->name;
  pw_properties* properties = pw_properties_new(
      PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_NODE_NAME,
      name.c_str(), PW_KEY_NODE_DESCRIPTION, name.c_str(), PW_KEY_DEVICE_SERIAL, camera->serial.c_str(), nullptr);
  stream = pw_stream_new(core, name.c_str(), properties);
  if (!stream) {
    teardown();
    setPublished(false);
    armRetry(retryInterval);
    return;
  }
  pw_stream_add_listener(stream, &streamListener, &streamEvents, this);

  std::uint8_t storage[2048];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
  std::array<const spa_pod*, cameraOutputFormats.size()> params{};
  for (std::size_t i = 0; i < params.size(); ++i)
    params[i] = buildFormat(builder, camera->format, cameraOutputFormats[i]);
  const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS);
  if (pw_stream_connect(stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params.data(),
                        static_cast<std::uint32_t>(params.size())) < 0) {
    teardown();
    setPublished(false);
    armRetry(retryInterval);
  }
}

// Drops the stream and the connection; their listeners go first, so nothing
// of them is reported while they are taken down.
void PipeWireCameraSource::Node::teardown() {
  if (stream) {
    spa_hook_remove(&streamListener);
    pw_stream_disconnect(stream);
    pw_stream_destroy(stream);
    stream = nullptr;
  }
  if (core) {
    spa_hook_remove(&coreListener);
    pw_core_disconnect(core);
    core = nullptr;
  }
  format.reset();
}

void PipeWireCameraSource::Node::negotiated(const spa_pod* param) {
  format.reset();
  if (!param) return;
  spa_video_info_raw info{};
  if (spa_format_video_raw_parse(param, &info) < 0) return;
  format = outputFormat(info.format);
  if (!format) return;
  width = info.size.width;
  height = info.size.height;
  layout = cameraOutputLayout(*format, width, height);

  // Shared memory: a memfd per buffer, or the graph's own shared block
  // (which PipeWire hands out as pointers into one memfd).
  std::uint8_t storage[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
  const spa_pod* params[2];
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
      SPA_POD_CHOICE_RANGE_Int(defaultBuffers, minBuffers, maxBuffers), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
      SPA_PARAM_BUFFERS_size, SPA_POD_Int(static_cast<int>(layout.size)), SPA_PARAM_BUFFERS_stride,
      SPA_POD_Int(static_cast<int>(layout.stride)), SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
  params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
      SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
  pw_stream_update_params(stream, params, 2);
}

// One graph cycle: the newest frame, if any, is converted into a free
// buffer in the agreed format. When every buffer is still with the
// consumers the frame is dropped. Without the real-time flag PipeWire calls
// this on the loop thread, like every other handler here, so the node's
// fields need no lock of their own.
void PipeWireCameraSource::Node::process() {
  std::optional<SampleBuffer> frame;
  {
    std::lock_guard guard(slotMutex);
    frame.swap(slot);
  }
  if (!frame || !stream || !format) return;
  pw_buffer* buffer = pw_stream_dequeue_buffer(stream);
  if (!buffer) return;
  spa_buffer* spa = buffer->buffer;
  spa_data& data = spa->datas[0];
  const bool written =
      data.data && data.chunk && layout.size <= data.maxsize &&
      convertCameraFrame(frame->image.image(), *format, width, height, static_cast<std::uint8_t*>(data.data));
  if (written) {
    data.chunk->offset = 0;
    data.chunk->stride = static_cast<std::int32_t>(layout.stride);
    data.chunk->size = static_cast<std::uint32_t>(layout.size);
    data.chunk->flags = 0;
    if (auto* header =
            static_cast<spa_meta_header*>(spa_buffer_find_meta_data(spa, SPA_META_Header, sizeof(spa_meta_header)))) {
      header->flags = 0;
      header->offset = 0;
      header->pts = static_cast<std::int64_t>(nanoseconds(frame->presentationTime));
      header->dts_offset = 0;
      header->seq = sequence++;
    }
  } else if (data.chunk) {
    data.chunk->size = 0;
  }
  pw_stream_queue_buffer(stream, buffer);
}

pw_core_events PipeWireCameraSource::Node::makeCoreEvents() {
  pw_core_events events{};
  events.version = PW_VERSION_CORE_EVENTS;
  events.error = [](void* self, std::uint32_t id, int, int result, const char*) {
    // The server closed the connection: rebuild once it is back.
    if (id == PW_ID_CORE && result == -EPIPE) {
      auto& node = *static_cast<Node*>(self);
      pw_loop_signal_event(node.pwLoop(), node.serverLost);
    }
  };
  return events;
}

pw_stream_events PipeWireCameraSource::Node::makeStreamEvents() {
  pw_stream_events events{};
  events.version = PW_VERSION_STREAM_EVENTS;
  events.state_changed = [](void* self, pw_stream_state, pw_stream_state state, const char*) {
    auto& node = *static_cast<Node*>(self);
    switch (state) {
      case PW_STREAM_STATE_STREAMING:
        node.setPublished(true);
        node.setReading(true);
        break;
      case PW_STREAM_STATE_PAUSED:
        node.setPublished(true);
        node.setReading(false);
        break;
      case PW_STREAM_STATE_ERROR:
      case PW_STREAM_STATE_UNCONNECTED: pw_loop_signal_event(node.pwLoop(), node.serverLost); break;
      case PW_STREAM_STATE_CONNECTING: break;
    }
  };
  events.param_changed = [](void* self, std::uint32_t id, const spa_pod* param) {
    if (id == SPA_PARAM_Format) static_cast<Node*>(self)->negotiated(param);
  };
  events.process = [](void* self) { static_cast<Node*>(self)->process(); };
  return events;
}

const pw_core_events PipeWireCameraSource::Node::coreEvents = makeCoreEvents();
const pw_stream_events PipeWireCameraSource::Node::streamEvents = makeStreamEvents();

PipeWireCameraSource::PipeWireCameraSource() : node_(std::make_unique<Node>()) {
  // Once per process, and never undone: other PipeWire users in the process
  // may still hold the library's plug-ins.
  static std::once_flag initialized;
  std::call_once(initialized, [] { pw_init(nullptr, nullptr); });
  Node& node = *node_;
  node.loop = pw_thread_loop_new("TarnwickCamera.pw", nullptr);
  // No D-Bus support plug-in: nothing in this client speaks D-Bus, and
  // without it the context neither loads libdbus nor unloads it again on
  // destruction (ThreadSanitizer stops a process that unloads a library its
  // suppressions name).
  node.context = pw_context_new(node.pwLoop(), pw_properties_new("support.dbus", "false", nullptr), 0);
  node.retryTimer = pw_loop_add_timer(
      node.pwLoop(), [](void* self, std::uint64_t) { static_cast<Node*>(self)->connect(); }, &node);
  node.frameReady = pw_loop_add_event(
      node.pwLoop(),
      [](void* self, std::uint64_t) {
        auto& n = *static_cast<Node*>(self);
        // As the graph's driver the node starts each cycle itself; under
        // another driver the cycle comes at that driver's rate and takes the
        // slot then.
        if (n.stream && n.reading && pw_stream_is_driving(n.stream)) pw_stream_trigger_process(n.stream);
      },
      &node);
  node.serverLost = pw_loop_add_event(
      node.pwLoop(),
      [](void* self, std::uint64_t) {
        auto& n = *static_cast<Node*>(self);
        if (!n.core) return;
        n.teardown();
        n.setReading(false);
        n.setPublished(false);
        n.armRetry(retryInterval);
      },
      &node);
  pw_thread_loop_start(node.loop);
}

PipeWireCameraSource::~PipeWireCameraSource() {
  Node& node = *node_;
  pw_thread_loop_lock(node.loop);
  node.events = {};
  node.teardown();
  pw_loop_destroy_source(node.pwLoop(), node.retryTimer);
  pw_loop_destroy_source(node.pwLoop(), node.frameReady);
  pw_loop_destroy_source(node.pwLoop(), node.serverLost);
  pw_thread_loop_unlock(node.loop);
  pw_thread_loop_stop(node.loop);
  pw_context_destroy(node.context);
  pw_thread_loop_destroy(node.loop);
}

void PipeWireCameraSource::publish(Camera camera, Events events) {
  Node& node = *node_;
  pw_thread_loop_lock(node.loop);
  if (!node.camera) {
    node.camera = std::move(camera);
    node.events = std::move(events);
    node.connect();
  }
  pw_thread_loop_unlock(node.loop);
}

void PipeWireCameraSource::send(const SampleBuffer& sample) {
  Node& node = *node_;
  {
    std::lock_guard guard(node.slotMutex);
    node.slot = sample;
  }
  pw_loop_signal_event(node.pwLoop(), node.frameReady);
}

}  // namespace tarnwick
