/*
 * Draws moving test pictures, encodes them through libavcodec and measures how far a decoded
 * picture strays from its source. encode() copies a TestPicture into one reused AVFrame, sends it,
 * takes back one packet and cuts that into parameter sets and length-prefixed units. Later frames
 * build on earlier ones, so packets have to be decoded in the order they were encoded.
 */
#include "HostClient/Testing/TestVideoEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace tarnwick::testing {

// Depends on nothing but its arguments, so a test can draw an earlier picture again. At width 96
// the luma ramp climbs from 16 to 235 across the row; at frame 1 column 0 gains 17 * 219 / 95 = 39
// and starts at 55.
TestPicture TestPicture::pattern(int width, int height, int frameNumber) {
  TestPicture p{width, height, {}, {}, {}};
  p.y.resize(static_cast<std::size_t>(width * height));
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  p.u.resize(static_cast<std::size_t>(cw * ch));
  p.v.resize(p.u.size());
  const int square = std::max(8, width / 6);
  const int sx = (frameNumber * 23) % std::max(1, width - square);
  const int sy = (frameNumber * 13) % std::max(1, height - square);
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      int value = 16 + ((col + frameNumber * 17) * 219 / std::max(1, width - 1)) % 220;
      // The square inverts the ramp at half contrast: 16 becomes 235 and 235 becomes 126, still
      // within video range.
      if (col >= sx && col < sx + square && row >= sy && row < sy + square) value = 235 - (value - 16) / 2;
      p.y[static_cast<std::size_t>(row * width + col)] = static_cast<std::uint8_t>(value);
    }
  }
  for (int row = 0; row < ch; ++row) {
    for (int col = 0; col < cw; ++col) {
      // Mild colour, inside the RGB gamut, so BGRA output keeps the luma.
      p.u[static_cast<std::size_t>(row * cw + col)] = static_cast<std::uint8_t>(112 + (row * 32) / std::max(1, ch));
      p.v[static_cast<std::size_t>(row * cw + col)] =
          static_cast<std::uint8_t>(144 - ((col + frameNumber) * 32 / std::max(1, cw)) % 32);
    }
  }
  return p;
}

double TestPicture::lumaDifference(const ImageBuffer& image) const {
  // A wrong size gives the largest 8-bit difference, so it also fails a check for a small one.
  if (static_cast<int>(image.width()) != width || static_cast<int>(image.height()) != height) return 255;
  const ImagePlane plane = image.plane(0);
  double sum = 0;
  for (int row = 0; row < height; ++row) {
    const std::uint8_t* line = plane.data + static_cast<std::size_t>(row) * plane.bytesPerRow;
    for (int col = 0; col < width; ++col) {
      double luma;
      if (image.format() == PixelFormat::nv12VideoRange) {
        luma = line[col];
      } else {
        // Full-range RGB is scaled back to video range: white gives 16 + 219 = 235.
        const std::uint8_t* px = line + col * 4;  // B, G, R, A
        luma = 16 + (0.2126 * px[2] + 0.7152 * px[1] + 0.0722 * px[0]) * 219.0 / 255.0;
      }
      sum += std::abs(luma - y[static_cast<std::size_t>(row * width + col)]);
    }
  }
  return sum / (static_cast<double>(width) * height);
}

struct TestVideoEncoder::State {
  AVCodecContext* context = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  std::int64_t pts = 0;
  // These calls accept null pointers, so a constructor that throws halfway still releases what it
  // had made.
  ~State() {
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
  }
};

TestVideoEncoder::TestVideoEncoder(VideoCodec codec, int width, int height)
    : state_(std::make_unique<State>()), codec_(codec) {
  const AVCodec* encoder = avcodec_find_encoder_by_name(codec == VideoCodec::h264 ? "libx264" : "libx265");
  if (!encoder) throw std::runtime_error("encoder missing");
  AVCodecContext* c = state_->context = avcodec_alloc_context3(encoder);
  c->width = width;
  c->height = height;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->time_base = {1, 60};
  c->framerate = {60, 1};
  c->gop_size = 1000;  // keyframes only when asked for
  c->max_b_frames = 0;
  c->thread_count = 1;
  c->colorspace = AVCOL_SPC_BT709;
  c->color_range = AVCOL_RANGE_MPEG;
  av_opt_set(c->priv_data, "preset", "ultrafast", 0);
  // Without this the encoder may hold pictures back, and encode() would throw for want of a
  // packet.
  av_opt_set(c->priv_data, "tune", "zerolatency", 0);
  av_opt_set(c->priv_data, "forced-idr", "1", 0);
  if (codec == VideoCodec::h264) {
    av_opt_set(c->priv_data, "crf", "8", 0);
  } else {
    av_opt_set(c->priv_data, "crf", "8", 0);
    // Repeated headers put the parameter sets in front of each keyframe, where encode() collects
    // them.
    av_opt_set(c->priv_data, "x265-params", "log-level=error:repeat-headers=1", 0);
  }
  if (avcodec_open2(c, encoder, nullptr) < 0) throw std::runtime_error("encoder did not open");
  state_->frame = av_frame_alloc();
  state_->frame->format = AV_PIX_FMT_YUV420P;
  state_->frame->width = width;
  state_->frame->height = height;
  if (av_frame_get_buffer(state_->frame, 0) < 0) throw std::runtime_error("no frame");
  state_->packet = av_packet_alloc();
}

TestVideoEncoder::~TestVideoEncoder() = default;

VideoPacket TestVideoEncoder::encode(const TestPicture& picture, bool forceKeyframe) {
  AVFrame* f = state_->frame;
  // The encoder may still hold a reference to the last picture's buffers, so the frame gets its
  // own before they are overwritten.
  if (av_frame_make_writable(f) < 0) throw std::runtime_error("frame busy");
  const int cw = (picture.width + 1) / 2, ch = (picture.height + 1) / 2;
  // The picture must have the size given to the constructor. Rows are copied singly because
  // linesize may exceed the row's width.
  for (int row = 0; row < picture.height; ++row) {
    std::copy_n(&picture.y[static_cast<std::size_t>(row * picture.width)], picture.width,
                f->data[0] + row * f->linesize[0]);
  }
  for (int row = 0; row < ch; ++row) {
    std::copy_n(&picture.u[static_cast<std::size_t>(row * cw)], cw, f->data[1] + row * f->linesize[1]);
    std::copy_n(&picture.v[static_cast<std::size_t>(row * cw)], cw, f->data[2] + row * f->linesize[2]);
  }
  f->pts = state_->pts++;
  f->pict_type = forceKeyframe ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  if (avcodec_send_frame(state_->context, f) < 0) throw std::runtime_error("encode failed");
  if (avcodec_receive_packet(state_->context, state_->packet) < 0) throw std::runtime_error("no packet");

  VideoPacket out;
  out.codec = codec_;
  out.isKeyframe = (state_->packet->flags & AV_PKT_FLAG_KEY) != 0;
  out.width = picture.width;
  out.height = picture.height;
  std::vector<std::uint8_t> data;
  const std::uint8_t* p = state_->packet->data;
  const std::size_t n = static_cast<std::size_t>(state_->packet->size);
  // Splits the Annex B output at its start codes.
  std::vector<std::pair<std::size_t, std::size_t>> units;
  // start stays npos until the first start code. In 00 00 00 01 67 AA 00 00 00 01 68 codes are
  // found at 1 and 7, giving units [4, 6) and [10, 11).
  std::size_t i = 0, start = std::string::npos;
  while (i + 3 <= n) {
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
      if (start != std::string::npos) {
        // A unit never ends in a zero byte, so zeros here belong to a 4-byte start code or
        // padding.
        std::size_t end = i;
        while (end > start && p[end - 1] == 0) --end;
        units.emplace_back(start, end);
      }
      i += 3;
      start = i;
    } else {
      ++i;
    }
  }
  if (start != std::string::npos) units.emplace_back(start, n);
  for (auto [from, to] : units) {
    const std::size_t length = to - from;
    // The type sits in the unit's first byte: 0x67 gives 7 for H.264, 0x40 gives 32 for HEVC.
    const int type = codec_ == VideoCodec::h264 ? (p[from] & 0x1F) : ((p[from] >> 1) & 0x3F);
    const bool parameterSet = codec_ == VideoCodec::h264 ? (type == 7 || type == 8) : (type >= 32 && type <= 34);
    if (parameterSet) {
      out.parameterSets.push_back(ByteBuffer::copy({p + from, length}));
    } else {
      // Big-endian: a length of 300 becomes 00 00 01 2C. Units other than parameter sets, SEI
      // included, end up here.
      for (int shift = 24; shift >= 0; shift -= 8) data.push_back(static_cast<std::uint8_t>(length >> shift));
      data.insert(data.end(), p + from, p + to);
    }
  }
  out.data = ByteBuffer(std::move(data));
  av_packet_unref(state_->packet);
  return out;
}

}  // namespace tarnwick::testing
