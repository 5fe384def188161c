#pragma once
// What the session's channel queue takes of the video, decided in one place.
// A captured picture is encoded only while the queue holds less than
// AdaptiveBitrate's budget for the current rate (0.15 s of video, at least
// 256 KiB): skipping a picture loses nothing, the next one supersedes it. An
// encoded packet is dropped only when the queue holds 3 MiB or more, which
// the budget keeps the queue far below (1.1 MB at 60 Mbit/s plus the two
// frames in the encoder); a drop there forces a keyframe.

#include <cstdint>

#include "RemoteCore/AdaptiveBitrate.h"

namespace tarnwick::VideoQueueBudget {

inline constexpr std::int64_t packetLimit = 3'145'728;

// Whether a captured picture is encoded now.
inline bool admitsPicture(std::int64_t queuedBytes, std::int64_t bitRate) {
  return queuedBytes < AdaptiveBitrate::queueBudget(bitRate);
}

// Whether an encoded packet is queued; false counts as a network drop.
inline bool admitsPacket(std::int64_t queuedBytes) { return queuedBytes < packetLimit; }

}  // namespace tarnwick::VideoQueueBudget
