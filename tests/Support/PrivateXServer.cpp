#include "tests/Support/PrivateXServer.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace tarnwick::testing {

std::string PrivateXServer::dummyConfiguration() {
  // No input devices, no VT switching; room for 16 outputs of up to 8192×4096
  // in all, and sync ranges wide enough for 2420×1668 at 120 Hz.
  return R"(Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoAddGPU" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 512000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 8192 4096
  EndSubSection
EndSection
)";
}

namespace {
std::vector<std::string> commandLine(PrivateXServer::Kind kind, const std::string& folder, std::string& logFile) {
  if (kind == PrivateXServer::Kind::framebuffer)
    return {"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen", "0", "2560x1600x24"};
  const std::string config = folder + "/xorg.conf";
  std::ofstream(config) << PrivateXServer::dummyConfiguration();
  logFile = folder + "/Xorg.log";
  return {"Xorg", "-config", config, "-logfile", logFile, "-noreset", "-nolisten", "tcp", "-displayfd", "1"};
}

bool answers(const std::string& display) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  const bool ok = c != nullptr && xcb_connection_has_error(c) == 0;
  if (c != nullptr) xcb_disconnect(c);
  return ok;
}
}  // namespace

PrivateXServer::PrivateXServer(Kind kind) : kind_(kind), folder_(std::make_unique<TemporaryFolder>("PrivateXServer")) {
  server_ = ChildProcess(commandLine(kind, folder_->path(), logFile_), true);
  const std::string number = server_.readLine(std::chrono::seconds(20));
  if (number.empty()) throw std::runtime_error("the X server did not start (log: " + logFile_ + ")");
  display_ = ":" + number;
  if (!waitUntil([&] { return answers(display_); }, std::chrono::seconds(10)))
    throw std::runtime_error("the X server on " + display_ + " does not answer");
  if (const char* previous = std::getenv("DISPLAY")) {
    hadDisplay_ = true;
    previousDisplay_ = previous;
  }
  ::setenv("DISPLAY", display_.c_str(), 1);
}

PrivateXServer::~PrivateXServer() {
  server_.stop();
  if (hadDisplay_)
    ::setenv("DISPLAY", previousDisplay_.c_str(), 1);
  else
    ::unsetenv("DISPLAY");
}

}  // namespace tarnwick::testing
