#pragma once
// The application's software updater: it checks a feed for a newer version,
// downloads and verifies it, and installs it when the application quits or
// when its delegate runs the immediate-installation function. It has no
// windows of its own: what a user must see is shown by the delegate's owner
// (the menu). All calls and all delegate callbacks happen on the main queue.

#include <string>

#include "Base/UniqueFunction.h"

namespace tarnwick {

// One update offered by the feed.
struct UpdateItem {
  std::string displayVersion;
  friend bool operator==(const UpdateItem&, const UpdateItem&) = default;
};

// Where the updater is with the current update, for what the user sees.
struct UpdateProgress {
  enum class Stage { checking, downloading, prepared, upToDate, failed };
  Stage stage = Stage::checking;
  std::string version;  // the update's, once known
  double fraction = 0;  // of the download, while downloading
  std::string error;    // a sentence for the user, when failed
  friend bool operator==(const UpdateProgress&, const UpdateProgress&) = default;
};

// The callbacks of the updater, told by role.
class SoftwareUpdaterDelegate {
 public:
  virtual ~SoftwareUpdaterDelegate() = default;
  // A downloaded and verified update will install when the application quits.
  // `installNow` installs it at once and relaunches the application. Returning
  // true means the delegate keeps the function and runs it itself.
  virtual bool willInstallUpdateOnQuit(const UpdateItem& item, UniqueFunction<void()> installNow) = 0;
  // The application is about to quit and restart for an installed update.
  virtual void willRelaunchApplication() = 0;
  // An update attempt ended with an error; `description` is a sentence for the user.
  virtual void didAbort(const std::string& description) = 0;
  // Whether scheduled updates may be offered gently (by the delegate's owner)
  // instead of interrupting the user.
  virtual bool supportsGentleScheduledUpdateReminders() = 0;
  // Whether the updater's own interface should show a scheduled update.
  // `immediateFocus` is true when the application is in the user's focus.
  virtual bool shouldHandleShowingScheduledUpdate(const UpdateItem& item, bool immediateFocus) = 0;
  // The updater's own interface will (`handleShowingUpdate`) or will not show
  // `item`; `userInitiated` tells whether the user asked for the check.
  virtual void willHandleShowingUpdate(bool handleShowingUpdate, const UpdateItem& item, bool userInitiated) = 0;
  // The user attended to the offered update.
  virtual void didReceiveUserAttention(const UpdateItem& item) = 0;
  // The updater's handling of the current update ends.
  virtual void willFinishUpdateSession() = 0;
  // The check or download moved on (the download's progress in quarters).
  virtual void updateProgressed(const UpdateProgress& progress) = 0;
};

class SoftwareUpdater {
 public:
  virtual ~SoftwareUpdater() = default;

  // Starts the scheduled checks (when automatic checks are on).
  virtual void start() = 0;

  virtual bool automaticallyChecksForUpdates() const = 0;
  virtual void setAutomaticallyChecksForUpdates(bool on) = 0;
  // With automatic checks on, also download and prepare updates without asking.
  virtual bool automaticallyDownloadsUpdates() const = 0;
  virtual void setAutomaticallyDownloadsUpdates(bool on) = 0;

  // A check the user asked for: a newer version found is downloaded,
  // verified and prepared for installation.
  virtual void checkForUpdates() = 0;

  // The application quits: a prepared update that was not installed yet is
  // installed now (without relaunching).
  virtual void applicationWillQuit() = 0;
};

}  // namespace tarnwick
