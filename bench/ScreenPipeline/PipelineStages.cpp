// The three stages one at a time on the same scrolling screen, ours against
// FFmpeg's own: capture (our MIT-SHM read against x11grab), conversion
// (libyuv BGRA -> NV12 against swscale BGR0 -> YUV420P, bicubic, as ffmpeg
// inserts it) and encoding (our x264 session against libavcodec's libx264,
// ultrafast zerolatency, both with the same threads and bit rate).
#include <xcb/xcb.h>

extern "C" {
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <time.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "HostCore/VideoEncoding.h"
#include "Platform/Capture/Linux/Nv12FrameConverter.h"
#include "Platform/Capture/Linux/ShmScreenGrabber.h"
#include "Platform/Video/Linux/LibavVideoEncoderFactory.h"
#include "bench/ScreenPipeline/ScreenPipeline.h"

namespace tarnwick::bench {

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// This process's CPU time so far (every thread's), in milliseconds.
double cpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Totals over a run, times in milliseconds; print divides them by the frame count, which must not
// be zero because the bytes use integer division. ffmpeg() fills only the wall times and the
// bytes, so its CPU columns print 0.00.
struct Sums {
  double capture = 0, convert = 0, encode = 0;
  double captureCpu = 0, convertCpu = 0, encodeCpu = 0;  // this process's CPU in each stage
  std::int64_t bytes = 0;
  void print(const char* who, int frames) const {
    std::printf(
        "stages %s capture=%.2f convert=%.2f encode=%.2f bytes=%lld capture_cpu=%.2f convert_cpu=%.2f "
        "encode_cpu=%.2f\n",
        who, capture / frames, convert / frames, encode / frames, static_cast<long long>(bytes / frames),
        captureCpu / frames, convertCpu / frames, encodeCpu / frames);
  }
};

// Grabs, converts and encodes one frame at a time, waiting for each encoded frame before the next
// grab, so the stages never overlap and their times can be told apart.
Sums ours(const Region& region, int frames) {
  Sums sums;
  xcb_connection_t* c = xcb_connect(region.display.c_str(), nullptr);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  {
    // This inner scope destroys the grabber, which was given the connection, before xcb_disconnect
    // closes it.
    ShmScreenGrabber grabber(c, root, region.x, region.y, region.width, region.height);
    Nv12FrameConverter converter(region.width, region.height, 4);
    LibavVideoEncoderFactory encoders({nullptr, {"libx264"}});
    auto session = VideoEncoding::configuredSession(encoders, VideoCodec::h264, region.width, region.height, frameRate,
                                                    bitRate, RateControl::lowLatency)
                       .session;
    std::mutex lock;
    std::condition_variable done;
    auto due = Clock::now();
    for (int i = 0; i < frames; ++i) {
      // Each boundary between stages is read once as wall time and once as CPU time, and the same
      // reading closes one stage and opens the next.
      const double c0 = cpuMs();
      const auto t0 = Clock::now();
      const ImageBuffer bgra = grabber.grab();
      const auto t1 = Clock::now();
      const double c1 = cpuMs();
      const auto nv12 = converter.convert(bgra);
      const auto t2 = Clock::now();
      const double c2 = cpuMs();
      bool out = false;
      // The callback may run on another thread, so the byte count and the flag change under the
      // lock. It refers to this iteration's out, which is why the loop must not go on before the
      // callback has run.
      session->encode(*nv12, {i, frameRate}, {i == 0}, [&](EncoderStatus, std::uint32_t, const EncodedSample* sample) {
        std::lock_guard hold(lock);
        // A callback without data adds no bytes but still sets out, or the wait below would never
        // end.
        if (sample && sample->dataBuffer) sums.bytes += std::int64_t(sample->dataBuffer->dataLength());
        out = true;
        done.notify_all();
      });
      {
        // Locked only after encode has returned, so a callback run inside encode can take the
        // lock; the predicate then finds out already set and does not wait.
        std::unique_lock hold(lock);
        done.wait(hold, [&] { return out; });
      }
      const auto t3 = Clock::now();
      const double c3 = cpuMs();
      sums.capture += ms(t0, t1), sums.convert += ms(t1, t2), sums.encode += ms(t2, t3);
      sums.captureCpu += c1 - c0, sums.convertCpu += c2 - c1, sums.encodeCpu += c3 - c2;
      // The deadline moves by a fixed step, 8,333,333 ns at 120 frames a second, and not from the
      // current time. After a slow frame sleep_until returns at once until the loop has caught up,
      // so the average rate holds.
      due += std::chrono::nanoseconds(1'000'000'000 / frameRate);
      std::this_thread::sleep_until(due);
    }
    // Invalidated while lock and done still exist: they were declared after session and so are
    // destroyed before it, yet the callback uses both.
    session->invalidate();
  }
  xcb_disconnect(c);
  return sums;
}

// Runs the same three stages through FFmpeg's libraries inside this process, at the same pace. If
// the grab cannot be opened, the sums come back as zeros.
Sums ffmpeg(const Region& region, int frames) {
  Sums sums;
  avdevice_register_all();
  const AVInputFormat* x11grab = av_find_input_format("x11grab");
  AVDictionary* options = nullptr;
  av_dict_set(&options, "framerate", "1000", 0);  // no pacing inside the read: the loop paces
  av_dict_set(&options, "video_size", (std::to_string(region.width) + "x" + std::to_string(region.height)).c_str(), 0);
  av_dict_set(&options, "draw_mouse", "0", 0);
  AVFormatContext* input = nullptr;
  const std::string url = region.display + "+" + std::to_string(region.x) + "," + std::to_string(region.y);
  if (avformat_open_input(&input, url.c_str(), x11grab, &options) != 0) {
    std::fprintf(stderr, "x11grab did not open %s\n", url.c_str());
    return sums;
  }
  // Opening the input takes out the options it recognised and leaves the rest in the dictionary,
  // which still has to be freed.
  av_dict_free(&options);
  SwsContext* scale = sws_getContext(region.width, region.height, AV_PIX_FMT_BGR0, region.width, region.height,
                                     AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
  const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
  AVCodecContext* encoder = avcodec_alloc_context3(x264);
  encoder->width = region.width;
  encoder->height = region.height;
  encoder->time_base = {1, frameRate};
  encoder->framerate = {frameRate, 1};
  encoder->pix_fmt = AV_PIX_FMT_YUV420P;
  encoder->bit_rate = bitRate;
  encoder->rc_max_rate = bitRate;
  // Four frames' worth of bits: 60,000,000 / 120 is 500,000 a frame, so 2,000,000.
  encoder->rc_buffer_size = int(bitRate * 4 / frameRate);
  encoder->thread_count = encoderThreads;
  encoder->gop_size = 72000;
  // The preset and the tune are libx264's private options and take effect only if set before
  // avcodec_open2.
  av_opt_set(encoder->priv_data, "preset", "ultrafast", 0);
  av_opt_set(encoder->priv_data, "tune", "zerolatency", 0);
  avcodec_open2(encoder, x264, nullptr);
  AVFrame* picture = av_frame_alloc();
  picture->format = AV_PIX_FMT_YUV420P;
  picture->width = region.width;
  picture->height = region.height;
  // Format, width and height must be set by now, since the size of the planes is worked out from
  // them.
  av_frame_get_buffer(picture, 64);
  AVPacket* grabbed = av_packet_alloc();
  AVPacket* encoded = av_packet_alloc();
  auto due = Clock::now();
  for (int i = 0; i < frames; ++i) {
    const auto t0 = Clock::now();
    if (av_read_frame(input, grabbed) != 0) break;
    const auto t1 = Clock::now();
    const std::uint8_t* source[1] = {grabbed->data};
    // BGR0 has 4 bytes a pixel and the grabbed rows follow one another without padding: 2420
    // pixels make 9680 bytes.
    const int stride[1] = {region.width * 4};
    // The encoder may still hold a reference to the last picture's buffer; in that case this gives
    // the frame a buffer of its own, so scaling does not write over pixels in use.
    av_frame_make_writable(picture);
    sws_scale(scale, source, stride, 0, region.height, picture->data, picture->linesize);
    const auto t2 = Clock::now();
    // Counted in units of time_base, so one step is 1/120 s; the values must keep rising.
    picture->pts = i;
    avcodec_send_frame(encoder, picture);
    // Receiving goes on until the encoder wants more input. The zerolatency tune turns off
    // lookahead and B-frames, so a picture's packet is not held back for later pictures.
    while (avcodec_receive_packet(encoder, encoded) == 0) {
      sums.bytes += encoded->size;
      av_packet_unref(encoded);
    }
    const auto t3 = Clock::now();
    // Released after t3, so freeing the grab falls in no stage; sws_scale read from its data until
    // then.
    av_packet_unref(grabbed);
    sums.capture += ms(t0, t1), sums.convert += ms(t1, t2), sums.encode += ms(t2, t3);
    due += std::chrono::nanoseconds(1'000'000'000 / frameRate);
    std::this_thread::sleep_until(due);
  }
  av_packet_free(&encoded);
  av_packet_free(&grabbed);
  av_frame_free(&picture);
  avcodec_free_context(&encoder);
  sws_freeContext(scale);
  avformat_close_input(&input);
  return sums;
}

}  // namespace

// The sides run one after the other, so they do not compete for the processor. Each is paced at
// frameRate: 1200 frames take about 10 seconds a side.
int runStages(const Region& region, int frames, bool oursOnly) {
  ours(region, frames).print("ours", frames);
  if (!oursOnly) ffmpeg(region, frames).print("ffmpeg", frames);
  // Pushes the lines out at once even when standard output is a pipe or a file, where it is
  // buffered in blocks.
  std::fflush(stdout);
  return 0;
}

}  // namespace tarnwick::bench
