/*
 * Builds the tabbed settings window: each tab's form is wrapped in a scrolling page of fixed size,
 * and the window takes its own size from those pages. The numeric value of a SettingsTab serves as
 * the tab's index and as its position in the label and symbol table, so the enumeration, the table
 * and the tabs must keep one order. Showing a page makes the controller refresh its permissions,
 * and the window title follows the current tab.
 */
#include "TarnwickHost/Interface/SettingsWindow.h"

#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

#include "TarnwickHost/Interface/DevicesSettings.h"
#include "TarnwickHost/Interface/GeneralSettings.h"
#include "TarnwickHost/Interface/NetworkSettings.h"
#include "TarnwickHost/Interface/PrivacySettings.h"
#include "TarnwickHost/Interface/Symbols.h"

namespace tarnwick {

namespace {
struct TabEntry {
  const char* label;
  const char* symbol;
};
constexpr TabEntry tabTable[] = {
    {"General", "gearshape"}, {"Privacy", "hand.raised"}, {"Devices", "ipad.landscape"}, {"Network", "network"}};

// One tab's page: scrolls its form and refreshes the permission states each
// time it comes on screen.
class SettingsPage final : public QScrollArea {
 public:
  SettingsPage(HostControllerModel& controller, QWidget* content) : controller_(controller) {
    // The scroll area takes ownership of the form and deletes it with the page.
    setWidget(content);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFixedSize(SettingsWindow::pageWidth, SettingsWindow::pageHeight);
  }

 protected:
  void showEvent(QShowEvent* event) override {
    QScrollArea::showEvent(event);
    controller_.refreshPermissions();
  }

 private:
  HostControllerModel& controller_;
};

QWidget* tabContent(SettingsTab tab, HostInterface& host) {
  switch (tab) {
    case SettingsTab::general: return new GeneralSettings(host);
    case SettingsTab::privacy: return new PrivacySettings(host);
    case SettingsTab::devices: return new DevicesSettings(host);
    // Leaves the switch for the return below, so the function returns a page for every value it is
    // given.
    case SettingsTab::network: break;
  }
  return new NetworkSettings(host);
}
}  // namespace

SettingsWindow::SettingsWindow(HostInterface& host) {
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  tabs_ = new QTabWidget;
  tabs_->setDocumentMode(true);
  tabs_->setIconSize(QSize(20, 20));
  const QColor ink = palette().color(QPalette::WindowText);
  for (int index = 0; index < 4; ++index) {
    const auto tab = static_cast<SettingsTab>(index);
    auto* page = new SettingsPage(host.services().controller, tabContent(tab, host));
    const QString label = QString::fromUtf8(tabTable[index].label);
    tabs_->addTab(page, symbolIcon(tabTable[index].symbol, ink), label);
    page->setAccessibleName(label);
  }
  layout->addWidget(tabs_);
  // Set by hand once: the first tab became current before the connection below existed, so its
  // signal was not seen.
  setWindowTitle(tabs_->tabText(0));
  connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) { setWindowTitle(tabs_->tabText(index)); });
}

void SettingsWindow::select(SettingsTab tab) { tabs_->setCurrentIndex(static_cast<int>(tab)); }

SettingsTab SettingsWindow::selected() const { return static_cast<SettingsTab>(tabs_->currentIndex()); }

QWidget& SettingsWindow::page(SettingsTab tab) {
  // The cast holds because the constructor adds only SettingsPage objects as tabs; the result is
  // the form inside, not the scroll area.
  return *static_cast<QScrollArea*>(tabs_->widget(static_cast<int>(tab)))->widget();
}

}  // namespace tarnwick
