/*
 * Holds the client's H.264 decoder and the benchmark's small helpers: readings from /proc,
 * percentiles, the FFmpeg command line and a table row. The decoder keeps its parser and codec
 * context between calls, so a stream can be fed in pieces of any length as long as they come in
 * order. The other functions keep no state.
 */
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "bench/ScreenPipeline/ScreenPipeline.h"

namespace tarnwick::bench {

ClientDecoder::ClientDecoder() {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  context_ = avcodec_alloc_context3(codec);
  context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
  // Slice threads split one picture among them; frame threads would hold back pictures and add
  // delay.
  context_->thread_type = FF_THREAD_SLICE;
  context_->thread_count = encoderThreads;
  avcodec_open2(context_, codec, nullptr);
  parser_ = av_parser_init(AV_CODEC_ID_H264);
  packet_ = av_packet_alloc();
  frame_ = av_frame_alloc();
}

ClientDecoder::~ClientDecoder() {
  av_frame_free(&frame_);
  av_packet_free(&packet_);
  av_parser_close(parser_);
  avcodec_free_context(&context_);
}

// The bytes need not end at a picture's boundary. The parser keeps an unfinished picture for the
// next call, so the count can include a picture begun in an earlier one.
int ClientDecoder::decode(const std::uint8_t* data, std::size_t size) {
  int pictures = 0;
  auto drain = [&] {
    // One packet may release no picture or several, so frames are taken until the decoder has none
    // ready; they are counted and dropped.
    while (avcodec_receive_frame(context_, frame_) == 0) {
      ++pictures;
      av_frame_unref(frame_);
    }
  };
  while (size > 0) {
    const int used = av_parser_parse2(parser_, context_, &packet_->data, &packet_->size, data, int(size),
                                      AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (used < 0) break;
    data += used;
    size -= std::size_t(used);
    // An empty packet means the parser took the bytes but has no complete picture yet.
    if (packet_->size > 0 && avcodec_send_packet(context_, packet_) == 0) drain();
  }
  return pictures;
}

double cpuSeconds(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), {});
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  // Skipping the parenthesis and the space puts field 3 first, which is why the count starts at 3.
  // At 100 ticks a second, 150 user and 50 system ticks give 2.0.
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);
    if (i == 15) break;
  }
  return ticks / double(sysconf(_SC_CLK_TCK));
}

double peakMegabytes(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/status");
  // rfind with position 0 tests only the start of the line. 512000 kB becomes 500.
  for (std::string line; std::getline(file, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// Takes a copy, so sorting leaves the caller's order alone. With 10 values, p = 50 picks index 5,
// the sixth smallest; p = 100 would give index 10 and is held to 9.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t index = std::min(values.size() - 1, std::size_t(p / 100.0 * double(values.size())));
  return values[index];
}

// The order of the pieces matters, as ffmpeg applies options to the next input or output named:
// inputOptions must precede -i, and the encoder's options must follow it. The buffer comes to
// 60,000,000 * 4 / 120 = 2,000,000 bits.
std::string ffmpegGrabCommand(const Region& region, int grabRate, const std::string& inputOptions,
                              const std::string& outputOptions) {
  const std::string rate = std::to_string(bitRate);
  return "ffmpeg -hide_banner " + inputOptions + " -f x11grab -draw_mouse 0 -framerate " + std::to_string(grabRate) +
         " -video_size " + std::to_string(region.width) + "x" + std::to_string(region.height) + " -i " +
         region.display + "+" + std::to_string(region.x) + "," + std::to_string(region.y) + " -r " +
         std::to_string(frameRate) +
         " -fps_mode passthrough -pix_fmt yuv420p -c:v libx264 -preset ultrafast -tune zerolatency -threads " +
         std::to_string(encoderThreads) + " -b:v " + rate + " -maxrate " + rate + " -bufsize " +
         std::to_string(bitRate * 4 / frameRate) + " -g 72000 " + outputOptions;
}

void printSideBySide(const char* name, double ours, double theirs, const char* unit) {
  // A peer figure of zero or less counts as absent: no ratio is formed.
  if (theirs > 0)
    std::printf("%-34s %10.2f %10.2f %8.2f  %s\n", name, ours, theirs, ours / theirs, unit);
  else
    std::printf("%-34s %10.2f %10s %8s  %s\n", name, ours, "n/a", "", unit);
}

}  // namespace tarnwick::bench
