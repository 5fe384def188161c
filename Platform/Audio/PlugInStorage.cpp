/*
 * Keeps a plug-in's values in a map and mirrors them in a text file. The constructor fills the map
 * from the file; after that reads are served from memory, and each change is made under the mutex
 * and followed by save, which writes the whole map anew. lineOf and valueOf are each other's
 * inverse, as are escaped and unescaped, so a new value type needs a case in both directions. The
 * map holds one reference to each value.
 */
#include "Platform/Audio/PlugInStorage.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

namespace tarnwick::audio {

namespace {

// Leaves raw tabs and line breaks to serve as separators only. The backslash is doubled so that a
// stored backslash followed by t isn't read back as a tab.
std::string escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

// Nothing for a lone backslash at the end or an unknown escape such as \q; the caller then drops
// the whole line.
std::optional<std::string> unescaped(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case '\\': out += '\\'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      default: return std::nullopt;
    }
  }
  return out;
}

// The number must fill the whole text: "0.25x" stops at the x and gives nothing. A value out of
// range fails too, such as 99999999999 for int32_t.
template <typename T>
std::optional<T> parsed(std::string_view text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Returns a new reference the caller owns, or null for an unknown type, text that doesn't parse or
// a failed allocation.
AudioValueRef valueOf(std::string_view type, std::string_view text) {
  AudioValue* value = nullptr;
  // Called behind v && in the cases below, so a value is allocated only once its text has parsed.
  const auto number = [&](uint32_t numberType) {
    value = AudioValueAllocate(kAudioValueNumber, 0);
    if (value) value->u.number.type = numberType;
    return value;
  };
  if (type == "string") {
    const auto string = unescaped(text);
    return string ? AudioStringCreate(string->data(), string->size()) : nullptr;
  }
  if (type == "float32") {
    if (const auto v = parsed<float>(text); v && number(kAudioNumberFloat32)) value->u.number.value.float32 = *v;
  } else if (type == "float64") {
    if (const auto v = parsed<double>(text); v && number(kAudioNumberFloat64)) value->u.number.value.float64 = *v;
  } else if (type == "sint32") {
    if (const auto v = parsed<int32_t>(text); v && number(kAudioNumberSInt32)) value->u.number.value.sint32 = *v;
  } else if (type == "sint64") {
    if (const auto v = parsed<int64_t>(text); v && number(kAudioNumberSInt64)) value->u.number.value.sint64 = *v;
  }
  return value;
}

// The file line of a value, or nothing for a kind that is not stored.
std::optional<std::string> lineOf(const std::string& key, AudioValueRef value) {
  char number[64] = {};
  std::string type;
  if (AudioValueIsString(value)) {
    return escaped(key) + "\tstring\t" + escaped({value->u.string.bytes, value->u.string.length}) + "\n";
  }
  if (!AudioValueIsNumber(value)) return std::nullopt;
  const auto& n = value->u.number;
  // Without a precision, to_chars writes the shortest text that reads back as the same number:
  // 0.3f is stored as 0.3 and restored exactly.
  std::to_chars_result result{};
  switch (n.type) {
    case kAudioNumberFloat32: type = "float32", result = std::to_chars(number, number + 63, n.value.float32); break;
    case kAudioNumberFloat64: type = "float64", result = std::to_chars(number, number + 63, n.value.float64); break;
    case kAudioNumberSInt32: type = "sint32", result = std::to_chars(number, number + 63, n.value.sint32); break;
    case kAudioNumberSInt64: type = "sint64", result = std::to_chars(number, number + 63, n.value.sint64); break;
    default: return std::nullopt;
  }
  return escaped(key) + "\t" + type + "\t" + std::string(number, result.ptr) + "\n";
}

}  // namespace

PlugInStorage::PlugInStorage(std::filesystem::path file) : file_(std::move(file)) {
  if (file_.empty()) return;
  std::ifstream in(file_);
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab1 = line.find('\t');
    // Without a first tab, tab2 becomes npos as well, so the one check below covers lines with no
    // tab or a single one.
    const size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
    if (tab2 == std::string::npos) continue;
    const auto key = unescaped(std::string_view(line).substr(0, tab1));
    AudioValueRef value =
        valueOf(std::string_view(line).substr(tab1 + 1, tab2 - tab1 - 1), std::string_view(line).substr(tab2 + 1));
    if (!key || !value) {
      AudioValueRelease(value);
      continue;
    }
    // Indexing creates a null slot for a new key. For a repeated key the earlier value is released
    // and the last line wins. The map takes over the reference from valueOf, so there is no
    // retain.
    AudioValueRelease(values_[*key]);
    values_[*key] = value;
  }
}

PlugInStorage::~PlugInStorage() {
  for (auto& [key, value] : values_) AudioValueRelease(value);
}

// Retains under the lock; otherwise a write on another thread could release the value between
// lookup and retain.
AudioValueRef PlugInStorage::copy(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const auto found = values_.find(key);
  return found == values_.end() ? nullptr : AudioValueRetain(found->second);
}

bool PlugInStorage::write(const std::string& key, AudioValueRef value) {
  // Uses lineOf as the test for a storable kind, before the map is touched, so a refused value
  // leaves the old one in place.
  if (!lineOf(key, value)) return false;
  std::lock_guard lock(mutex_);
  AudioValueRef& slot = values_[key];
  // Retain comes before release because value may be the very object already in the slot.
  AudioValueRetain(value);
  AudioValueRelease(slot);
  slot = value;
  return save();
}

// A missing key counts as success and doesn't touch the file. When saving fails the key is still
// gone from memory.
bool PlugInStorage::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  const auto found = values_.find(key);
  if (found == values_.end()) return true;
  AudioValueRelease(found->second);
  values_.erase(found);
  return save();
}

bool PlugInStorage::save() const {
  if (file_.empty()) return true;
  std::string text;
  for (const auto& [key, value] : values_) text += lineOf(key, value).value_or("");
  std::error_code error;
  // The error isn't checked here: if the folder is missing, opening the file below fails.
  std::filesystem::create_directories(file_.parent_path(), error);
  // Write a sibling file, flush it to disk, then rename it over the old one.
  const std::filesystem::path temporary = file_.string() + ".new";
  std::FILE* out = std::fopen(temporary.c_str(), "wb");
  if (!out) return false;
  // fflush must come before fsync, which only covers data that has already left the stdio buffer.
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0 &&
                       ::fsync(fileno(out)) == 0;
  // Closed even after a failed write. Any failure up to here leaves the old file untouched.
  const bool closed = std::fclose(out) == 0;
  if (!written || !closed) {
    std::filesystem::remove(temporary, error);
    return false;
  }
  std::filesystem::rename(temporary, file_, error);
  return !error;
}

}  // namespace tarnwick::audio
