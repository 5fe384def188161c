/*
 * Drives the audio plug-in through one run at a time and otherwise derives the state from the
 * files on disk and the devices listed. An install copies the bundle on the files queue, returns
 * to the main queue and asks the plug-in host to activate; a removal asks it to deactivate first
 * and deletes the files once that is answered. Both then poll for the devices in settle and end in
 * finish, which logs the outcome and works out the state afresh. mode_ tells the shared later
 * steps which kind of run they serve.
 */
#include "TarnwickHost/Bridging/AudioDriver.h"

#include <cstdio>
#include <memory>

#include "Platform/Crypto/Digest.h"
#include "RemoteCore/Branding.h"
#include "TarnwickHost/Bridging/AudioRouting.h"

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

// Reads the whole file into memory and hashes it. An empty file still gets a digest, that of no
// bytes.
std::optional<Sha256Digest> fileDigest(const fs::path& path) {
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[65536];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  // A folder or an unreadable file gives no digest.
  if (std::ferror(file.get())) return std::nullopt;
  return Sha256::hash(bytes);
}

// Copies `from` into place at `to` through a sibling folder, so a failed copy
// never leaves half a bundle where the plug-in host loads it. Returns an error text.
std::string copyBundle(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::create_directories(to.parent_path(), error);
  if (error) return error.message();
  fs::path staging = to;
  staging += ".installing";
  // Clears what an interrupted copy may have left. The error needs no check here, since the copy
  // below sets it anew.
  fs::remove_all(staging, error);
  fs::copy(from, staging, fs::copy_options::recursive, error);
  // The old bundle goes only after the copy succeeded, and it must go before the rename, which
  // can't replace a folder that has contents.
  if (!error) fs::remove_all(to, error);
  if (!error) fs::rename(staging, to, error);
  if (error) {
    // A separate code keeps the cleanup from overwriting the error that is reported.
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    return error.message();
  }
  return {};
}

}  // namespace

// The delegate of one plug-in host request.
class AudioDriver::Request final : public ExtensionRequestDelegate {
 public:
  explicit Request(std::weak_ptr<AudioDriver*> owner) : owner_(std::move(owner)) {}
  void requestNeedsUserApproval() override {}
  void requestDidFinish(bool) override { answer(std::nullopt); }
  void requestDidFail(ExtensionRequestError code, const std::string& description) override {
    // Stopping a plug-in host that isn't running leaves nothing to stop.
    answer(code == ExtensionRequestError::notFound ? std::nullopt : std::optional(description));
  }

 private:
  void answer(std::optional<std::string> failure) {
    if (const auto owner = owner_.lock()) (*owner)->requestAnswered(std::move(failure));
  }
  // Points to the driver's self_ handle without keeping it alive, so an answer that comes after
  // the driver is gone is dropped.
  std::weak_ptr<AudioDriver*> owner_;
};

AudioDriver::AudioDriver(SerialQueue& main, AudioDevices& devices, ExtensionRequests& plugInHost, Locations locations,
                         LogLine logLine)
    : main_(main),
      devices_(devices),
      plugInHost_(plugInHost),
      locations_(std::move(locations)),
      logLine_(std::move(logLine)),
      files_(std::make_unique<ThreadQueue>("TarnwickHost.audioDriver")) {
  refresh();
}

// Once self_ is released, weak handles held by requests, posted copy results and timers no longer
// lock, so none of them reaches the dead driver.
AudioDriver::~AudioDriver() {
  files_.reset();
  self_.reset();
  settling_.cancel();
}

// The returned token holds the only lasting reference to the callback; dropping it ends the
// notifications.
AudioDriver::ObserverToken AudioDriver::observe(std::function<void()> changed) {
  auto token = std::make_shared<std::function<void()>>(std::move(changed));
  observers_.push_back(token);
  return token;
}

void AudioDriver::setState(State state) {
  if (state_ == state) return;
  state_ = std::move(state);
  // Expired observers are swept here, when the state changes. The loop then walks a copy, so a
  // callback may call observe without invalidating the iteration.
  std::erase_if(observers_, [](const auto& o) { return o.expired(); });
  for (const auto& weak : std::vector(observers_))
    if (auto observer = weak.lock()) (*observer)();
}

bool AudioDriver::devicesPresent() const {
  return AudioRouting::device(devices_, AudioRouting::speakersUID) &&
         AudioRouting::device(devices_, AudioRouting::microphoneUID);
}

// The order decides: a differing plug-in file is reported as outdated even while both devices are
// present. A digest never equals a missing one, so an unreadable installed file beside a readable
// carried one is outdated too.
AudioDriver::State AudioDriver::currentState() const {
  std::error_code error;
  if (!fs::exists(locations_.installed, error)) return State::of(State::Kind::notInstalled);
  if (locations_.bundled && fileDigest(locations_.installed / locations_.executable) !=
                                fileDigest(*locations_.bundled / locations_.executable))
    return State::of(State::Kind::outdated);
  return devicesPresent() ? State::of(State::Kind::active) : State::of(State::Kind::notLoaded);
}

void AudioDriver::refresh() {
  // Midway through a run the files and devices are in between states, so only finish may end it.
  if (state_.kind == State::Kind::installing || state_.kind == State::Kind::removing) return;
  setState(currentState());
}

void AudioDriver::install() {
  std::error_code error;
  if (!locations_.bundled || !fs::exists(*locations_.bundled, error)) {
    setState(
        State::failed("This copy of " + std::string(Branding::hostAppName) + " doesn't include the audio driver."));
    return;
  }
  run(State::Kind::installing);
}

void AudioDriver::remove() { run(State::Kind::removing); }

void AudioDriver::run(State::Kind mode) {
  mode_ = mode;
  setState(State::of(mode));
  // A check left over from an earlier run would otherwise judge the devices by the new mode_.
  settling_.cancel();
  request_ = std::make_shared<Request>(self_);
  if (mode == State::Kind::installing) {
    // Copy first, off the main queue; then (re)start the plug-in host.
    files_->post(
        [anchor = main_.anchor(), weak = std::weak_ptr(self_), from = *locations_.bundled, to = locations_.installed] {
          // This runs on the files queue and works on captured copies of the paths. The driver
          // itself is touched only after the hop back to the main queue, and only if it still
          // exists.
          std::string failure = copyBundle(from, to);
          anchor->post([weak, failure = std::move(failure)] {
            const auto self = weak.lock();
            if (!self) return;
            AudioDriver& driver = **self;
            if (!failure.empty()) return driver.finish(failure);
            driver.plugInHost_.submitActivation(std::string(plugInHostIdentifier), driver.request_);
          });
        });
  } else {
    // The bundle stays on disk until the plug-in host has answered; requestAnswered deletes it.
    plugInHost_.submitDeactivation(std::string(plugInHostIdentifier), request_);
  }
}

void AudioDriver::requestAnswered(std::optional<std::string> failure) {
  if (failure) return finish(failure);
  if (mode_ == State::Kind::removing) {
    std::error_code error;
    // A folder that is already gone is no error here.
    fs::remove_all(locations_.installed, error);
    if (error) return finish(error.message());
  }
  settle(settleChecks);
}

void AudioDriver::settle(int checksLeft) {
  // Installing is done once both devices appear, removing once they are not both there.
  const bool present = devicesPresent();
  // The first check runs at once and the 30th after 29 * 0.5 = 14.5 seconds. Running out of checks
  // is not a failure: finish gets no error and the refresh there reports what is found, for
  // example notLoaded.
  if (checksLeft <= 1 || present == (mode_ == State::Kind::installing)) return finish(std::nullopt);
  settling_ = main_.postAfter(seconds(settleInterval), [weak = std::weak_ptr(self_), checksLeft] {
    if (const auto self = weak.lock()) (*self)->settle(checksLeft - 1);
  });
}

void AudioDriver::finish(std::optional<std::string> failure) {
  const bool installing = mode_ == State::Kind::installing;
  logLine_(std::string("Audio driver ") + (installing ? "install" : "removal") + ": " +
           (failure ? "failed: " + *failure : "done"));
  mode_ = State::Kind::notInstalled;
  // Leaves the installing or removing state, without which refresh would return early.
  setState(State::of(State::Kind::notInstalled));
  refresh();
  // Set last, so that the failure replaces the state refresh just found.
  if (failure && !failure->empty()) setState(State::failed(*failure));
}

std::optional<std::string> AudioDriver::setupHint() const {
  const std::string host(Branding::hostAppName);
  switch (state_.kind) {
    case State::Kind::notInstalled: return "On the Mac, install the audio driver from the " + host + " menu bar icon.";
    case State::Kind::outdated: return "On the Mac, update the audio driver from the " + host + " menu bar icon.";
    case State::Kind::notLoaded:
      return "The Mac's sound hasn't loaded the audio driver. Choose Try Again in " + host +
             " › Settings, or restart the Mac.";
    case State::Kind::failed: return "The Mac couldn't install the audio driver: " + state_.reason;
    default: return std::nullopt;
  }
}

}  // namespace tarnwick
