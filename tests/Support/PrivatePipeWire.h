#pragma once
// A private PipeWire server with the WirePlumber session manager for one
// test program, on a runtime folder of its own (XDG_RUNTIME_DIR points at it,
// so the test's own PipeWire clients and the programs it starts meet there)
// and a private session bus. Nothing reaches the user's real session.
//
// The folder and the bus exist from construction; the servers can be started
// later, to test a program that comes up before them, and stopped and
// started again.

#include <memory>
#include <string>

#include "tests/Support/ChildProcess.h"
#include "tests/Support/PrivateDBus.h"

namespace tarnwick::testing {

class PrivatePipeWire {
 public:
  enum class Start { now, later };
  explicit PrivatePipeWire(Start when = Start::now);
  ~PrivatePipeWire();

  const std::string& runtimeFolder() const { return folder_->path(); }
  PrivateDBus& bus() { return *bus_; }
  // Starts pipewire, then wireplumber, and waits until the session manager
  // serves the server. Throws std::runtime_error when either doesn't come up.
  void start();
  void stop();

 private:
  std::unique_ptr<TemporaryFolder> folder_;
  std::unique_ptr<PrivateDBus> bus_;
  ChildProcess server_;
  ChildProcess sessionManager_;
};

// Every PipeWire object of the server as `pw-dump` reports it (a JSON array, as
// text); empty when the server can't be reached.
std::string dumpPipeWire();

}  // namespace tarnwick::testing
