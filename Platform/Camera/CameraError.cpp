/*
 * Turns a camera failure into an English sentence, adding detail in two cases: as the identifier
 * for duplicateObject and as the system's text for system.
 */
#include "Platform/Camera/CameraError.h"

namespace tarnwick {

std::string CameraError::description() const {
  switch (code) {
    case Code::duplicateObject: return "An object with the identifier " + detail + " already exists.";
    case Code::noSuchObject: return "The camera object isn't there.";
    case Code::notAuthorized: return "This program may not use the camera stream.";
    case Code::refused: return "The camera stream didn't start or stop.";
    case Code::unavailable: return "The camera service isn't available.";
    case Code::protocolViolation: return "The camera service received a malformed message.";
    case Code::system: return "The camera service failed: " + detail;
  }
  // Reached only when code holds a value outside the enumerators.
  return "The camera service failed.";
}

}  // namespace tarnwick
