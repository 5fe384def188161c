#pragma once
// The driver's table of operations: a reserved entry and the 22 operations
// in slot order, each forwarding to the TarnwickAudioDriver behind the
// driver reference.

#include "Platform/Audio/AudioServerPlugIn.h"

namespace tarnwick::audio {

extern AudioServerPlugInDriverInterface driverInterface;

}  // namespace tarnwick::audio
