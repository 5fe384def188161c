/*
 * Puts four settings forms into tabs, each inside a scrolling page, and gives all pages one common
 * height so that the window keeps its size when the tab changes. A tab's index is the number of
 * its SettingsTab value, and select(), selected() and page() convert between the two by a cast.
 * The constructor adds the pages first and measures them last, because fitToContent() reads the
 * finished forms.
 */
#include "TarnwickHost/Interface/SettingsWindow.h"

#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "RemoteCore/Branding.h"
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
// Indexed by the SettingsTab value, so the order here must be that of the enumeration, and the
// constructor's loop must count as many entries.
constexpr TabEntry tabTable[] = {
    {"General", "gearshape"}, {"Privacy", "hand.raised"}, {"Devices", "ipad.landscape"}, {"Network", "network"}};

// One tab's page: scrolls its form and refreshes the permission states each
// time it comes on screen.
class SettingsPage final : public QScrollArea {
 public:
  SettingsPage(HostControllerModel& controller, QWidget* content) : controller_(controller) {
    setWidget(content);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFixedWidth(SettingsWindow::pageWidth);
  }

  // The height the form needs beside a scroll bar: a page that showed one
  // measures its form at that width before it hides it again.
  int contentHeight() const {
    QWidget& content = *widget();
    // Before the first show, styles are not yet applied and layouts not yet run, and the size
    // hints would be wrong without these steps.
    content.ensurePolished();
    for (auto* child : content.findChildren<QWidget*>()) child->ensurePolished();
    if (content.layout()) content.layout()->activate();
    const int width = SettingsWindow::pageWidth - verticalScrollBar()->sizeHint().width();
    // Wrapped text grows taller as the form gets narrower, so such a form is asked for its height
    // at this width; others give their plain size hint. Neither may fall below the form's minimum.
    return std::max(content.hasHeightForWidth() ? content.heightForWidth(width) : content.sizeHint().height(),
                    content.minimumSizeHint().height());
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
    // Leaves the switch for the return below it, which gives the function a result on each path.
    case SettingsTab::network: break;
  }
  return new NetworkSettings(host);
}
}  // namespace

SettingsWindow::SettingsWindow(HostInterface& host) {
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The window takes its size from its content and cannot be resized by hand; the page heights set
  // in fitToContent() decide it.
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
  // The first page became current while it was added, before the connection below existed, so its
  // title is set by hand.
  nameWindow(0);
  connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) { nameWindow(index); });
  fitToContent();
}

void SettingsWindow::nameWindow(int index) {
  setWindowTitle(tabs_->tabText(index) + QStringLiteral(" \u2014 ") + qtText(Branding::hostAppName));
}

void SettingsWindow::fitToContent() {
  int height = 0;
  for (int index = 0; index < tabs_->count(); ++index)
    height = std::max(height, static_cast<SettingsPage*>(tabs_->widget(index))->contentHeight());
  // Within the screen, with room for the title bar and the tabs.
  if (const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen())
    height = std::min(height, screen->availableGeometry().height() - tabs_->tabBar()->sizeHint().height() - 64);
  // With forms of 400 and 700, an available height of 768 and a tab bar of 40, the limit is 768 -
  // 40 - 64 = 664: both pages get 664 and the taller form scrolls. The floor of 120 is applied
  // last, so it wins over the screen's limit.
  for (int index = 0; index < tabs_->count(); ++index) tabs_->widget(index)->setFixedHeight(std::max(height, 120));
  adjustSize();
}

void SettingsWindow::select(SettingsTab tab) { tabs_->setCurrentIndex(static_cast<int>(tab)); }

SettingsTab SettingsWindow::selected() const { return static_cast<SettingsTab>(tabs_->currentIndex()); }

// Gives the form itself, not the scrolling page around it.
QWidget& SettingsWindow::page(SettingsTab tab) {
  return *static_cast<QScrollArea*>(tabs_->widget(static_cast<int>(tab)))->widget();
}

}  // namespace tarnwick
