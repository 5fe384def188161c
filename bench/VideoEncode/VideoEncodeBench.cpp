// Encodes the same desktop-like frames (a page of text scrolling by three
// rows a frame, BGRA as the screen capture delivers it) through our encoder
// session and through FFmpeg's own pipeline (swscale to YUV 4:2:0, then the
// same encoder with preset ultrafast and tune zerolatency, the same thread
// count, bit rate and video buffer), in one run, and prints frames a second,
// milliseconds a frame for conversion and for encoding, and the ratios.
//
//   VideoEncodeBench [frames]

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HostCore/VideoEncoding.h"
#include "Platform/Video/Linux/LibavEncoder.h"
#include "Platform/Video/Linux/LibavVideoEncoderFactory.h"

namespace tarnwick {
namespace {

using Clock = std::chrono::steady_clock;
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

constexpr std::int64_t frameRate = 60;
constexpr std::int64_t bitRate = 40'000'000;
constexpr int distinctFrames = 8;

// A text page: a side bar, dark words on white, a blue link now and then.
ImageBuffer textPage(int width, int height, int offset) {
  ImageBuffer image = *ImageBuffer::create(PixelFormat::bgra, width, height);
  const ImagePlane p = image.plane(0);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = p.data + std::size_t(y) * p.bytesPerRow;
    const int r = y + offset, line = r / 18, band = r % 18;
    for (int x = 0; x < width; ++x) {
      std::uint8_t b = 255, g = 255, rd = 255;
      if (x < width / 5) {
        b = 240, g = 232, rd = 226;
      } else if (band >= 4 && band <= 13 && (x / 7 + 13 * line) % 11 <= 6 && (31 * x + 17 * line) % 5 != 0) {
        const bool link = line % 7 == 3;
        b = link ? 200 : 30, g = link ? 80 : 30, rd = link ? 20 : 30;
      }
      row[4 * x] = b, row[4 * x + 1] = g, row[4 * x + 2] = rd, row[4 * x + 3] = 255;
    }
  }
  return image;
}

struct Figures {
  double fps = 0;        // frames a second, the pipeline as it runs
  double convertMs = 0;  // a frame, converting BGRA for the encoder
  double encodeMs = 0;   // a frame, encoding
  std::size_t bytes = 0;
  int delay = 0;      // frames submitted before the first packet came out
  double openMs = 0;  // creating and preparing the session
};

// Our session, fed like the screen streamer feeds it: up to two frames in
// the encoder, conversion of the next overlapping encoding of the last.
Figures ours(VideoCodec codec, const std::vector<ImageBuffer>& frames, int count) {
  LibavVideoEncoderFactory factory({nullptr, {codec == VideoCodec::hevc ? "libx265" : "libx264"}});
  const auto opening = Clock::now();
  auto configured =
      VideoEncoding::configuredSession(factory, codec, std::int64_t(frames[0].width()),
                                       std::int64_t(frames[0].height()), frameRate, bitRate, RateControl::lowLatency);
  VideoEncoderSession& session = *configured.session;
  const double openMs = ms(Clock::now() - opening);
  std::mutex lock;
  std::condition_variable done;
  int inFlight = 0;
  std::size_t bytes = 0;
  std::vector<Clock::time_point> returned(static_cast<std::size_t>(count));
  std::vector<Clock::time_point> output(static_cast<std::size_t>(count));
  double convertMs = 0;

  auto run = [&](int maxInFlight, bool timeEncode) {
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
      {
        std::unique_lock guard(lock);
        done.wait(guard, [&] { return inFlight < maxInFlight; });
        ++inFlight;
      }
      const auto before = Clock::now();
      session.encode(frames[std::size_t(i) % frames.size()], {i, std::int32_t(frameRate)}, {i == 0},
                     [&, i](EncoderStatus, std::uint32_t, const EncodedSample* sample) {
                       const auto now = Clock::now();
                       auto packet = sample ? VideoEncoding::packet(*sample, codec, 0, 0, 0) : std::nullopt;
                       std::lock_guard guard(lock);
                       output[std::size_t(i)] = now;
                       if (packet) bytes += packet->data.size();
                       --inFlight;
                       done.notify_all();
                     });
      const auto after = Clock::now();
      returned[std::size_t(i)] = after;
      if (timeEncode) convertMs += ms(after - before);
    }
    session.completeFrames();
    return ms(Clock::now() - start);
  };
  // One frame at a time for the per-frame costs, then the pipeline.
  run(1, true);
  double encodeMs = 0;
  for (int i = 0; i < count; ++i) encodeMs += std::max(0.0, ms(output[std::size_t(i)] - returned[std::size_t(i)]));
  bytes = 0;
  const double total = run(2, false);
  // Every output arrived before the next frame went in (one in flight).
  return {count / (total / 1000), convertMs / count, encodeMs / count, bytes, 0, openMs};
}

// FFmpeg's own way: sws_scale into YUV 4:2:0, then avcodec_send_frame and
// avcodec_receive_packet on the calling thread.
// For libx265, FFmpeg turns the thread count into frame threads, which hold
// frames back; `oneFrameThread` runs it without delay, as our session does.
Figures ffmpeg(VideoCodec codec, const std::vector<ImageBuffer>& frames, int count, bool oneFrameThread) {
  const int w = int(frames[0].width()), h = int(frames[0].height());
  const bool hevc = codec == VideoCodec::hevc;
  const AVCodec* encoder = avcodec_find_encoder_by_name(hevc ? "libx265" : "libx264");
  AVCodecContext* ctx = avcodec_alloc_context3(encoder);
  ctx->width = w;
  ctx->height = h;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx->time_base = {1, int(frameRate)};
  ctx->framerate = {int(frameRate), 1};
  ctx->bit_rate = bitRate;
  ctx->rc_max_rate = bitRate;
  ctx->rc_buffer_size = int(rateControlBufferBits(bitRate, frameRate, true));
  ctx->gop_size = int(frameRate * 600);
  ctx->max_b_frames = 0;
  ctx->thread_count = softwareEncoderThreads;
  ctx->thread_type = FF_THREAD_SLICE;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "preset", "ultrafast", 0);
  av_dict_set(&options, "tune", "zerolatency", 0);
  if (hevc) {
    std::string params = "log-level=warning:pools=" + std::to_string(x265PoolThreads);
    if (oneFrameThread) params += ":frame-threads=1";
    av_dict_set(&options, "x265-params", params.c_str(), 0);
  }
  avcodec_open2(ctx, encoder, &options);
  av_dict_free(&options);
  SwsContext* sws =
      sws_getContext(w, h, AV_PIX_FMT_BGRA, w, h, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = w;
  frame->height = h;
  av_frame_get_buffer(frame, 64);
  AVPacket* packet = av_packet_alloc();
  double convertMs = 0, encodeMs = 0;
  std::size_t bytes = 0;
  int delay = -1;
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    const ImagePlane p = frames[std::size_t(i) % frames.size()].plane(0);
    const auto t0 = Clock::now();
    av_frame_make_writable(frame);
    const std::uint8_t* src[] = {p.data};
    const int stride[] = {int(p.bytesPerRow)};
    sws_scale(sws, src, stride, 0, h, frame->data, frame->linesize);
    const auto t1 = Clock::now();
    frame->pts = i;
    avcodec_send_frame(ctx, frame);
    while (avcodec_receive_packet(ctx, packet) == 0) {
      if (delay < 0) delay = i;
      bytes += std::size_t(packet->size);
      av_packet_unref(packet);
    }
    const auto t2 = Clock::now();
    convertMs += ms(t1 - t0);
    encodeMs += ms(t2 - t1);
  }
  const double total = ms(Clock::now() - start);
  av_packet_free(&packet);
  av_frame_free(&frame);
  sws_freeContext(sws);
  avcodec_free_context(&ctx);
  return {count / (total / 1000), convertMs / count, encodeMs / count, bytes, delay};
}

void print(const char* label, const Figures& f, int count) {
  std::printf("  %-24s: %7.1f fps  convert %6.2f ms  encode %6.2f ms  delay %d frames  %7.1f KB/frame\n", label, f.fps,
              f.convertMs, f.encodeMs, f.delay, f.bytes / 1024.0 / count);
}

void compare(VideoCodec codec, int width, int height, int count) {
  std::vector<ImageBuffer> frames;
  for (int i = 0; i < distinctFrames; ++i) frames.push_back(textPage(width, height, 3 * i));
  const Figures o = ours(codec, frames, count);
  const Figures f = ffmpeg(codec, frames, count, false);
  const bool hevc = codec == VideoCodec::hevc;
  std::printf("%s %dx%d, %d frames, %lld bit/s\n", hevc ? "libx265" : "libx264", width, height, count,
              static_cast<long long>(bitRate));
  print("ours", o, count);
  std::printf("    (session created and prepared in %.1f ms; the encoder opens twice)\n", o.openMs);
  print("ffmpeg", f, count);
  std::printf("  ours / ffmpeg: fps %.2f, convert time %.2f, encode time %.2f\n", o.fps / f.fps,
              o.convertMs / f.convertMs, o.encodeMs / f.encodeMs);
  if (hevc) {
    const Figures z = ffmpeg(codec, frames, count, true);
    print("ffmpeg, one frame thread", z, count);
    std::printf("  ours / ffmpeg with one frame thread: fps %.2f, encode time %.2f\n", o.fps / z.fps,
                o.encodeMs / z.encodeMs);
  }
}

}  // namespace
}  // namespace tarnwick

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(10, std::atoi(argv[1])) : 240;
  av_log_set_level(AV_LOG_ERROR);
  for (auto codec : {tarnwick::VideoCodec::h264, tarnwick::VideoCodec::hevc}) {
    tarnwick::compare(codec, 2420, 1668, count);
    tarnwick::compare(codec, 1920, 1080, count);
  }
}
