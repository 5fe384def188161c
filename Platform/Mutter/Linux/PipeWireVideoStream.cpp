#include "Platform/Mutter/Linux/PipeWireVideoStream.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace tarnwick {

namespace {

// mutter offers room for a cursor of up to 384 x 384 pixels.
constexpr std::int32_t largestCursor = 384;
constexpr std::size_t damageRegions = 16;

constexpr std::uint32_t cursorMetaSize(std::int32_t width, std::int32_t height) {
  return static_cast<std::uint32_t>(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) +
                                    static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
}

spa_fraction fractionOf(double rate) {
  if (rate <= 0) return {0, 1};
  const double whole = std::round(rate);
  if (std::fabs(rate - whole) < 1e-6) return {static_cast<std::uint32_t>(whole), 1};
  return {static_cast<std::uint32_t>(std::lround(rate * 1000)), 1000};
}

// The one format the stream asks for: 32-bit pixels of exactly that size,
// at most that rate.
const spa_pod* enumFormat(spa_pod_builder& builder, const PipeWireVideoStream::Format& format) {
  spa_rectangle size{static_cast<std::uint32_t>(format.width), static_cast<std::uint32_t>(format.height)};
  spa_fraction variable{0, 1};
  spa_fraction rate = fractionOf(format.frameRate);
  spa_fraction slowest{1, 1};
  return static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA),
      SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&variable),
      SPA_FORMAT_VIDEO_maxFramerate, SPA_POD_CHOICE_RANGE_Fraction(&rate, &slowest, &rate)));
}

// The cursor a buffer carries; none when it carries none. mutter marks the
// metadata invalid while the pointer is off the stream's picture, and sends
// a picture of no pixels for a hidden cursor.
std::optional<PipeWireCursor> readCursor(spa_buffer* buffer) {
  auto* meta =
      static_cast<spa_meta_cursor*>(spa_buffer_find_meta_data(buffer, SPA_META_Cursor, sizeof(spa_meta_cursor)));
  if (!meta) return std::nullopt;
  PipeWireCursor cursor;
  if (!spa_meta_cursor_is_valid(meta)) return cursor;
  cursor.inside = true;
  cursor.x = meta->position.x;
  cursor.y = meta->position.y;
  cursor.hotspotX = meta->hotspot.x;
  cursor.hotspotY = meta->hotspot.y;
  if (meta->bitmap_offset < sizeof(spa_meta_cursor)) return cursor;  // the picture is unchanged
  const auto* bitmap = SPA_PTROFF(meta, meta->bitmap_offset, const spa_meta_bitmap);
  const auto width = static_cast<std::int32_t>(bitmap->size.width);
  const auto height = static_cast<std::int32_t>(bitmap->size.height);
  const bool rgba = bitmap->format == SPA_VIDEO_FORMAT_RGBA;
  const bool bgra = bitmap->format == SPA_VIDEO_FORMAT_BGRA;
  if (width <= 0 || height <= 0) {
    cursor.picture = std::vector<std::uint8_t>();
  } else if ((rgba || bgra) && width <= largestCursor && height <= largestCursor && bitmap->stride >= width * 4) {
    const auto* pixels = SPA_PTROFF(bitmap, bitmap->offset, const std::uint8_t);
    std::vector<std::uint8_t> picture(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (std::int32_t row = 0; row < height; ++row) {
      const std::uint8_t* from = pixels + static_cast<std::size_t>(row) * static_cast<std::size_t>(bitmap->stride);
      std::uint8_t* to = picture.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(width) * 4;
      std::memcpy(to, from, static_cast<std::size_t>(width) * 4);
      if (rgba)
        for (std::int32_t x = 0; x < width; ++x) std::swap(to[x * 4], to[x * 4 + 2]);
    }
    cursor.picture = std::move(picture);
    cursor.width = width;
    cursor.height = height;
  }
  return cursor;
}

// False when the buffer's damage metadata lists no changed region.
bool hasDamage(spa_buffer* buffer) {
  auto* meta = static_cast<spa_meta*>(spa_buffer_find_meta(buffer, SPA_META_VideoDamage));
  if (!meta || meta->size < sizeof(spa_meta_region)) return true;
  const auto* first = static_cast<const spa_meta_region*>(meta->data);
  return spa_meta_region_is_valid(first);
}

}  // namespace

struct PipeWireVideoStream::State {
  FrameHandler frames;
  EndHandler ended;
  Format requested;
  std::chrono::milliseconds retryInterval{};

  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_stream* stream = nullptr;
  spa_hook listener{};
  spa_source* retryTimer = nullptr;
  pw_buffer* held = nullptr;  // loop thread only
  bool unreadChange = false;  // loop thread only

  std::mutex mutex;
  std::condition_variable formatChanged;
  std::optional<Format> agreed;  // guarded by mutex
  bool failed = false;           // guarded by mutex

  // The frame a buffer carries: its cursor metadata, and its pixels when it
  // holds a whole picture of the agreed format (a cursor-only update holds none).
  PipeWireVideoFrame frameOf(pw_buffer* buffer) {
    spa_buffer* b = buffer->buffer;
    const spa_data& data = b->datas[0];
    PipeWireVideoFrame frame;
    frame.cursor = readCursor(b);
    std::optional<Format> format;
    {
      std::lock_guard guard(mutex);
      format = agreed;
    }
    const bool hasPixels =
        data.data && data.chunk && data.chunk->size > 0 && !(data.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) && format;
    if (hasPixels) {
      frame.width = format->width;
      frame.height = format->height;
      frame.bytesPerRow = data.chunk->stride > 0 ? data.chunk->stride : format->width * 4;
      const std::size_t needed = static_cast<std::size_t>(frame.bytesPerRow) * static_cast<std::size_t>(frame.height);
      if (needed <= data.maxsize - std::min(data.maxsize, data.chunk->offset)) {
        frame.pixels = static_cast<const std::uint8_t*>(data.data) + data.chunk->offset;
        frame.changed = hasDamage(b);
        frame.inSharedMemory = data.type == SPA_DATA_MemFd;
      }
    }
    return frame;
  }

  // Hands a buffer's frame on; a picture the handler holds stays ours and is
  // offered again after the retry interval, anything else goes back.
  void offer(pw_buffer* buffer, bool withCursor = true) {
    PipeWireVideoFrame frame = frameOf(buffer);
    if (!withCursor) frame.cursor.reset();
    if (frame.pixels) {
      // A change in a picture given back unread still counts.
      frame.changed = frame.changed || unreadChange;
      unreadChange = false;
    }
    if (frames(frame) == Disposition::hold && frame.pixels) {
      held = buffer;
      if (retryTimer) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(retryInterval).count();
        timespec value{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        pw_loop_update_timer(pw_thread_loop_get_loop(loop), retryTimer, &value, nullptr, false);
      }
      return;
    }
    pw_stream_queue_buffer(stream, buffer);
  }

  // Offers the newest picture of what has arrived. Every buffer's cursor is
  // offered as it comes, in order, so a cursor picture carried by a picture
  // given back unread is not lost (mutter sends one only when the cursor's
  // shape changes); pictures are then offered without it. Older pictures go
  // back unread, their damage carried to the newest, so a burst of buffers
  // loses no change.
  void process() {
    pw_buffer* picture = nullptr;
    bool pictureChanged = false;
    while (pw_buffer* buffer = pw_stream_dequeue_buffer(stream)) {
      const PipeWireVideoFrame frame = frameOf(buffer);
      if (!frame.pixels) {
        offer(buffer);
        continue;
      }
      if (frame.cursor) {
        PipeWireVideoFrame cursorOnly;
        cursorOnly.cursor = frame.cursor;
        frames(cursorOnly);
      }
      if (picture) {
        unreadChange = unreadChange || pictureChanged;
        pw_stream_queue_buffer(stream, picture);
      }
      picture = buffer;
      pictureChanged = frame.changed;
    }
    if (!picture) return;  // a held picture stays held; its retry comes
    if (held) {
      unreadChange = unreadChange || frameOf(held).changed;
      pw_stream_queue_buffer(stream, held);
      held = nullptr;
    }
    offer(picture, false);
  }

  void retry() {
    if (!held) return;
    pw_buffer* buffer = held;
    held = nullptr;
    offer(buffer, false);  // its cursor went on when it came
  }

  void paramChanged(std::uint32_t id, const spa_pod* param) {
    if (id != SPA_PARAM_Format || !param) return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) return;
    std::uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    const spa_pod* params[3];
    params[0] = static_cast<const spa_pod*>(
        spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
                                   SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_dataType,
                                   SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoDamage),
        SPA_PARAM_META_size,
        SPA_POD_CHOICE_RANGE_Int(static_cast<int>(sizeof(spa_meta_region) * damageRegions),
                                 static_cast<int>(sizeof(spa_meta_region)),
                                 static_cast<int>(sizeof(spa_meta_region) * damageRegions))));
    params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
        SPA_PARAM_META_size,
        SPA_POD_CHOICE_RANGE_Int(static_cast<int>(cursorMetaSize(64, 64)), static_cast<int>(cursorMetaSize(1, 1)),
                                 static_cast<int>(cursorMetaSize(largestCursor, largestCursor)))));
    pw_stream_update_params(stream, params, 3);
    Format format;
    format.width = static_cast<std::int32_t>(info.size.width);
    format.height = static_cast<std::int32_t>(info.size.height);
    format.frameRate = info.max_framerate.denom ? static_cast<double>(info.max_framerate.num) / info.max_framerate.denom
                                                : requested.frameRate;
    std::lock_guard guard(mutex);
    agreed = format;
    formatChanged.notify_all();
  }

  void stateChanged(pw_stream_state state, const char* error) {
    if (state != PW_STREAM_STATE_ERROR && state != PW_STREAM_STATE_UNCONNECTED) return;
    {
      std::lock_guard guard(mutex);
      failed = true;
      formatChanged.notify_all();
    }
    if (ended) ended(error ? error : "the stream was disconnected");
  }

  static pw_stream_events makeEvents() {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = [](void* self, pw_stream_state, pw_stream_state state, const char* error) {
      static_cast<State*>(self)->stateChanged(state, error);
    };
    events.param_changed = [](void* self, std::uint32_t id, const spa_pod* param) {
      static_cast<State*>(self)->paramChanged(id, param);
    };
    events.process = [](void* self) { static_cast<State*>(self)->process(); };
    return events;
  }
};

PipeWireVideoStream::PipeWireVideoStream(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<PipeWireVideoStream> PipeWireVideoStream::connect(std::uint32_t node, const Format& format,
                                                                  std::chrono::milliseconds retryInterval,
                                                                  FrameHandler frames, EndHandler ended,
                                                                  std::string& error) {
  static std::once_flag initialized;
  std::call_once(initialized, [] { pw_init(nullptr, nullptr); });
  static const pw_stream_events events = State::makeEvents();
  auto state = std::make_unique<State>();
  State& s = *state;
  s.frames = std::move(frames);
  s.ended = std::move(ended);
  s.requested = format;
  s.retryInterval = retryInterval;
  s.loop = pw_thread_loop_new("mutter-stream", nullptr);
  // Without the D-Bus support plug-in: a stream needs no D-Bus, and libdbus
  // is then never unloaded mid-run.
  s.context = pw_context_new(pw_thread_loop_get_loop(s.loop), pw_properties_new("support.dbus", "false", nullptr), 0);
  pw_thread_loop_start(s.loop);
  pw_thread_loop_lock(s.loop);
  s.core = pw_context_connect(s.context, nullptr, 0);
  int result = -1;
  if (s.core) {
    s.stream = pw_stream_new(
        s.core, "tarnwick-screen",
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Screen",
                          // mutter's node going ends this stream, rather than
                          // leaving it waiting for another.
                          PW_KEY_NODE_DONT_RECONNECT, "true", nullptr));
    pw_stream_add_listener(s.stream, &s.listener, &events, &s);
    std::uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    const spa_pod* params[] = {enumFormat(builder, format)};
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS);
    // mutter announces the node's id, which only the connect call's target takes.
    result = pw_stream_connect(s.stream, PW_DIRECTION_INPUT, node, flags, params, 1);
    if (retryInterval.count() > 0) {
      s.retryTimer = pw_loop_add_timer(
          pw_thread_loop_get_loop(s.loop), [](void* self, std::uint64_t) { static_cast<State*>(self)->retry(); }, &s);
    }
  }
  pw_thread_loop_unlock(s.loop);
  auto made = std::unique_ptr<PipeWireVideoStream>(new PipeWireVideoStream(std::move(state)));
  if (result < 0) {
    error = made->state_->core ? "the PipeWire stream could not connect." : "the PipeWire server cannot be reached.";
    return nullptr;
  }
  return made;
}

PipeWireVideoStream::~PipeWireVideoStream() {
  State& s = *state_;
  pw_thread_loop_lock(s.loop);
  if (s.retryTimer) pw_loop_destroy_source(pw_thread_loop_get_loop(s.loop), s.retryTimer);
  if (s.stream) {
    spa_hook_remove(&s.listener);
    if (s.held) pw_stream_queue_buffer(s.stream, s.held);
    pw_stream_disconnect(s.stream);
    pw_stream_destroy(s.stream);
  }
  if (s.core) pw_core_disconnect(s.core);
  pw_thread_loop_unlock(s.loop);
  pw_thread_loop_stop(s.loop);
  pw_context_destroy(s.context);
  pw_thread_loop_destroy(s.loop);
}

void PipeWireVideoStream::requestFormat(const Format& format) {
  State& s = *state_;
  pw_thread_loop_lock(s.loop);
  {
    std::lock_guard guard(s.mutex);
    s.agreed.reset();
  }
  s.requested = format;
  std::uint8_t storage[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
  const spa_pod* params[] = {enumFormat(builder, format)};
  pw_stream_update_params(s.stream, params, 1);
  pw_thread_loop_unlock(s.loop);
}

std::optional<PipeWireVideoStream::Format> PipeWireVideoStream::waitForFormat(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  state_->formatChanged.wait_for(lock, timeout, [&] { return state_->agreed || state_->failed; });
  return state_->agreed;
}

}  // namespace tarnwick
