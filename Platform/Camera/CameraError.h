#pragma once
// Failures of the camera runtime, as both its service and its clients see them.

#include <string>

namespace tarnwick {

struct CameraError {
  enum class Code {
    duplicateObject,    // a device or stream with that identifier was already added
    noSuchObject,       // the device or stream is not (or no longer) there
    notAuthorized,      // the stream refused this program
    refused,            // the stream's source did not start or stop
    unavailable,        // the camera service cannot be reached
    protocolViolation,  // the peer sent something malformed
    system,             // a system call failed; `detail` holds its text
  };
  Code code = Code::system;
  std::string detail;

  std::string description() const;
  friend bool operator==(const CameraError&, const CameraError&) = default;
};

}  // namespace tarnwick
