#pragma once
// The application's tray presence: a tray icon (StatusNotifierItem or
// XEmbed, whichever the desktop offers) whose click opens the panel under
// it. The icon is "display", "display.trianglebadge.exclamationmark" while
// connections are refused, and "display.and.arrow.down" with the title
// "Sharing" during a session. Where no tray exists the panel is a window of
// its own, shown at start; closing it minimises it, since nothing else
// could bring it back.

#include <memory>
#include <string>

#include "TarnwickHost/Interface/ViewSupport.h"

class QSystemTrayIcon;

namespace tarnwick {

class HostInterface;
class HostMenu;

class MenuBarExtra final : public ModelView {
 public:
  explicit MenuBarExtra(HostInterface& host);
  ~MenuBarExtra() override;

  void start();
  bool hasTray() const { return tray_ != nullptr; }
  // The panel (the window that holds the menu).
  QWidget& panel();
  HostMenu& menu() { return *menu_; }
  // The label's symbol and title, as they stand.
  const std::string& labelSymbol() const { return symbol_; }
  const std::string& labelTitle() const { return title_; }

 protected:
  void sync() override;

 private:
  void togglePanel();

  HostInterface& host_;
  std::unique_ptr<QWidget> panel_;
  HostMenu* menu_;
  QSystemTrayIcon* tray_ = nullptr;
  std::string symbol_;
  std::string title_;
};

}  // namespace tarnwick
