/*
 * Stands in for a real encoder: creation answers, property refusals and frame results come from
 * values a test sets, and what the session is asked to do lands in a shared record. The factory
 * copies its settings into a new record and keeps one reference while the session holds another,
 * so the record stays readable after the session is gone. The record's mutex is not recursive, so
 * output handlers run only after it is released and may call back into the session.
 */
#include "Platform/Video/Fake/ScriptedVideoEncoder.h"

#include <algorithm>

namespace tarnwick {

ScriptedVideoEncoderSession::ScriptedVideoEncoderSession(std::shared_ptr<ScriptedEncoderRecord> record,
                                                         bool answerAtOnce)
    : record_(std::move(record)), answerAtOnce_(answerAtOnce) {}

EncoderStatus ScriptedVideoEncoderSession::setProperty(EncoderProperty key, EncoderPropertyValue value) {
  std::lock_guard guard(record_->lock);
  // Logged before the refusal check, so propertyLog holds refused attempts too, while properties
  // holds only the last accepted value of a key.
  record_->propertyLog.emplace_back(key, value);
  const auto& refused = record_->refusedProperties;
  if (std::find(refused.begin(), refused.end(), key) != refused.end()) return encoderPropertyNotSupported;
  record_->properties[key] = value;
  return encoderOK;
}

EncoderStatus ScriptedVideoEncoderSession::prepareToEncodeFrames() {
  std::lock_guard guard(record_->lock);
  ++record_->prepareCalls;
  return encoderOK;
}

EncoderStatus ScriptedVideoEncoderSession::encode(const ImageBuffer& frame, MediaTime presentationTime,
                                                  EncodeFrameOptions options, OutputHandler output) {
  EncoderCodec codec;
  {
    std::lock_guard guard(record_->lock);
    if (record_->invalidated) return encoderInvalidSession;
    // A frame refused through encodeStatus is still recorded here; one sent after invalidate() is
    // not.
    record_->submissions.push_back(
        {frame.width(), frame.height(), frame.format(), presentationTime, options.forceKeyFrame});
    if (record_->encodeStatus != encoderOK) return record_->encodeStatus;
    codec = record_->specification.codec;
    if (!answerAtOnce_) {
      record_->heldOutputs.push_back(std::move(output));
      return encoderOK;
    }
  }
  // The first frame answered at once is a keyframe even when not forced, as keyFrameDue_ starts
  // true; held frames leave the flag alone.
  const bool keyframe = keyFrameDue_ || options.forceKeyFrame;
  keyFrameDue_ = false;
  const EncodedSample sample = scriptedSample(codec, keyframe, presentationTime);
  output(encoderOK, 0, &sample);
  return encoderOK;
}

EncoderStatus ScriptedVideoEncoderSession::completeFrames() {
  std::lock_guard guard(record_->lock);
  ++record_->completeCalls;
  return encoderOK;
}

void ScriptedVideoEncoderSession::invalidate() {
  std::lock_guard guard(record_->lock);
  record_->invalidated = true;
  // Held handlers are dropped without being called, so a later deliverHeldOutput() returns false.
  record_->heldOutputs.clear();
}

VideoEncoderCreation ScriptedVideoEncoderFactory::createSession(const VideoEncoderSpecification& specification) {
  // Recorded before the script runs, so attempts also counts failures, whereas sessions gains an
  // entry only on success.
  attempts.push_back(specification);
  const EncoderStatus status = script(specification);
  if (status != encoderOK) return {status, nullptr};
  auto record = std::make_shared<ScriptedEncoderRecord>();
  record->specification = specification;
  record->refusedProperties = refusedProperties;
  record->encodeStatus = encodeStatus;
  sessions.push_back(record);
  return {encoderOK, std::make_unique<ScriptedVideoEncoderSession>(record, answerAtOnce)};
}

bool deliverHeldOutput(ScriptedEncoderRecord& record, EncoderStatus status, std::uint32_t flags,
                       const EncodedSample* sample) {
  VideoEncoderSession::OutputHandler output;
  {
    std::lock_guard guard(record.lock);
    if (record.heldOutputs.empty()) return false;
    // Taken out under the lock but called after it, so the handler may submit another frame; the
    // oldest goes first.
    output = std::move(record.heldOutputs.front());
    record.heldOutputs.pop_front();
  }
  output(status, flags, sample);
  return true;
}

EncodedSample scriptedSample(EncoderCodec codec, bool keyframe, MediaTime presentationTime) {
  const bool hevc = codec == EncoderCodec::hevc;
  std::vector<ByteBuffer> sets;
  if (hevc) sets.push_back(ByteBuffer::copy(std::vector<std::uint8_t>{0x40, 0x01, 0x0C}));
  sets.push_back(
      ByteBuffer::copy(hevc ? std::vector<std::uint8_t>{0x42, 0x01, 0x01} : std::vector<std::uint8_t>{0x67, 0x64}));
  sets.push_back(
      ByteBuffer::copy(hevc ? std::vector<std::uint8_t>{0x44, 0x01} : std::vector<std::uint8_t>{0x68, 0xEE}));
  EncodedSample sample;
  // The low five bits of the H.264 byte give the type: 0x65 gives 5 (IDR), 0x41 gives 1. HEVC
  // keeps it one bit up: 0x28 gives 20, 0x02 gives 1.
  const std::uint8_t unit = hevc ? (keyframe ? 0x28 : 0x02) : (keyframe ? 0x65 : 0x41);
  // The four-byte big-endian length 2 covers the header byte and the 0x80 after it.
  sample.dataBuffer = std::make_shared<SegmentedBlockBuffer>(
      std::vector<ByteBuffer>{ByteBuffer::copy(std::vector<std::uint8_t>{0, 0, 0, 2, unit, 0x80})});
  sample.formatDescription = std::make_shared<VideoFormatDescription>(codec, 16, 16, std::move(sets));
  SampleAttachments attachments;
  if (!keyframe) attachments[sampleAttachmentNotSyncKey] = true;
  sample.attachments = std::vector<SampleAttachments>{attachments};
  sample.presentationTime = presentationTime;
  return sample;
}

}  // namespace tarnwick
