#include "HostCore/FileReceiver.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "Base/Utf8.h"
#include "HostCore/Graphemes.h"
#include "RemoteCore/Utf8Repair.h"

namespace tarnwick {

namespace {

const std::string fallbackName = "File";
const std::string couldNotCreate = "Couldn't create the file";

std::string couldNotSave(const std::error_code& ec) { return "Couldn't save it: " + ec.message(); }

// White space, line breaks and control characters (Cc and Cf).
bool isTrimmed(UChar32 c) {
  if (c < 0) return false;
  const int8_t type = u_charType(c);
  return u_isUWhiteSpace(c) || type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

std::string_view trimmed(std::string_view s) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  int32_t begin = 0;
  int32_t end = static_cast<int32_t>(s.size());
  while (begin < end) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(bytes, next, end, c);
    if (!isTrimmed(c)) break;
    begin = next;
  }
  while (end > begin) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes, begin, previous, c);
    if (!isTrimmed(c)) break;
    end = previous;
  }
  return s.substr(std::size_t(begin), std::size_t(end - begin));
}

// Bidirectional embedding, override and isolate controls (U+202A-U+202E,
// U+2066-U+2069) reorder how a name displays: "invoice\u202Efdp.exe" shows
// as "invoiceexe.pdf". Each becomes "-" so the name shows as it is stored.
std::string withoutDirectionControls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t at = 0; at < s.size();) {
    const Utf8Scalar scalar = decodeUtf8(s, at);
    const std::size_t length = std::max<std::size_t>(scalar.length, 1);
    const char32_t c = scalar.value;
    if (scalar.length != 0 && ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069))) {
      out += '-';
    } else {
      out.append(s.substr(at, length));
    }
    at += length;
  }
  return out;
}

// Stem and extension by the path rule: the extension is the text after the
// last dot, unless that dot starts the name or ends it.
struct SplitName {
  std::string_view stem;
  std::string_view extension;
};
SplitName splitExtension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {name, {}};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

std::string joined(std::string_view stem, std::string_view suffix, std::string_view extension) {
  std::string name(stem);
  name += suffix;
  if (!extension.empty()) {
    name += '.';
    name += extension;
  }
  return name;
}

// stem + suffix + "." + extension within maxNameBytes: the stem gives way
// first; when even an empty stem leaves no room, the whole name is cut.
std::string fitted(std::string_view stem, std::string_view suffix, std::string_view extension) {
  std::string whole = joined(stem, suffix, extension);
  if (whole.size() <= FileReceiver::maxNameBytes) return whole;
  const std::size_t tail = suffix.size() + (extension.empty() ? 0 : extension.size() + 1);
  if (tail < FileReceiver::maxNameBytes) {
    const std::string_view shortStem = prefixWithinBytes(stem, FileReceiver::maxNameBytes - tail);
    if (!shortStem.empty()) return joined(shortStem, suffix, extension);
  }
  return std::string(prefixWithinBytes(whole, FileReceiver::maxNameBytes));
}

// When this program started: a transfer folder unchanged since then belongs
// to a run that ended, not to a transfer under way in another program.
const std::filesystem::file_time_type processStart = std::filesystem::file_time_type::clock::now();

// Candidate `counter` for a name: the name itself, then "stem N.ext".
std::string candidateName(std::string_view name, std::uint64_t counter) {
  if (counter == 1) return std::string(name);
  const SplitName split = splitExtension(name);
  std::string suffix = " ";
  suffix += std::to_string(counter);
  return fitted(split.stem, suffix, split.extension);
}

}  // namespace

FileReceiver::FileReceiver(std::filesystem::path destination, ReceiverFileSystem& files)
    : destination_(std::move(destination)), files_(files) {}

FileReceiver::~FileReceiver() { abandon(); }

std::optional<std::uint32_t> FileReceiver::currentTransfer() const {
  if (!current_) return std::nullopt;
  return current_->transfer;
}

void FileReceiver::abandon() {
  if (!current_) return;
  Transfer transfer = std::move(*current_);
  current_.reset();
  transfer.handle->close();
  files_.removeAll(transfer.url.parent_path());
}

void FileReceiver::removeStaleTransfers(const std::filesystem::path& destination, ReceiverFileSystem& files) {
  files.removeStaleTemporaryFolders(destination, processStart);
}

std::optional<FileReceiver::Outcome> FileReceiver::start(const FileChunk& chunk) {
  abandon();
  if (std::error_code ec = files_.createDirectories(destination_)) return Outcome::refused(couldNotSave(ec));
  std::uint64_t available = 0;
  if (std::error_code ec = files_.availableSpace(destination_, available)) return Outcome::refused(couldNotSave(ec));
  if (available < freeSpaceMargin || chunk.totalBytes > available - freeSpaceMargin)
    return Outcome::refused(couldNotSave(std::make_error_code(std::errc::no_space_on_device)));
  std::filesystem::path folder;
  if (std::error_code ec = files_.makeTemporaryFolder(destination_, folder)) return Outcome::refused(couldNotSave(ec));
  const std::string name = sanitizedName(chunk.name);
  const std::filesystem::path url = folder / name;
  if (files_.createFile(url)) {
    files_.removeAll(folder);
    return Outcome::refused(couldNotCreate);
  }
  std::unique_ptr<ReceiverFileSystem::WritableFile> handle;
  if (std::error_code ec = files_.openForWriting(url, handle)) {
    files_.removeAll(folder);
    return Outcome::refused(couldNotSave(ec));
  }
  current_ = Transfer{chunk.transfer, name, chunk.totalBytes, 0, url, std::move(handle)};
  return std::nullopt;
}

std::optional<FileReceiver::Outcome> FileReceiver::receive(const FileChunk& chunk) {
  if (chunk.offset == 0) {
    if (std::optional<Outcome> failed = start(chunk)) return failed;
  }
  if (!current_) return std::nullopt;
  Transfer& t = *current_;
  if (chunk.transfer != t.transfer || chunk.offset != t.written) return std::nullopt;
  const std::uint64_t length = chunk.data.size();
  if (length > t.totalBytes - t.written) return std::nullopt;  // would pass the announced size
  if (std::error_code ec = t.handle->append(chunk.data.span())) {
    abandon();
    return Outcome::refused(couldNotSave(ec));
  }
  t.written += length;
  if (t.written < t.totalBytes) return std::nullopt;
  Transfer finished = std::move(t);
  current_.reset();
  return finish(std::move(finished));
}

FileReceiver::Outcome FileReceiver::finish(Transfer t) {
  const std::filesystem::path folder = t.url.parent_path();
  if (std::error_code ec = t.handle->close()) {
    files_.removeAll(folder);
    return Outcome::refused(couldNotSave(ec));
  }
  // Take the first free name; when another writer takes it between the
  // test and the move, the move fails rather than replace it, and the next
  // name is tried.
  for (std::uint64_t counter = 1;; ++counter) {
    const std::filesystem::path candidate = destination_ / candidateName(t.name, counter);
    if (files_.exists(candidate)) continue;
    const std::error_code ec = files_.moveWithoutReplacing(t.url, candidate);
    if (ec == std::errc::file_exists) continue;
    files_.removeAll(folder);
    if (ec) return Outcome::refused(couldNotSave(ec));
    return Outcome::saved(candidate);
  }
}

std::filesystem::path FileReceiver::uniqueDestination(std::string_view name, const std::filesystem::path& folder,
                                                      const ReceiverFileSystem& files) {
  for (std::uint64_t counter = 1;; ++counter) {
    std::filesystem::path candidate = folder / candidateName(name, counter);
    if (!files.exists(candidate)) return candidate;
  }
}

std::string FileReceiver::sanitizedName(std::string_view raw) {
  // Invalid bytes become U+FFFD, so every later step sees characters.
  std::string name = repairUtf8(raw);
  // "/" separates folders; ":" is kept out as the Mac's separator was.
  std::replace_if(
      name.begin(), name.end(), [](char c) { return c == '/' || c == ':'; }, '-');
  // Spaces and dots alternate until neither is left in front (" . .x").
  std::string_view text = trimmed(name);
  while (!text.empty() && text.front() == '.') {
    while (!text.empty() && text.front() == '.') text.remove_prefix(1);
    text = trimmed(text);
  }

  // NUL ends a path on POSIX. At the ends it is trimmed as the control
  // character it is; one left inside becomes "-" like "/".
  std::string result(text);
  std::replace(result.begin(), result.end(), '\0', '-');
  result = withoutDirectionControls(result);
  const std::vector<std::size_t> boundaries = graphemeBoundaries(result);
  if (boundaries.size() - 1 > maxNameCharacters) {
    const SplitName split = splitExtension(result);
    const std::size_t extensionLength = graphemeCount(split.extension);
    if (extensionLength + 1 < maxNameCharacters) {
      // 199 - extension characters of the stem, a dot and the extension.
      const std::size_t keep = maxNameCharacters - 1 - extensionLength;
      result = joined(std::string_view(result).substr(0, boundaries[keep]), {}, split.extension);
    } else {
      // An extension too long to keep: the name is simply cut.
      result.resize(boundaries[maxNameCharacters - 1]);
    }
  }
  if (result.size() > maxNameBytes) {
    const SplitName split = splitExtension(result);
    result = fitted(split.stem, {}, split.extension);
  }
  return result.empty() ? fallbackName : result;
}

}  // namespace tarnwick
