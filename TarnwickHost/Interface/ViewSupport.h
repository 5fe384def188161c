#pragma once
// What every view shares: plain-text labels (peer text is never read as
// markup or mnemonics), the base that redraws a view from its models, and
// the fonts and colours the views name.

#include <QLabel>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "TarnwickHost/Interface/InterfaceTexts.h"

class QBoxLayout;
class QCheckBox;
class QGroupBox;
class QHBoxLayout;
class QLayout;
class QPushButton;
class QVBoxLayout;

namespace tarnwick {

inline QString qtText(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

// A button or action title shown as written: '&' would mark a mnemonic.
QString buttonTitle(std::string_view text);

enum class TextStyle { body, headline, callout, caption, secondaryCaption, secondary };
// A label that shows `text` literally, never as rich text.
QLabel* plainLabel(std::string_view text, TextStyle style = TextStyle::body, QWidget* parent = nullptr);
void setPlainText(QLabel& label, std::string_view text);
void applyStyle(QWidget& widget, TextStyle style);
QColor tintColor(InterfaceTexts::Status::Tint tint);
// A destructive button's title in red, a lighter red on a dark button.
void markDestructive(QPushButton& button);
// An icon label for a status symbol.
QLabel* symbolLabel(const std::string& symbol, InterfaceTexts::Status::Tint tint, int size = 14);
// Deletes every item of `layout` (widgets later, so a widget may clear the
// layout that holds the button being pressed).
void clearLayout(QLayout& layout);

// Form parts. A section is a group with an optional header; its rows go
// into the returned layout.
QVBoxLayout* addSection(QBoxLayout& form, std::string_view header = {});
// A switch, with an optional second line under its title.
QCheckBox* addSwitch(QBoxLayout& layout, std::string_view title, std::string_view subtitle = {});
// A secondary caption under a section.
QLabel* addFooter(QBoxLayout& form, std::string_view text);

// A status line: icon, text and at most one button.
class StatusRow final : public QWidget {
 public:
  explicit StatusRow(std::function<void(InterfaceTexts::Status::Action)> press, QWidget* parent = nullptr);
  void set(const InterfaceTexts::Status& status);
  const InterfaceTexts::Status& status() const { return status_; }

 private:
  std::function<void(InterfaceTexts::Status::Action)> press_;
  InterfaceTexts::Status status_;
  QLabel* icon_;
  QLabel* text_;
  QPushButton* button_;
};

// A view drawn from observable models. It subscribes through `watch` and
// redraws (sync) once after any number of changes, on the next turn of the
// event loop, never inside the model's own notification. Views without
// state of their own draw everything in sync.
class ModelView : public QWidget {
 public:
  explicit ModelView(QWidget* parent = nullptr) : QWidget(parent) {}

  // Redraws on the next turn of the loop; several requests give one redraw.
  void scheduleSync();
  // Redraws now.
  void syncNow() {
    syncPending_ = false;
    sync();
  }

 protected:
  virtual void sync() = 0;
  // Keeps the subscription `token` (an observe() result) for the view's life.
  void keep(std::shared_ptr<void> token) { tokens_.push_back(std::move(token)); }
  // A callback for observe(): schedules a redraw.
  std::function<void()> redraw() {
    return [this] { scheduleSync(); };
  }

 private:
  std::vector<std::shared_ptr<void>> tokens_;
  bool syncPending_ = false;
};

}  // namespace tarnwick
