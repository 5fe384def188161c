/*
 * Starts an X server that picks its own display number, reads that number from its standard output
 * and waits until a client can connect. Only then does DISPLAY change, and the destructor puts the
 * old value back. Servers that overlap should therefore end in reverse order of their start.
 */
#include "tests/Support/PrivateXServer.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tarnwick::testing {

std::string PrivateXServer::dummyConfiguration() {
  std::ifstream in(TARNWICK_XORG_DUMMY_CONFIGURATION);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

namespace {
// `logFile` is set for Xorg only; for Xvfb it stays as it was.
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
  // xcb_connect reports failure through an error state on the connection, and even a failed one
  // has to be disconnected.
  const bool ok = c != nullptr && xcb_connection_has_error(c) == 0;
  if (c != nullptr) xcb_disconnect(c);
  return ok;
}
}  // namespace

PrivateXServer::PrivateXServer(Kind kind) : kind_(kind), folder_(std::make_unique<TemporaryFolder>("PrivateXServer")) {
  // Started in the body because logFile_ is declared after server_ and doesn't exist yet while
  // server_ is initialized.
  server_ = ChildProcess(commandLine(kind, folder_->path(), logFile_), true);
  const std::string number = server_.readLine(std::chrono::seconds(20));
  if (number.empty()) throw std::runtime_error("the X server did not start (log: " + logFile_ + ")");
  // A line of "5" becomes ":5".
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
