/*
 * Builds the setup guide and keeps it in step with the controller. The constructor creates every
 * widget once, registers for the controller's changes and runs the first sync; from then on sync()
 * alone rewrites texts, states and visibility from the controller's current values. Buttons do not
 * change the view themselves: they call the controller and the result comes back through a sync.
 * The footer button, also reached with Return, hands control to the callback given at
 * construction.
 */
#include "TarnwickHost/Interface/SetupView.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "RemoteCore/Branding.h"
#include "TarnwickHost/Interface/HostInterface.h"
#include "TarnwickHost/Interface/Symbols.h"

namespace tarnwick {

namespace {
const std::string appName(Branding::hostAppName);
const std::string product(Branding::productName);

// Draws the step's circle at twice its logical size to stay sharp on dense screens: 24 by 24
// points become 48 by 48 pixels, while the painter still works in points. A done step gets a white
// checkmark on green, an open one its number on a faint grey.
QPixmap badge(int number, bool done) {
  constexpr qreal scale = 2;
  QPixmap pixmap(QSize(24, 24) * scale);
  pixmap.setDevicePixelRatio(scale);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  QColor fill =
      done ? tintColor(InterfaceTexts::Status::Tint::green) : tintColor(InterfaceTexts::Status::Tint::secondary);
  if (!done) fill.setAlphaF(0.2);
  p.setBrush(fill);
  p.drawEllipse(QRectF(0, 0, 24, 24));
  if (done) {
    // The target rectangle is in points but the source rectangle is in the symbol's own pixels: 14
    // points at scale 2 make 28.
    p.drawPixmap(QRectF(5, 5, 14, 14), symbolPixmap("checkmark", Qt::white, 14), QRectF(0, 0, 28, 28));
  } else {
    QFont font = QApplication::font();
    font.setBold(true);
    font.setPixelSize(11);
    p.setFont(font);
    p.setPen(QApplication::palette().color(QPalette::WindowText));
    p.drawText(QRectF(0, 0, 24, 24), Qt::AlignCenter, QString::number(number));
  }
  return pixmap;
}
}  // namespace

// Adding the accessory to the row makes it a child of this step, which then deletes it. It may be
// null, as for step 3, and is checked before each use.
SetupStep::SetupStep(int number, QWidget* accessory, QWidget* parent)
    : QWidget(parent), number_(number), accessory_(accessory) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  badge_ = new QLabel;
  badge_->setFixedSize(24, 24);
  row->addWidget(badge_, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(3);
  title_ = plainLabel("", TextStyle::headline);
  detail_ = plainLabel("", TextStyle::callout);
  applyStyle(*detail_, TextStyle::secondary);
  texts->addWidget(title_);
  texts->addWidget(detail_);
  row->addLayout(texts, 1);
  row->addSpacing(8);
  if (accessory_) row->addWidget(accessory_, 0, Qt::AlignTop);
}

// Shows the accessory whenever the step is not done, overriding what a caller set before. A caller
// with a stricter condition must apply it after this call.
void SetupStep::set(bool done, const std::string& title, const std::string& detail) {
  done_ = done;
  badge_->setPixmap(badge(number_, done));
  setPlainText(*title_, title);
  setPlainText(*detail_, detail);
  if (accessory_) accessory_->setVisible(!done);
  setAccessibleName(qtText(title));
  setAccessibleDescription(done ? QStringLiteral("Done") : QStringLiteral("Not done"));
}

SetupView::SetupView(HostInterface& host, std::function<void()> done, QWidget* parent)
    : ModelView(parent), host_(host), done_(std::move(done)) {
  auto& controller = host.services().controller;
  setWindowTitle(qtText("Set Up " + appName));
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 24);
  layout->setSpacing(18);
  layout->setSizeConstraint(QLayout::SetFixedSize);

  auto* header = new QHBoxLayout;
  header->setSpacing(14);
  auto* icon = new QLabel;
  const QIcon appIcon = QApplication::windowIcon();
  // Without an application icon a display symbol takes its place, so the header keeps its layout.
  icon->setPixmap(appIcon.isNull() ? symbolPixmap("display", palette().color(QPalette::WindowText), 56)
                                   : appIcon.pixmap(56, 56));
  icon->setFixedSize(56, 56);
  header->addWidget(icon);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  auto* title = plainLabel("Set up " + appName);
  QFont big = title->font();
  big.setPointSizeF(big.pointSizeF() * 1.5);
  big.setBold(true);
  title->setFont(big);
  titles->addWidget(title);
  titles->addWidget(
      plainLabel("Use your iPad or iPhone as a screen, keyboard and trackpad for this Mac.", TextStyle::secondary));
  header->addLayout(titles, 1);
  layout->addLayout(header);

  auto* allowRecording = new QPushButton(buttonTitle("Allow…"));
  connect(allowRecording, &QPushButton::clicked, this, [this] { allowScreenRecording(); });
  auto* allowControl = new QPushButton(buttonTitle("Allow…"));
  // The controller is captured by reference and so must outlive this view.
  connect(allowControl, &QPushButton::clicked, this, [this, &controller] {
    controller.promptForAccessibility();
    scheduleSync();
  });
  showCode_ = new QPushButton(buttonTitle("Show Pairing Code"));
  connect(showCode_, &QPushButton::clicked, this, [this, &controller] {
    controller.openPairingWindow();
    scheduleSync();
  });
  QWidget* accessories[4] = {allowRecording, allowControl, nullptr, showCode_};
  // Steps are numbered from 1 but stored from 0: step(3) reads steps_[2], the one without a
  // button.
  for (int i = 0; i < 4; ++i) {
    steps_[i] = new SetupStep(i + 1, accessories[i]);
    layout->addWidget(steps_[i]);
  }

  code_ = plainLabel("");
  QFont codeFont(QStringLiteral("monospace"));
  codeFont.setStyleHint(QFont::Monospace);
  codeFont.setPixelSize(34);
  codeFont.setWeight(QFont::DemiBold);
  code_->setFont(codeFont);
  code_->setAlignment(Qt::AlignCenter);
  code_->setContentsMargins(0, 4, 0, 4);
  layout->addWidget(code_);

  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  line->setFixedWidth(480 - 2 * 24);  // holds the window at its width; the height follows the content
  layout->addWidget(line);

  atLogin_ = new QCheckBox(buttonTitle("Open " + appName + " at login"));
  // Uses clicked and not toggled, because sync() calls setChecked(), which emits toggled but not
  // clicked; otherwise each sync would write the login item back. The scheduled sync returns the
  // box to the controller's value when the change was refused.
  connect(atLogin_, &QCheckBox::clicked, this, [this, &controller](bool on) {
    controller.setOpensAtLogin(on);
    scheduleSync();
  });
  layout->addWidget(atLogin_);
  moveNote_ = plainLabel("Move " + appName + " to the Applications folder first.", TextStyle::secondaryCaption);
  layout->addWidget(moveNote_);

  auto* footer = new QHBoxLayout;
  footer->addWidget(plainLabel(appName + " lives in the menu bar.", TextStyle::secondaryCaption), 1);
  footer_ = new QPushButton;
  footer_->setDefault(true);
  connect(footer_, &QPushButton::clicked, this, [this] {
    if (done_) done_();
  });
  footer->addWidget(footer_);
  layout->addLayout(footer);

  keep(controller.observe(redraw()));
  // Has to stay last: sync() touches the steps, the code, the checkbox, the note and the footer,
  // so all of them must exist by now.
  syncNow();
}

void SetupView::showEvent(QShowEvent* event) {
  ModelView::showEvent(event);
  // A permission may have been granted or withdrawn while the window was hidden, so its state is
  // read again on each showing.
  host_.services().controller.refreshPermissions();
}

// Return (or Enter) not taken by a control runs the footer button.
void SetupView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Goes through the button's own click, so the key and the mouse take the same path.
    footer_->click();
    return;
  }
  ModelView::keyPressEvent(event);
}

// When access is granted at once nothing more is needed. Otherwise the attempt is recorded first
// and the longer request is queued; with this view as its context, Qt drops the queued call if the
// view is destroyed before it runs.
void SetupView::allowScreenRecording() {
  auto& controller = host_.services().controller;
  if (controller.requestScreenCaptureAccess()) return;
  controller.setAskedForScreenRecording(true);
  // The prompt and the settings pane follow on the main loop; the button returns at once.
  QMetaObject::invokeMethod(
      this, [&controller] { controller.requestScreenRecording(); }, Qt::QueuedConnection);
}

void SetupView::sync() {
  const auto& controller = host_.services().controller;
  // Steps 3 and 4 both use this value: a paired device shows that the app is installed on it as
  // well as that pairing is complete.
  const bool paired = !controller.pairedDevices().empty();
  const auto code = controller.pairingCode();
  step(1).set(controller.hasScreenRecording(), "Allow screen recording",
              "So " + product +
                  " can show this Mac's screen on your iPad or iPhone. If it's on but not detected, "
                  "quit and reopen " +
                  appName + ".");
  step(2).set(controller.hasAccessibility(), "Allow control",
              "So the keyboard, trackpad and touches on your iPad or iPhone can control this Mac (Privacy & "
              "Security › Accessibility).");
  step(3).set(paired, "Get " + product + " on your iPad or iPhone",
              "Download " + product + " from the App Store and open it on the same Wi-Fi network as this Mac.");
  // Must come before the setVisible() below. This call shows the button whenever no device is
  // paired, even with a code open, and the next line then hides it in that case.
  step(4).set(paired, "Pair your iPad or iPhone", InterfaceTexts::pairingStepDetail(controller));
  // The accessory shows while the step is not done and no code is open.
  showCode_->setVisible(!paired && !code);
  // While connections are not allowed the button stays in place but cannot be used.
  showCode_->setEnabled(controller.allowConnections());

  code_->setVisible(code.has_value());
  if (code) {
    // The shown digits are grouped for reading, while the accessible name carries a separate
    // wording for screen readers. Both are left alone without a code, as the label is hidden then.
    setPlainText(*code_, InterfaceTexts::pairingCodeDisplay(*code));
    code_->setAccessibleName(qtText(InterfaceTexts::pairingCodeAccessibilityLabel(*code)));
  }
  const bool inApplications = controller.isInstalledInApplications();
  atLogin_->setChecked(controller.opensAtLogin());
  atLogin_->setEnabled(inApplications);
  moveNote_->setVisible(!inApplications);
  // Only the wording depends on the steps; the button runs the same callback either way, so the
  // guide can be left unfinished.
  footer_->setText(buttonTitle(InterfaceTexts::setupStepsDone(controller) ? "Done" : "Finish Later"));
}

}  // namespace tarnwick
