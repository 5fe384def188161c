#pragma once
// The information file installed beside an audio plug-in library: the
// library "TarnwickAudio.so" comes with "TarnwickAudio.info" in the same
// folder. It plays the part of a bundle's information list.
//
// Format: UTF-8 text, one "key=value" a line; blanks around key and value
// are ignored, empty lines and lines starting with '#' are skipped, a later
// line replaces an earlier one with the same key. Keys used:
//   Identifier       the bundle identifier ("org.tarnwick.host.audio")
//   PlugInType       the plug-in type UUID the factory serves
//   Factory          the factory UUID, a blank, and the factory's symbol name
//   TarnwickAppName  the product's display name shown in device names
//
// Header-only and free of other project code, so the plug-in can use it.

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::PlugInInfo {

using Entries = std::map<std::string, std::string, std::less<>>;

inline std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

inline Entries parse(std::string_view text) {
  Entries entries;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = trimmed(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = trimmed(line.substr(0, equals));
    if (key.empty()) continue;
    entries.insert_or_assign(std::string(key), std::string(trimmed(line.substr(equals + 1))));
  }
  return entries;
}

// Reads and parses a file; nothing when it cannot be read. Files larger than
// 64 KiB are not information files and are refused.
inline std::optional<Entries> read(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return std::nullopt;
  std::string text;
  char chunk[4096];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0 && text.size() <= 65536) text.append(chunk, got);
  const bool failed = std::ferror(file) || text.size() > 65536;
  std::fclose(file);
  if (failed) return std::nullopt;
  return parse(text);
}

// The information file of a library: its path with the extension replaced.
inline std::string pathBeside(std::string_view libraryPath) {
  const size_t slash = libraryPath.rfind('/');
  const size_t dot = libraryPath.rfind('.');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash))
    libraryPath = libraryPath.substr(0, dot);
  return std::string(libraryPath) + ".info";
}

inline std::optional<std::string> value(const Entries& entries, std::string_view key) {
  const auto found = entries.find(key);
  if (found == entries.end()) return std::nullopt;
  return found->second;
}

}  // namespace tarnwick::PlugInInfo
