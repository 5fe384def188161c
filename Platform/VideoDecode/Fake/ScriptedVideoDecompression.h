#pragma once
// A decompression service for tests: it records what it is asked and answers
// as scripted. Asynchronous frames wait until the test delivers them, which
// stands in for the decoder's thread.

#include <deque>
#include <utility>
#include <vector>

#include "Platform/VideoDecode/VideoDecompression.h"

namespace tarnwick {

class ScriptedVideoDecompression final : public VideoDecompression {
 public:
  // Answers for the calls that follow; change between calls as needed.
  struct Script {
    std::int32_t formatStatus = 0;   // non-zero: makeFormatDescription fails
    std::int32_t sessionStatus = 0;  // non-zero: makeSession fails
    std::int32_t frameStatus = 0;    // non-zero: decodeFrame refuses the frame
    std::int32_t outputStatus = 0;   // status the output handler reports
    bool deliversImage = true;       // with outputStatus 0: whether a picture comes
  };
  Script script;

  int formatDescriptionsMade = 0;
  int sessionsMade = 0;
  int invalidations = 0;
  std::vector<ByteBuffer> framesDecoded;  // every frame a session accepted
  std::vector<PixelFormat> sessionPixelFormats;

  FormatResult makeFormatDescription(VideoCodingFormat format, std::span<const ByteBuffer> parameterSets) override {
    if (script.formatStatus != 0) return {script.formatStatus, std::nullopt};
    ++formatDescriptionsMade;
    return {0, DecoderFormatDescription{format, {parameterSets.begin(), parameterSets.end()}}};
  }

  SessionResult makeSession(const DecoderFormatDescription&, PixelFormat pixelFormat, std::string) override {
    if (script.sessionStatus != 0) return {script.sessionStatus, nullptr};
    ++sessionsMade;
    sessionPixelFormats.push_back(pixelFormat);
    return {0, std::make_shared<Session>(*this, pixelFormat)};
  }

  // Runs the output handlers of asynchronous frames, in order. Returns how many ran.
  std::size_t deliverPending() {
    std::size_t count = 0;
    while (!pending_.empty()) {
      Pending next = std::move(pending_.front());
      pending_.pop_front();
      next.handler(next.output.first, std::move(next.output.second));
      ++count;
    }
    return count;
  }
  std::size_t pendingCount() const { return pending_.size(); }

 private:
  using Output = std::pair<std::int32_t, std::optional<ImageBuffer>>;

  Output output(PixelFormat pixelFormat) const {
    if (script.outputStatus != 0 || !script.deliversImage) return {script.outputStatus, std::nullopt};
    return {0, ImageBuffer::create(pixelFormat, 16, 16)};
  }

  class Session final : public DecompressionSession {
   public:
    Session(ScriptedVideoDecompression& owner, PixelFormat pixelFormat) : owner_(owner), pixelFormat_(pixelFormat) {}
    std::int32_t decodeFrame(const ByteBuffer& frame, DecodeMode mode, OutputHandler handler) override {
      if (invalid_) return -1;
      if (owner_.script.frameStatus != 0) return owner_.script.frameStatus;
      owner_.framesDecoded.push_back(frame);
      Output out = owner_.output(pixelFormat_);
      if (mode == DecodeMode::synchronous) {
        handler(out.first, std::move(out.second));
      } else {
        owner_.pending_.push_back({this, std::move(handler), std::move(out)});
      }
      return 0;
    }
    ~Session() override { owner_.drop(this); }
    void invalidate() override {
      if (!invalid_) ++owner_.invalidations;
      invalid_ = true;
      owner_.drop(this);
    }

   private:
    ScriptedVideoDecompression& owner_;
    PixelFormat pixelFormat_;
    bool invalid_ = false;
  };

  struct Pending {
    const Session* session;
    DecompressionSession::OutputHandler handler;
    Output output;
  };
  // An invalidated session's frames are dropped unanswered, as on the real decoder.
  void drop(const Session* session) {
    std::erase_if(pending_, [session](const Pending& p) { return p.session == session; });
  }

  std::deque<Pending> pending_;
};

}  // namespace tarnwick
