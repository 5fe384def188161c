#pragma once
// A window list for tests: answers with a fixed list, or with each list of
// `script` in turn (the last one repeats), and counts the queries.

#include <algorithm>
#include <vector>

#include "Platform/Input/WindowList.h"

namespace tarnwick {

class FakeWindowList final : public WindowList {
 public:
  std::vector<std::optional<std::vector<WindowInfo>>> script{std::vector<WindowInfo>{}};
  std::int64_t menuLevel = 24;
  mutable std::size_t queries = 0;

  std::optional<std::vector<WindowInfo>> onScreenWindows() const override {
    std::size_t i = std::min(queries, script.size() - 1);
    ++queries;
    return script.empty() ? std::nullopt : script[i];
  }
  std::int64_t mainMenuWindowLevel() const override { return menuLevel; }
};

}  // namespace tarnwick
