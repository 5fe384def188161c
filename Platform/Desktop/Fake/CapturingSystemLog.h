#pragma once
// The system log's capture for tests is Base's capturing sink.

#include "Base/Testing/CapturingLogSink.h"

namespace tarnwick {

using CapturingSystemLog = CapturingLogSink;

}  // namespace tarnwick
