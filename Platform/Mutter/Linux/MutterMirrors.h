#pragma once
// The host's mirrors that mutter cannot show itself: a virtual monitor whose
// picture is another monitor of a different size (mutter's own mirroring, a
// logical monitor of several, wants one mode size, and mutter 43 ends the
// session when a screen cast's virtual monitor is switched off). mutter
// keeps such a virtual monitor where it stands; the display system reports
// it as showing its source, and capture records the source scaled to the
// virtual monitor's size. Only the host process mirrors, captures and sends
// input, so the record lives in it, shared by its display system and its
// capture. Safe to use from any thread; watchers run on the changing thread.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace tarnwick {

class MutterMirrors {
 public:
  using Watcher = std::function<void()>;

  // The virtual monitor `mirror` shows `source` (connectors).
  void set(const std::string& mirror, const std::string& source) {
    change([&] { return set_(mirror, source); });
  }
  // `mirror` shows itself again.
  void clear(const std::string& mirror) {
    change([&] { return mirrors_.erase(mirror) > 0; });
  }
  std::optional<std::string> sourceOf(const std::string& mirror) const {
    std::lock_guard guard(mutex_);
    auto it = mirrors_.find(mirror);
    return it == mirrors_.end() ? std::nullopt : std::optional(it->second);
  }
  // The virtual monitor showing `source`, when one does.
  std::optional<std::string> mirrorOf(const std::string& source) const {
    std::lock_guard guard(mutex_);
    for (const auto& [mirror, shown] : mirrors_)
      if (shown == source) return mirror;
    return std::nullopt;
  }
  std::map<std::string, std::string> all() const {
    std::lock_guard guard(mutex_);
    return mirrors_;
  }
  // `watcher` runs after every change until unwatch(token).
  int watch(Watcher watcher) {
    std::lock_guard guard(mutex_);
    watchers_[++lastToken_] = std::move(watcher);
    return lastToken_;
  }
  void unwatch(int token) {
    std::lock_guard guard(mutex_);
    watchers_.erase(token);
  }

 private:
  bool set_(const std::string& mirror, const std::string& source) {
    auto [it, added] = mirrors_.try_emplace(mirror, source);
    if (added || it->second == source) return added;
    it->second = source;
    return true;
  }
  template <typename Change>
  void change(Change f) {
    std::map<int, Watcher> watchers;
    {
      std::lock_guard guard(mutex_);
      if (!f()) return;
      watchers = watchers_;
    }
    for (auto& [token, w] : watchers) w();
  }

  mutable std::mutex mutex_;
  std::map<std::string, std::string> mirrors_;  // mirror → source; guarded by mutex_
  std::map<int, Watcher> watchers_;             // guarded by mutex_
  int lastToken_ = 0;                           // guarded by mutex_
};

}  // namespace tarnwick
