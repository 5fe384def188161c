#pragma once
// The settings window's Privacy tab: what is shared with the device
// (clipboard, files, camera, sound, microphone) and the permissions the
// application needs, each with the step that grants it or the place where
// it is switched off.

#include <functional>
#include <map>
#include <string>

#include "TarnwickHost/Interface/ViewSupport.h"

class QCheckBox;
class QVBoxLayout;

namespace tarnwick {

class HostInterface;

// One permission: its state, "Grant…" (with "Quit & Reopen" before it where
// offered) while not in force, else "Turn Off…"; and, under it, what the
// last press found when the desktop had nothing to open for it.
struct PermissionRow {
  std::string title;
  bool granted = false;
  std::function<void()> action;
  std::function<void()> turnOff;  // empty: no "Turn Off…"
  bool offersRelaunch = false;
  std::function<void()> relaunch;
  std::string note;  // empty: none

  QWidget* make() const;
};

class PrivacySettings final : public ModelView {
 public:
  explicit PrivacySettings(HostInterface& host, QWidget* parent = nullptr);

 protected:
  void sync() override;

 private:
  void grantScreenRecording();
  void requestMedia(HostControllerModel::MediaType type);
  // Says under the row titled `title`, until its state changes, that the
  // desktop had nothing to open.
  void noteNothingOpened(const std::string& title, bool granted, const std::string& anchor);

  struct Note {
    bool granted;
    std::string text;
  };

  HostInterface& host_;
  QCheckBox* clipboard_;
  QCheckBox* files_;
  QVBoxLayout* permissions_;
  std::map<std::string, Note> notes_;  // by row title
};

}  // namespace tarnwick
