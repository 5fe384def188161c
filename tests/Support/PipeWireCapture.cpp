/*
 * Receives video on a PipeWire loop thread, boils each complete buffer down to a small summary and
 * passes it to the test's thread through a bounded queue. The negotiated size and format have to
 * arrive before buffers are accepted, since they decide how the bytes are read. Summaries and
 * their count are shared under a mutex, while the PipeWire objects are handled on the loop's
 * thread or under the loop's lock. The picture helpers paint and measure quadrants with the same
 * split and order, so a painted picture can be compared with the captured one.
 */
#include "tests/Support/PipeWireCapture.h"

#include <libyuv/convert_argb.h>
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tarnwick::testing {

// Not checked by ThreadSanitizer: the frames' pixels are written by another
// process into shared memory, which no sanitizer in this process sees, and
// checking each of a 720p frame's million reads would make the capture
// slower than the camera's frame rate.
__attribute__((no_sanitize("thread"))) std::uint64_t pixelChecksum(const std::uint8_t* pixels, std::size_t width,
                                                                   std::size_t height, std::size_t bytesPerRow) {
  // Each step mixes the pixel into the running value before multiplying, so the result depends on
  // the pixels' order as well as their values. Overflow simply wraps, as unsigned arithmetic does.
  // All four bytes of a pixel count, the alpha or filler byte included.
  std::uint64_t sum = 1469598103934665603ull;
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* row = pixels + y * bytesPerRow;
    for (std::size_t x = 0; x < width; ++x) {
      std::uint32_t pixel;
      // Copied because a row need not be aligned for 32-bit reads.
      std::memcpy(&pixel, row + x * 4, 4);
      sum = (sum ^ pixel) * 1099511628211ull;
    }
  }
  return sum;
}

// Not checked by ThreadSanitizer, for the same reason as the checksum.
__attribute__((no_sanitize("thread"))) std::array<PipeWireCapture::Colour, 4> quadrantMeans(const std::uint8_t* pixels,
                                                                                            std::size_t width,
                                                                                            std::size_t height,
                                                                                            std::size_t bytesPerRow) {
  std::array<std::array<std::uint64_t, 3>, 4> sums{};
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* row = pixels + y * bytesPerRow;
    for (std::size_t x = 0; x < width; ++x) {
      // Row half gives 0 or 2, column half 0 or 1. In a 1280 x 720 picture, pixel (700, 100) lands
      // in 0 + 1 = 1, top right, and (700, 400) in 2 + 1 = 3, bottom right.
      auto& sum = sums[(y < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1)];
      // The bytes lie as blue, green, red, but the sums are kept as red, green, blue.
      sum[0] += row[x * 4 + 2];
      sum[1] += row[x * 4 + 1];
      sum[2] += row[x * 4];
    }
  }
  // With even sides this is the exact number of pixels in a quadrant: 640 * 360 = 230400 for 1280
  // x 720.
  const double count = static_cast<double>((width / 2) * (height / 2));
  std::array<PipeWireCapture::Colour, 4> means;
  for (std::size_t i = 0; i < 4; ++i)
    means[i] = {static_cast<double>(sums[i][0]) / count, static_cast<double>(sums[i][1]) / count,
                static_cast<double>(sums[i][2]) / count};
  return means;
}

void drawQuadrants(std::uint8_t* pixels, std::size_t width, std::size_t height, std::size_t bytesPerRow,
                   const QuadrantColours& colours) {
  for (std::size_t y = 0; y < height; ++y)
    for (std::size_t x = 0; x < width; ++x) {
      const auto& colour = colours[(y < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1)];
      std::uint8_t* pixel = pixels + y * bytesPerRow + x * 4;
      // Colours are given as red, green, blue and stored reversed, the order quadrantMeans reads
      // back.
      pixel[0] = colour[2], pixel[1] = colour[1], pixel[2] = colour[0], pixel[3] = 255;
    }
}

namespace {

spa_video_format spaFormat(PipeWireCapture::Format format) {
  switch (format) {
    case PipeWireCapture::Format::bgrx: return SPA_VIDEO_FORMAT_BGRx;
    case PipeWireCapture::Format::nv12: return SPA_VIDEO_FORMAT_NV12;
    case PipeWireCapture::Format::i420: return SPA_VIDEO_FORMAT_I420;
    case PipeWireCapture::Format::yuy2: return SPA_VIDEO_FORMAT_YUY2;
  }
  return SPA_VIDEO_FORMAT_UNKNOWN;
}

// Turns a packed frame of `format` into BGRA; false when it is too short.
bool toBgra(std::uint32_t format, const std::uint8_t* data, std::size_t size, std::size_t stride, int width, int height,
            std::uint8_t* out) {
  const auto w = static_cast<std::size_t>(width);
  const auto h = static_cast<std::size_t>(height);
  // Chroma is halved in both directions, rounding up: a 5 x 3 picture has chroma planes of 3 x 2 =
  // 6 bytes.
  const std::size_t chromaWidth = (w + 1) / 2;
  const std::size_t chromaPlane = chromaWidth * ((h + 1) / 2);
  const int outStride = width * 4;
  const auto cw = static_cast<int>(chromaWidth);
  switch (format) {
    case SPA_VIDEO_FORMAT_NV12:
      // The size test comes first, so libyuv never reads beyond the filled bytes; 1280 x 720 needs
      // 921600 + 2 * 230400 = 1382400. What libyuv calls ARGB lies in memory as B, G, R, A.
      return size >= w * h + 2 * chromaPlane &&
             libyuv::NV12ToARGB(data, width, data + w * h, cw * 2, out, outStride, width, height) == 0;
    case SPA_VIDEO_FORMAT_I420:
      // The U plane follows the luma and V follows U: at 1280 x 720 they begin at bytes 921600 and
      // 1152000.
      return size >= w * h + 2 * chromaPlane &&
             libyuv::I420ToARGB(data, width, data + w * h, cw, data + w * h + chromaPlane, cw, out, outStride, width,
                                height) == 0;
    case SPA_VIDEO_FORMAT_YUY2:
      return size >= stride * h &&
             libyuv::YUY2ToARGB(data, static_cast<int>(stride), out, outStride, width, height) == 0;
    default: return false;
  }
}

// Whether `address` lies in a mapping of a memfd, the memory that PipeWire
// shares between processes.
bool inSharedMemory(const void* address) {
  // Each line of this list starts with a mapping's address range, the end exclusive. The first
  // range holding the address decides by its name; an address in no range counts as not shared.
  std::ifstream maps("/proc/self/maps");
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  for (std::string line; std::getline(maps, line);) {
    std::uintptr_t begin = 0, end = 0;
    if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR, &begin, &end) != 2 || at < begin || at >= end) continue;
    return line.find("/memfd:") != std::string::npos;
  }
  return false;
}
}  // namespace

// Size, format and the conversion buffer are used only on the loop's thread and need no mutex. The
// frames and the count are also read by the test's thread, so they do.
struct PipeWireCapture::Stream {
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_stream* stream = nullptr;
  spa_hook listener{};
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t format = SPA_VIDEO_FORMAT_UNKNOWN;
  bool keepsBuffers = false;
  std::vector<std::uint8_t> converted;  // a YUV frame turned into BGRA

  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<Frame> frames;  // the newest few, for next()
  std::size_t count = 0;

  void process() {
    pw_buffer* buffer = pw_stream_dequeue_buffer(stream);
    if (!buffer) return;
    const spa_data& data = buffer->buffer->datas[0];
    // The width is 0 until a format has been agreed, and without it the bytes cannot be
    // interpreted.
    if (data.data && data.chunk && data.chunk->size > 0 && width > 0) {
      Frame frame;
      frame.width = width;
      frame.height = height;
      frame.bytes = data.chunk->size;
      const auto* pixels = static_cast<const std::uint8_t*>(data.data) + data.chunk->offset;
      frame.sharedMemory = inSharedMemory(pixels);
      std::size_t stride = data.chunk->stride > 0 ? static_cast<std::size_t>(data.chunk->stride) : 0;
      bool complete = false;
      if (format == SPA_VIDEO_FORMAT_BGRx) {
        if (stride == 0) stride = width * 4u;
        complete = std::size_t{stride} * height <= data.chunk->size;
      } else {
        // YUY2 stores two pixels in four bytes, so an odd width rounds up: 1280 pixels take 2560
        // bytes, 5 take 12.
        if (stride == 0) stride = format == SPA_VIDEO_FORMAT_YUY2 ? (width + 1) / 2 * 4u : width;
        converted.resize(std::size_t{width} * height * 4);
        complete = toBgra(format, pixels, data.chunk->size, stride, static_cast<int>(width), static_cast<int>(height),
                          converted.data());
        // From here the summary code sees tightly packed BGRA whatever the source format was. The
        // byte count and memory type were taken above, from the buffer itself.
        pixels = converted.data();
        stride = width * 4u;
      }
      if (complete) {
        std::memcpy(frame.firstPixel.data(), pixels, 4);
        // Both passes over the picture run before the mutex is taken, so they don't hold up next()
        // or takeCount().
        frame.checksum = pixelChecksum(pixels, width, height, stride);
        frame.quadrantMeans = quadrantMeans(pixels, width, height, stride);
        std::lock_guard guard(mutex);
        frames.push_back(frame);
        // Dropping the oldest bounds memory when nobody reads, but the count goes on: after 100
        // unread frames next() can give 64, while takeCount() says 100.
        if (frames.size() > 64) frames.pop_front();
        ++count;
        arrived.notify_all();
      }
    }
    // Given back only after its pixels have been read, since the producer may then overwrite it.
    // With keepsBuffers the stream eventually has none left to dequeue.
    if (!keepsBuffers) pw_stream_queue_buffer(stream, buffer);
  }

  static pw_stream_events makeEvents() {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.param_changed = [](void* self, std::uint32_t id, const spa_pod* param) {
      // A null param means the format was cleared; the last size and format are then kept.
      if (id != SPA_PARAM_Format || !param) return;
      spa_video_info_raw info{};
      if (spa_format_video_raw_parse(param, &info) < 0) return;
      auto& s = *static_cast<Stream*>(self);
      s.width = info.size.width;
      s.height = info.size.height;
      s.format = info.format;
      // Like a video-call program, ask for memfd buffers.
      std::uint8_t storage[256];
      spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
      // The data type is a set of bits, one for each memory type, hence the shift. The built
      // object lies in `storage`, which must last until the update call below.
      const spa_pod* buffers[] = {static_cast<const spa_pod*>(
          spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers,
                                     SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd)))};
      pw_stream_update_params(s.stream, buffers, 1);
    };
    events.process = [](void* self) { static_cast<Stream*>(self)->process(); };
    return events;
  }
};

PipeWireCapture::PipeWireCapture(const std::string& target, Reading reading, Format format)
    : stream_(std::make_unique<Stream>()) {
  static std::once_flag initialized;
  std::call_once(initialized, [] { pw_init(nullptr, nullptr); });
  Stream& s = *stream_;
  s.keepsBuffers = reading == Reading::keepsBuffers;
  // Static because the stream keeps a pointer to this table for as long as the listener is
  // attached.
  static const pw_stream_events events = Stream::makeEvents();
  s.loop = pw_thread_loop_new("capture", nullptr);
  // Without the D-Bus support plug-in, as the camera source does: a capture
  // needs no D-Bus, and libdbus is then never unloaded mid-run.
  s.context = pw_context_new(pw_thread_loop_get_loop(s.loop), pw_properties_new("support.dbus", "false", nullptr), 0);
  pw_thread_loop_start(s.loop);
  // The loop's thread is already running, so its lock is held until the stream is set up. No
  // callback can then run before s.stream is assigned, which param_changed uses.
  pw_thread_loop_lock(s.loop);
  s.core = pw_context_connect(s.context, nullptr, 0);
  if (s.core) {
    s.stream =
        pw_stream_new(s.core, "capture",
                      pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE,
                                        "Camera", PW_KEY_TARGET_OBJECT, target.c_str(), nullptr));
    pw_stream_add_listener(s.stream, &s.listener, &events, &s);
    std::uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    spa_rectangle size{1280, 720};
    spa_fraction rate{30, 1};
    // One fixed format, 1280 x 720 at 30 frames a second, is offered with no alternatives, so the
    // source has to support exactly that.
    const spa_pod* params[] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_Id(spaFormat(format)), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
        SPA_POD_Fraction(&rate)))};
    // Autoconnect has the session manager make the link to the target; mapping the buffers is what
    // gives process() a data pointer to read.
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS);
    pw_stream_connect(s.stream, PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 1);
  }
  pw_thread_loop_unlock(s.loop);
  // The destructor does not run for a constructor that throws, so the loop and context are taken
  // down here. The lock is released first because stopping waits for the loop's thread, which
  // needs it to finish.
  if (!s.core) {
    pw_thread_loop_stop(s.loop);
    pw_context_destroy(s.context);
    pw_thread_loop_destroy(s.loop);
    throw std::runtime_error("no PipeWire server to capture from");
  }
}

PipeWireCapture::~PipeWireCapture() {
  Stream& s = *stream_;
  pw_thread_loop_lock(s.loop);
  if (s.stream) {
    // The listener goes first, so that disconnecting and destroying the stream cannot call back
    // into this object. The context is destroyed only once the loop's thread has stopped.
    spa_hook_remove(&s.listener);
    pw_stream_disconnect(s.stream);
    pw_stream_destroy(s.stream);
  }
  pw_core_disconnect(s.core);
  pw_thread_loop_unlock(s.loop);
  pw_thread_loop_stop(s.loop);
  pw_context_destroy(s.context);
  pw_thread_loop_destroy(s.loop);
}

std::optional<PipeWireCapture::Frame> PipeWireCapture::next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(stream_->mutex);
  // Waits on the queue itself, so a frame that came before the call is returned at once, oldest
  // first.
  if (!stream_->arrived.wait_for(lock, timeout, [&] { return !stream_->frames.empty(); })) return std::nullopt;
  Frame frame = stream_->frames.front();
  stream_->frames.pop_front();
  return frame;
}

std::size_t PipeWireCapture::takeCount() {
  std::lock_guard guard(stream_->mutex);
  // Read and reset in one step under the lock, so no frame is missed or counted twice between
  // calls. Taking frames with next() does not lower this count.
  return std::exchange(stream_->count, 0);
}

}  // namespace tarnwick::testing
