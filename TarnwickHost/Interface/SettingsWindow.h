#pragma once
// The settings window: four tabs (General, Privacy, Devices, Network) with
// their symbols, titled by the tab and the program ("General — Tarnwick
// Host"). Every page is 480 wide and as tall as the tallest form needs, so
// no row is cut off; only where the screen is lower does a page scroll.
// Titled and closable only; closing hides it, so the pages and their local
// state last for the whole run. Each time a page comes on screen (the window
// is shown or the tab changes) the controller re-reads its permissions.

#include <QWidget>

#include "TarnwickHost/Interface/HostInterface.h"

class QTabWidget;

namespace tarnwick {

class SettingsWindow final : public QWidget {
 public:
  explicit SettingsWindow(HostInterface& host);

  void select(SettingsTab tab);
  SettingsTab selected() const;
  // The page of a tab (its scrolled content).
  QWidget& page(SettingsTab tab);
  // Sizes the pages to their forms as they stand (called before showing).
  void fitToContent();

  static constexpr int pageWidth = 480;

 private:
  void nameWindow(int index);

  QTabWidget* tabs_;
};

}  // namespace tarnwick
