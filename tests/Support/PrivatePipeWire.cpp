#include "tests/Support/PrivatePipeWire.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace tarnwick::testing {

namespace {

using namespace std::chrono_literals;

// The session manager is at work once its second connection, through which
// it exports the objects it makes, is there.
bool sessionManagerReady() {
  const auto objects = nlohmann::json::parse(dumpPipeWire(), nullptr, false);
  if (!objects.is_array()) return false;
  for (const auto& object : objects)
    if (object.value("type", std::string()) == "PipeWire:Interface:Client" &&
        object.value("/info/props/application.name"_json_pointer, std::string()) == "WirePlumber [export]")
      return true;
  return false;
}

}  // namespace

PrivatePipeWire::PrivatePipeWire(Start when)
    : folder_(std::make_unique<TemporaryFolder>("PrivatePipeWire")), bus_(std::make_unique<PrivateDBus>()) {
  std::filesystem::create_directories(folder_->path() + "/state");
  ::setenv("XDG_RUNTIME_DIR", folder_->path().c_str(), 1);
  // Nothing may steer the clients started here to another server.
  ::unsetenv("PIPEWIRE_RUNTIME_DIR");
  ::unsetenv("PIPEWIRE_REMOTE");
  if (when == Start::now) start();
}

PrivatePipeWire::~PrivatePipeWire() { stop(); }

void PrivatePipeWire::start() {
  server_ = ChildProcess({"pipewire"});
  const std::string socket = folder_->path() + "/pipewire-0";
  if (!waitUntil([&] { return std::filesystem::exists(socket); }, 10s))
    throw std::runtime_error("pipewire did not start");
  // WirePlumber keeps its remembered defaults under XDG_STATE_HOME: a private one.
  sessionManager_ = ChildProcess({"env", "XDG_STATE_HOME=" + folder_->path() + "/state", "wireplumber"});
  if (!waitUntil(sessionManagerReady, 10s)) throw std::runtime_error("wireplumber did not start");
}

void PrivatePipeWire::stop() {
  sessionManager_.stop();
  server_.stop();
  std::error_code ignored;
  std::filesystem::remove(folder_->path() + "/pipewire-0", ignored);
  std::filesystem::remove(folder_->path() + "/pipewire-0.lock", ignored);
}

std::string dumpPipeWire() {
  std::string text;
  FILE* pipe = ::popen("pw-dump 2>/dev/null", "r");
  if (!pipe) return text;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) text.append(chunk, n);
  ::pclose(pipe);
  return text;
}

}  // namespace tarnwick::testing
