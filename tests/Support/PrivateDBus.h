#pragma once
// A private dbus-daemon for one test program. It serves as both the session
// and the system bus of this process (DBUS_SESSION_BUS_ADDRESS and
// DBUS_SYSTEM_BUS_ADDRESS point at it), so backends under test and
// python-dbusmock services meet there and nothing reaches the real buses.
// The bus activates no services: only what a test starts is on it.

#include <memory>
#include <string>
#include <vector>

#include "tests/Support/ChildProcess.h"

namespace tarnwick::testing {

class PrivateDBus {
 public:
  PrivateDBus();
  ~PrivateDBus();

  const std::string& address() const { return address_; }
  // Starts a python-dbusmock service from a template name or a template file,
  // with optional JSON parameters and a call log file, and waits until it
  // owns `busName` on the bus.
  void startMock(const std::string& templateName, const std::string& busName, const std::string& parameters = "",
                 const std::string& logFile = "");
  bool hasOwner(const std::string& busName);

 private:
  std::unique_ptr<TemporaryFolder> folder_;
  ChildProcess daemon_;
  std::vector<ChildProcess> mocks_;
  std::string address_;
};

}  // namespace tarnwick::testing
