#pragma once
// A private X server for one test program, on a display number the server
// picks itself (-displayfd), stopped by the destructor. `Kind::dummyOutputs`
// runs Xorg with the dummy video driver: outputs DUMMY0…DUMMY15 that take
// custom modes at any position, with RandR, MIT-SHM, DAMAGE, XFIXES and
// XTEST (DUMMY0 starts connected and primary). `Kind::framebuffer` runs Xvfb
// (one fixed screen, no spare outputs) for tests that need only a root
// window. The constructor points DISPLAY at the server.

#include <memory>
#include <string>

#include "tests/Support/ChildProcess.h"

namespace tarnwick::testing {

class PrivateXServer {
 public:
  enum class Kind { dummyOutputs, framebuffer };

  explicit PrivateXServer(Kind kind = Kind::dummyOutputs);
  ~PrivateXServer();
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  // ":N", as DISPLAY takes it.
  const std::string& display() const { return display_; }
  Kind kind() const { return kind_; }
  // The server's log file (Xorg only; empty for Xvfb).
  const std::string& logFile() const { return logFile_; }

  // The Xorg configuration the dummy server runs with
  // (scripts/embedded/xorg-dummy.conf, which the host's embedded session uses too).
  static std::string dummyConfiguration();

 private:
  Kind kind_;
  std::unique_ptr<TemporaryFolder> folder_;
  ChildProcess server_;
  std::string display_;
  std::string logFile_;
  std::string previousDisplay_;
  bool hadDisplay_ = false;
};

}  // namespace tarnwick::testing
