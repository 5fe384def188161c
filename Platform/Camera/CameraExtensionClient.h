#pragma once
// A program connected to a camera service, identified by the credentials
// its connection carries (not by anything the program says about itself).

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace tarnwick {

struct CameraExtensionClient {
  std::uint64_t clientID = 0;  // unique for the life of the service
  pid_t pid = 0;
  uid_t uid = 0;
  // The program's executable as the system knows it; empty when it couldn't be read.
  std::string executablePath;
};

}  // namespace tarnwick
