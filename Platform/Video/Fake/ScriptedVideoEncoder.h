#pragma once
// A scripted encoder for tests. The factory answers each creation attempt
// with the status its script gives (success makes a session) and records the
// attempts. Each session records its properties and submitted frames; it
// either answers every frame at once on the caller's thread with a made-up
// sample, or holds the handlers until the test delivers them.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Video/VideoEncoderFactory.h"

namespace tarnwick {

struct ScriptedEncoderRecord {
  struct Submission {
    std::size_t width = 0;
    std::size_t height = 0;
    PixelFormat format = PixelFormat::bgra;
    MediaTime presentationTime;
    bool forceKeyFrame = false;
  };

  std::mutex lock;  // guards everything below
  VideoEncoderSpecification specification;
  std::map<EncoderProperty, EncoderPropertyValue> properties;
  std::vector<std::pair<EncoderProperty, EncoderPropertyValue>> propertyLog;
  int prepareCalls = 0;
  int completeCalls = 0;
  bool invalidated = false;
  std::vector<Submission> submissions;
  std::deque<VideoEncoderSession::OutputHandler> heldOutputs;
  // Properties the session refuses (encoderPropertyNotSupported), and what
  // encode() returns (non-zero: the frame is refused).
  std::vector<EncoderProperty> refusedProperties;
  EncoderStatus encodeStatus = encoderOK;
};

class ScriptedVideoEncoderSession final : public VideoEncoderSession {
 public:
  explicit ScriptedVideoEncoderSession(std::shared_ptr<ScriptedEncoderRecord> record, bool answerAtOnce);
  ~ScriptedVideoEncoderSession() override { invalidate(); }

  EncoderStatus setProperty(EncoderProperty key, EncoderPropertyValue value) override;
  EncoderStatus prepareToEncodeFrames() override;
  EncoderStatus encode(const ImageBuffer& frame, MediaTime presentationTime, EncodeFrameOptions options,
                       OutputHandler output) override;
  EncoderStatus completeFrames() override;
  void invalidate() override;
  std::string encoderName() const override { return "scripted"; }
  bool isHardwareAccelerated() const override { return true; }

 private:
  std::shared_ptr<ScriptedEncoderRecord> record_;
  bool answerAtOnce_;
  bool keyFrameDue_ = true;
};

class ScriptedVideoEncoderFactory final : public VideoEncoderFactory {
 public:
  // Called for each attempt; encoderOK makes a session.
  std::function<EncoderStatus(const VideoEncoderSpecification&)> script = [](const auto&) { return encoderOK; };
  // Sessions answer each frame at once (true) or hold the handlers.
  bool answerAtOnce = true;
  // Given to each new session's record.
  std::vector<EncoderProperty> refusedProperties;
  EncoderStatus encodeStatus = encoderOK;

  VideoEncoderCreation createSession(const VideoEncoderSpecification& specification) override;

  std::vector<VideoEncoderSpecification> attempts;
  std::vector<std::shared_ptr<ScriptedEncoderRecord>> sessions;
};

// Delivers the oldest held output of a session with the given result.
bool deliverHeldOutput(ScriptedEncoderRecord& record, EncoderStatus status, std::uint32_t flags,
                       const EncodedSample* sample);

// A made-up encoded sample: one length-prefixed unit, the codec's parameter
// sets (VPS, SPS, PPS or SPS, PPS), a not-sync attachment unless it is a
// keyframe.
EncodedSample scriptedSample(EncoderCodec codec, bool keyframe, MediaTime presentationTime);

}  // namespace tarnwick
