/*
 * Holds the clipboard as a map from type name to bytes, together with a change count. Both setters
 * end in copy, so a write replaces all types at once and raises the count by one, just as a
 * simulated copy by another program does. Reading leaves the count alone.
 */
#pragma once
// A clipboard in memory for tests: other programs' copies are played by
// `copy`, which replaces the contents and moves the change count.

#include <map>

#include "Platform/Pasteboard/Pasteboard.h"

namespace tarnwick {

class MemoryPasteboard final : public Pasteboard {
 public:
  using Contents = std::map<std::string, std::vector<std::uint8_t>, std::less<>>;

  void copy(Contents contents) {
    contents_ = std::move(contents);
    ++count_;
  }
  void copyText(const std::string& text, std::vector<std::string> extraTypes = {}) {
    Contents c{{std::string(textType), {text.begin(), text.end()}}};
    // Extra types are listed but have no bytes, so data() gives an empty vector for them, not
    // nullopt.
    for (auto& t : extraTypes) c[t] = {};
    copy(std::move(c));
  }
  const Contents& contents() const { return contents_; }

  std::int64_t changeCount() override { return count_; }
  // The names come in the map's sorted order, not in the order they were copied.
  std::vector<std::string> types() override {
    std::vector<std::string> names;
    for (const auto& [type, bytes] : contents_) names.push_back(type);
    return names;
  }
  std::optional<std::string> text() override {
    auto it = contents_.find(textType);
    if (it == contents_.end()) return std::nullopt;
    return std::string(it->second.begin(), it->second.end());
  }
  std::optional<std::vector<std::uint8_t>> data(std::string_view type) override {
    auto it = contents_.find(type);
    if (it == contents_.end()) return std::nullopt;
    return it->second;
  }
  void setText(const std::string& text) override { copyText(text); }
  void setData(std::string_view type, const std::vector<std::uint8_t>& bytes) override {
    copy(Contents{{std::string(type), bytes}});
  }

 private:
  Contents contents_;
  // Starts at 1, so the first copy makes it 2.
  std::int64_t count_ = 1;
};

}  // namespace tarnwick
