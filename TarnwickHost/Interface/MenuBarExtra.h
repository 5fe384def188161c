#pragma once
// The application's tray presence: a tray icon (StatusNotifierItem or
// XEmbed, whichever the desktop offers) whose click opens the panel beside
// it, and a menu for the tray's other button (open the panel, Settings…).
// The icon is "display", "display.trianglebadge.exclamationmark" while
// connections are refused, and "display.and.arrow.down" with the title
// "Sharing" during a session (the tray shows the title as its tool tip),
// drawn in the panel's contrasting tone (TrayIcon.h). Where no tray exists
// the panel is a window of its own, shown at start; closing it minimises
// it, since nothing else could bring it back. A StatusNotifier tray that
// appears later (the desktop's tray extension enabled after the start)
// takes its place: the window goes and the icon shows.
//
// The panel is laid out before it is placed, and placed inside the
// available area of the screen that holds the icon (or the pointer, where
// the tray does not tell where its icon is), every time it opens and
// whenever its size changes while open.

#include <QRect>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "TarnwickHost/Interface/TrayIcon.h"
#include "TarnwickHost/Interface/ViewSupport.h"

class QDBusServiceWatcher;
class QMenu;
class QSystemTrayIcon;
class QTimer;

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
  // The tray icon as shown, and the tone it is drawn for.
  QIcon trayIconShown() const;
  PanelTone tone() const { return tone_; }
  QSystemTrayIcon* tray() { return tray_; }

  // Lays the panel out, places it by the icon (or `pointer`) and shows it.
  void openPanel(QPoint pointer);

  // Where a panel of `size` goes: beside `icon` when the tray tells where it
  // is (under it on a top panel, above it on a bottom one), else at
  // `pointer`; always inside `available` when it fits there.
  static QRect placement(QSize size, std::optional<QRect> icon, QPoint pointer, QRect available);

 protected:
  void sync() override;
  // A new palette may change the panel's tone.
  void changeEvent(QEvent* event) override;

 private:
  void togglePanel();
  void place();
  void makeTray();
  void watchForTray();
  // Turns to the tray once one exists.
  void adoptTray();

  HostInterface& host_;
  std::unique_ptr<QWidget> panel_;
  std::unique_ptr<QMenu> trayMenu_;
  HostMenu* menu_;
  QSystemTrayIcon* tray_ = nullptr;
  QDBusServiceWatcher* trayWatch_ = nullptr;  // without a tray: for one appearing
  QTimer* trayCheck_ = nullptr;
  bool started_ = false;
  std::string symbol_;
  std::string title_;
  PanelTone tone_ = PanelTone::light;
  std::optional<std::pair<std::string, PanelTone>> iconShown_;  // what the tray shows
  std::optional<PanelTone> desktopScheme_;
  QPoint pointer_;
};

}  // namespace tarnwick
