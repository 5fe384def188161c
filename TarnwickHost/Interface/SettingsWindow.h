#pragma once
// The settings window: four tabs (General, Privacy, Devices, Network) with
// their symbols, each page 480 by 440 and scrolled when its form is longer.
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

  static constexpr int pageWidth = 480;
  static constexpr int pageHeight = 440;

 private:
  QTabWidget* tabs_;
};

}  // namespace tarnwick
