/*
 * Keeps the program up to date from a signed feed, moving between the main queue, which holds all
 * state, and a work queue for network and disk. A check fetches and verifies the record on the
 * work queue and posts the result back to finished(), which ends the session, keeps an offer or
 * starts download(). The download reports to finished() again, now as a staged update that waits
 * for the installation function or for quit. Jobs hold copies and a weak self_, so a result that
 * arrives after destruction is dropped.
 */
#include "Platform/Update/Linux/FeedSoftwareUpdater.h"

#include "Base/Base64.h"
#include "Base/Error.h"
#include "Platform/Update/Linux/HttpFetch.h"
#include "Platform/Update/UpdateError.h"

namespace tarnwick {

namespace {
constexpr const char* checksKey = "automaticUpdateChecks";
constexpr const char* downloadsKey = "automaticUpdateDownloads";
constexpr const char* feedKey = "updateFeedURL";
constexpr const char* keyKey = "updatePublicKey";

// An update error keeps its own sentence; another exception is wrapped as installFailed with its
// what() text, so the delegate gets a description either way.
std::string describe(const std::exception& e) {
  if (auto* update = dynamic_cast<const Failure<UpdateError>*>(&e)) return update->value().description();
  return UpdateError::make(UpdateError::Kind::installFailed, e.what()).description();
}
}  // namespace

FeedSoftwareUpdater::FeedSoftwareUpdater(SerialQueue& main, SettingsStore& settings, SoftwareUpdaterDelegate& delegate,
                                         Configuration configuration, LogLine logLine, std::function<void()> relaunch)
    : main_(main),
      settings_(settings),
      delegate_(delegate),
      configuration_(std::move(configuration)),
      logLine_(std::move(logLine)),
      relaunch_(std::move(relaunch)),
      installer_(std::make_shared<UpdateInstaller>(configuration_.installFolder, configuration_.executableName)),
      work_(std::make_unique<ThreadQueue>("TarnwickHost.updates")) {}

// The stop flag goes up first, so that running work ends early while work_.reset() waits for it.
// Resetting self_ makes results already posted to the main queue find nothing to call.
FeedSoftwareUpdater::~FeedSoftwareUpdater() {
  stop_->store(true);
  scheduled_.cancel();
  self_.reset();
  work_.reset();
}

bool FeedSoftwareUpdater::automaticallyChecksForUpdates() const { return settings_.boolean(checksKey).value_or(false); }

bool FeedSoftwareUpdater::automaticallyDownloadsUpdates() const {
  return settings_.boolean(downloadsKey).value_or(false);
}

// A pending check is cancelled on each call, so turning checks on again restarts the one-minute
// delay.
void FeedSoftwareUpdater::setAutomaticallyChecksForUpdates(bool on) {
  settings_.set(checksKey, on);
  scheduled_.cancel();
  scheduled_ = {};
  if (on) scheduleCheck(firstCheckDelay);
}

void FeedSoftwareUpdater::setAutomaticallyDownloadsUpdates(bool on) { settings_.set(downloadsKey, on); }

std::string FeedSoftwareUpdater::feedAddress() const { return settings_.text(feedKey).value_or(defaultFeedAddress); }

// Text that is not valid Base64 gives an empty key here rather than an error.
std::vector<std::uint8_t> FeedSoftwareUpdater::publicKey() const {
  return base64Decode(settings_.text(keyKey).value_or(defaultPublicKey)).value_or(std::vector<std::uint8_t>{});
}

void FeedSoftwareUpdater::start() {
  // A folder staged by an earlier run that never installed is not trusted.
  work_->post([installer = installer_] { installer->discardStaged(); });
  if (automaticallyChecksForUpdates()) scheduleCheck(firstCheckDelay);
}

void FeedSoftwareUpdater::scheduleCheck(double delay) {
  // self_ holds a plain pointer to this object and serves as a sign of life: lock() fails once the
  // destructor has reset it.
  std::weak_ptr<FeedSoftwareUpdater*> weak = self_;
  scheduled_ = main_.postAfter(seconds(delay), [weak] {
    const auto self = weak.lock();
    // The setting is read again when the timer fires; if it is off by then, the chain of daily
    // checks ends here.
    if (!self || !(*self)->automaticallyChecksForUpdates()) return;
    (*self)->check(false);
    (*self)->scheduleCheck(checkInterval);
  });
}

void FeedSoftwareUpdater::checkForUpdates() { check(true); }

void FeedSoftwareUpdater::check(bool userInitiated) {
  // One session at a time: nothing starts while work runs, while a staged update waits, or after
  // an installation.
  if (busy_ || staged_ || installed_) return;
  if (offered_ && userInitiated) {
    // The user answers the reminder: prepare the offered update.
    UpdateRecord record = std::move(*offered_);
    // Cleared before the download, so the same offer cannot be taken up twice.
    offered_.reset();
    delegate_.didReceiveUserAttention(UpdateItem{record.version.text()});
    download(std::move(record), true);
    return;
  }
  busy_ = true;
  delegate_.updateProgressed({UpdateProgress::Stage::checking, {}, 0, {}});
  std::weak_ptr<FeedSoftwareUpdater*> weak = self_;
  // Address and key are read here, on the main queue, and handed over as copies; the job itself
  // never touches the settings.
  work_->post([weak, anchor = main_.anchor(), address = feedAddress(), key = publicKey(), stop = stop_, userInitiated] {
    std::optional<UpdateRecord> record;
    std::optional<std::string> error;
    try {
      record = verifiedUpdateRecord(fetchUpdateFeed(address, maximumFeedSize, *stop), key);
    } catch (const std::exception& e) {
      error = describe(e);
    }
    anchor->post([weak, record = std::move(record), error = std::move(error), userInitiated]() mutable {
      if (const auto self = weak.lock()) (*self)->finished(std::move(record), std::move(error), userInitiated, false);
    });
  });
}

// Runs on the main queue after both jobs; `staged` tells the download's result from the check's.
// The error must be tested first, since the record may be empty after a failed check.
void FeedSoftwareUpdater::finished(std::optional<UpdateRecord> record, std::optional<std::string> error,
                                   bool userInitiated, bool staged) {
  busy_ = false;
  if (error) return abort(*error);
  const UpdateItem item{record->version.text()};
  if (staged) {
    // Set before the delegate gets the function, which does nothing unless an update is staged.
    staged_ = true;
    delegate_.updateProgressed({UpdateProgress::Stage::prepared, item.displayVersion, 1, {}});
    std::weak_ptr<FeedSoftwareUpdater*> weak = self_;
    delegate_.willInstallUpdateOnQuit(item, [weak] {
      if (const auto self = weak.lock()) (*self)->installNowAndRelaunch();
    });
    delegate_.willFinishUpdateSession();
    return;
  }
  const auto running = UpdateVersion::parse(configuration_.runningVersion);
  // An equal version counts as up to date: with 0.1.0 running, 0.1.0 and 0.0.9 stop here and 0.2.0
  // goes on.
  if (running && !(record->version > *running)) {
    delegate_.updateProgressed({UpdateProgress::Stage::upToDate, item.displayVersion, 0, {}});
    delegate_.willFinishUpdateSession();
    return;
  }
  if (userInitiated || automaticallyDownloadsUpdates()) {
    // This updater has no window of its own: it never shows the update itself.
    delegate_.willHandleShowingUpdate(false, item, userInitiated);
    return download(std::move(*record), userInitiated);
  }
  // A scheduled check without automatic downloads: the menu offers the update.
  if (delegate_.supportsGentleScheduledUpdateReminders()) delegate_.shouldHandleShowingScheduledUpdate(item, false);
  delegate_.willHandleShowingUpdate(false, item, false);
  // The session stays open without willFinishUpdateSession; a later checkForUpdates() takes the
  // record from here.
  offered_ = std::move(record);
}

void FeedSoftwareUpdater::download(UpdateRecord record, bool userInitiated) {
  busy_ = true;
  logLine_("Downloading update " + record.version.text());
  delegate_.updateProgressed({UpdateProgress::Stage::downloading, record.version.text(), 0, {}});
  std::weak_ptr<FeedSoftwareUpdater*> weak = self_;
  work_->post([weak, anchor = main_.anchor(), record = std::move(record), installer = installer_,
               folder = configuration_.downloadFolder, stop = stop_, log = logLine_, userInitiated]() mutable {
    std::optional<std::string> error;
    const auto archive = folder / "TarnwickHost-update.tar";
    try {
      int reportedQuarter = 0;
      downloadUpdateArchive(
          record.archiveUrl, archive, record.length,
          [&](std::uint64_t received) {
            // Whole quarters received: of 1000 bytes, 499 give 1 and 500 give 2, reported as 50%.
            // Quarter 4 is left out, because the prepared stage reports the full amount.
            const int quarter = static_cast<int>(received * 4 / record.length);
            if (quarter > reportedQuarter && quarter < 4) {
              reportedQuarter = quarter;
              log("Downloaded " + std::to_string(quarter * 25) + "% of update " + record.version.text());
              anchor->post([weak, version = record.version.text(), quarter] {
                if (const auto self = weak.lock())
                  (*self)->delegate_.updateProgressed({UpdateProgress::Stage::downloading, version, quarter / 4.0, {}});
              });
            }
          },
          *stop);
      installer->stage(archive, record);
    } catch (const std::exception& e) {
      error = describe(e);
    }
    // The archive is removed after success and failure alike; a failed removal does not change the
    // outcome.
    std::error_code ignored;
    std::filesystem::remove(archive, ignored);
    anchor->post([weak, record = std::move(record), error = std::move(error), userInitiated]() mutable {
      if (const auto self = weak.lock()) (*self)->finished(std::move(record), std::move(error), userInitiated, true);
    });
  });
}

void FeedSoftwareUpdater::installNowAndRelaunch() {
  // The delegate may keep the function and call it late or twice; only a staged update that is not
  // yet installed passes.
  if (installed_ || !staged_) return;
  try {
    installer_->install();
  } catch (const std::exception& e) {
    // Without this, check() would refuse every later attempt.
    staged_ = false;
    return abort(describe(e));
  }
  // Both flags change before relaunch_(), so an applicationWillQuit() that follows does not
  // install again.
  installed_ = true;
  staged_ = false;
  delegate_.willRelaunchApplication();
  relaunch_();
}

void FeedSoftwareUpdater::applicationWillQuit() {
  stop_->store(true);
  scheduled_.cancel();
  work_.reset();  // waits for work in progress, which the stop flag cuts short
  // check() and download() post to work_ without a null test, so the queue is replaced at once.
  work_ = std::make_unique<ThreadQueue>("TarnwickHost.updates");
  if (!staged_ || installed_) return;
  try {
    installer_->install();
    installed_ = true;
    logLine_("Installed the downloaded update");
  } catch (const std::exception& e) {
    delegate_.didAbort(describe(e));
  }
  staged_ = false;
}

void FeedSoftwareUpdater::abort(const std::string& description) {
  // The order is fixed: failed progress, then the abort, then the end of the session.
  delegate_.updateProgressed({UpdateProgress::Stage::failed, {}, 0, description});
  delegate_.didAbort(description);
  delegate_.willFinishUpdateSession();
}

}  // namespace tarnwick
