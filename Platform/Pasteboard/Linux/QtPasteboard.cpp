/*
 * Serves clipboard reads and writes through the application's QClipboard and translates between
 * wire types and MIME types on the way. Contents are fetched from Qt on each call; the only state
 * kept here is the change count, which a signal handler raises. That handler holds a plain pointer
 * to the Watcher, so it must be disconnected before the Watcher is destroyed.
 */
#include "Platform/Pasteboard/Linux/QtPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QObject>
#include <array>
#include <utility>

namespace tarnwick {

namespace {

constexpr std::array<std::pair<std::string_view, const char*>, 3> imageTypes = {
    std::pair{Pasteboard::pngType, "image/png"},
    std::pair{Pasteboard::jpegType, "image/jpeg"},
    std::pair{Pasteboard::tiffType, "image/tiff"},
};

// An image type is looked up in the table; a type outside it is used as the format name unchanged.
QString mimeFor(std::string_view type) {
  for (const auto& [wire, mime] : imageTypes)
    if (wire == type) return QString::fromLatin1(mime);
  return QString::fromUtf8(type.data(), static_cast<qsizetype>(type.size()));
}

// Parameters after "text/plain" are ignored, so "text/plain;charset=utf-8" also gives the text
// type.
std::string wireFor(const QString& mime) {
  if (mime == QLatin1String("text/plain") || mime.startsWith(QLatin1String("text/plain;")))
    return std::string(Pasteboard::textType);
  for (const auto& [wire, m] : imageTypes)
    if (mime == QLatin1String(m)) return std::string(wire);
  return mime.toStdString();
}

}  // namespace

// Lives on the heap so that its address stays fixed for the handler that counts changes.
struct QtPasteboard::Watcher {
  std::int64_t count = 1;
  QMetaObject::Connection connection;
};

QtPasteboard::QtPasteboard() : watcher_(std::make_unique<Watcher>()) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  Watcher* watcher = watcher_.get();
  watcher->connection = QObject::connect(clipboard, &QClipboard::changed, [watcher](QClipboard::Mode mode) {
    // The signal is also sent for other modes, such as the X11 primary selection, and those must
    // not move the count.
    if (mode == QClipboard::Clipboard) ++watcher->count;
  });
}

// The connection has no receiver object that would end it. The destructor body runs before
// watcher_ is freed, so no later signal can reach a dead Watcher.
QtPasteboard::~QtPasteboard() { QObject::disconnect(watcher_->connection); }

std::int64_t QtPasteboard::changeCount() { return watcher_->count; }

std::vector<std::string> QtPasteboard::types() {
  std::vector<std::string> names;
  if (const QMimeData* mime = QGuiApplication::clipboard()->mimeData())
    for (const QString& format : mime->formats()) {
      std::string name = wireFor(format);
      // Several MIME types can map to one wire type; it is listed once, at its first position.
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    }
  return names;
}

std::optional<std::string> QtPasteboard::text() {
  // The clipboard owns this object and may replace it once events run, so the pointer is not kept
  // beyond the call.
  const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
  if (!mime || !mime->hasText()) return std::nullopt;
  return mime->text().toStdString();
}

std::optional<std::vector<std::uint8_t>> QtPasteboard::data(std::string_view type) {
  const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
  const QString format = mimeFor(type);
  if (!mime || !mime->hasFormat(format)) return std::nullopt;
  const QByteArray bytes = mime->data(format);
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

void QtPasteboard::setText(const std::string& text) {
  QGuiApplication::clipboard()->setText(QString::fromStdString(text), QClipboard::Clipboard);
}

// The new object carries a single format, so whatever the clipboard held before, text included, is
// replaced. The bytes are copied into the QByteArray, so the caller's vector need not outlive the
// call.
void QtPasteboard::setData(std::string_view type, const std::vector<std::uint8_t>& bytes) {
  auto* mime = new QMimeData();
  mime->setData(mimeFor(type),
                QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
  // The clipboard takes ownership of the object, so it must not be deleted here.
  QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
}

}  // namespace tarnwick
