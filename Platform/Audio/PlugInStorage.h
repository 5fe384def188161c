#pragma once
// The audio server's persistent storage for one plug-in: keys with string
// or number values, kept in one file that is replaced atomically on every
// write. Safe to call from several threads.
//
// File format: UTF-8 lines "key<TAB>type<TAB>value" with type one of
// "string", "float32", "float64", "sint32", "sint64"; in keys and string
// values a backslash, tab and line break are written as "\\", "\t", "\n".
// Unreadable lines are skipped, so a damaged file loses only those entries.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/Audio/AudioServerPlugIn.h"

namespace tarnwick::audio {

class PlugInStorage {
 public:
  // An empty path keeps everything in memory.
  explicit PlugInStorage(std::filesystem::path file);
  ~PlugInStorage();
  PlugInStorage(const PlugInStorage&) = delete;
  PlugInStorage& operator=(const PlugInStorage&) = delete;

  // A new reference the caller releases, or null when nothing is stored.
  AudioValueRef copy(const std::string& key) const;
  // False when the value's kind cannot be stored or the file cannot be written
  // (the value is kept in memory either way when its kind is storable).
  bool write(const std::string& key, AudioValueRef value);
  bool remove(const std::string& key);

 private:
  bool save() const;  // holds mutex_

  const std::filesystem::path file_;
  mutable std::mutex mutex_;
  std::map<std::string, AudioValueRef> values_;  // guarded by mutex_
};

}  // namespace tarnwick::audio
