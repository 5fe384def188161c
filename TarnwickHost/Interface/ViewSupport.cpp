#include "TarnwickHost/Interface/ViewSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "TarnwickHost/Interface/Symbols.h"

namespace tarnwick {

// "Sound & files" becomes "Sound && files", which Qt shows with a single ampersand.
QString buttonTitle(std::string_view text) { return qtText(text).replace('&', QStringLiteral("&&")); }

void applyStyle(QWidget& widget, TextStyle style) {
  QFont font = widget.font();
  // Sizes derive from the application font, not the widget's own, so applying a style twice does
  // not shrink the text twice. At 10 points a caption gets 8.5.
  const qreal base = QApplication::font().pointSizeF();
  switch (style) {
    case TextStyle::body:
    case TextStyle::secondary: break;
    case TextStyle::headline: font.setBold(true); break;
    case TextStyle::callout: font.setPointSizeF(base * 0.95); break;
    case TextStyle::caption:
    case TextStyle::secondaryCaption: font.setPointSizeF(base * 0.85); break;
  }
  widget.setFont(font);
  if (style == TextStyle::secondary || style == TextStyle::secondaryCaption) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    widget.setPalette(palette);
  }
}

// Changes only the text. The label must already be in plain-text format, as plainLabel sets it.
void setPlainText(QLabel& label, std::string_view text) { label.setText(qtText(text)); }

QLabel* plainLabel(std::string_view text, TextStyle style, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(qtText(text));
  label->setWordWrap(true);
  applyStyle(*label, style);
  return label;
}

QColor tintColor(InterfaceTexts::Status::Tint tint) {
  switch (tint) {
    case InterfaceTexts::Status::Tint::orange: return QColor(0xF5, 0x8A, 0x07);
    case InterfaceTexts::Status::Tint::green: return QColor(0x2E, 0xA0, 0x43);
    case InterfaceTexts::Status::Tint::secondary: break;
  }
  // Grey serves `secondary` and any value the switch does not name.
  return QColor(0x80, 0x80, 0x80);
}

void markDestructive(QPushButton& button) {
  const bool dark = button.palette().color(QPalette::Button).lightness() < 128;
  button.setStyleSheet(dark ? QStringLiteral("QPushButton { color: #ff6961; }")
                            : QStringLiteral("QPushButton { color: #d70015; }"));
}

QLabel* symbolLabel(const std::string& symbol, InterfaceTexts::Status::Tint tint, int size) {
  auto* label = new QLabel;
  label->setPixmap(symbolPixmap(symbol, tintColor(tint), size));
  label->setAccessibleName(qtText(symbol));
  label->setFixedSize(size, size);
  return label;
}

void clearLayout(QLayout& layout) {
  // takeAt hands over ownership of the item and returns null once the layout is empty.
  while (QLayoutItem* item = layout.takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      // Deletion waits for the event loop, so the widget is hidden now to keep it from showing
      // among its replacements.
      widget->hide();
      widget->deleteLater();
    } else if (QLayout* inner = item->layout()) {
      // Deleting a layout does not delete the widgets in it, so a nested one is emptied first.
      clearLayout(*inner);
    }
    delete item;
  }
}

QVBoxLayout* addSection(QBoxLayout& form, std::string_view header) {
  auto* group = new QGroupBox(qtText(header));
  auto* rows = new QVBoxLayout(group);
  rows->setSpacing(8);
  form.addWidget(group);
  return rows;
}

QCheckBox* addSwitch(QBoxLayout& layout, std::string_view title, std::string_view subtitle) {
  auto* box = new QCheckBox(buttonTitle(title));
  layout.addWidget(box);
  if (!subtitle.empty()) {
    auto* second = plainLabel(subtitle, TextStyle::secondaryCaption);
    second->setContentsMargins(24, 0, 0, 0);
    layout.addWidget(second);
  }
  return box;
}

QLabel* addFooter(QBoxLayout& form, std::string_view text) {
  auto* label = plainLabel(text, TextStyle::secondaryCaption);
  form.addWidget(label);
  return label;
}

StatusRow::StatusRow(std::function<void(InterfaceTexts::Status::Action)> press, QWidget* parent)
    : QWidget(parent), press_(std::move(press)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  icon_ = new QLabel;
  icon_->setFixedSize(14, 14);
  row->addWidget(icon_, 0, Qt::AlignTop);
  text_ = plainLabel("", TextStyle::secondaryCaption);
  row->addWidget(text_, 1);
  button_ = new QPushButton;
  applyStyle(*button_, TextStyle::caption);
  // Reads status_ at the moment of the click, so the button follows the latest set(). `press_`
  // must hold a function, as calling an empty one throws.
  connect(button_, &QPushButton::clicked, this, [this] { press_(status_.action); });
  row->addWidget(button_, 0, Qt::AlignTop);
}

void StatusRow::set(const InterfaceTexts::Status& status) {
  status_ = status;
  icon_->setPixmap(symbolPixmap(status.symbol, tintColor(status.tint), 14));
  icon_->setAccessibleName(qtText(status.symbol));
  setPlainText(*text_, status.text);
  // An empty title means no action is offered, and the hidden button takes no room in the row.
  button_->setVisible(!status.button.empty());
  button_->setText(buttonTitle(status.button));
}

void ModelView::scheduleSync() {
  // Three changes in a row queue one call. The flag is a plain bool, so this belongs on the view's
  // own thread.
  if (syncPending_) return;
  syncPending_ = true;
  // With `this` as context, Qt drops the queued call if the view is destroyed first.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // A syncNow in the meantime has cleared the flag and already drawn the current state.
        if (syncPending_) syncNow();
      },
      Qt::QueuedConnection);
}

}  // namespace tarnwick
