#pragma once
// A sink that records every event in order, for tests. Posting can be made
// to fail (the event is recorded as refused and not kept in `events`).

#include <chrono>
#include <utility>
#include <variant>
#include <vector>

#include "Platform/Input/InputEventSink.h"

namespace tarnwick {

class RecordingInputEventSink final : public InputEventSink {
 public:
  using Event = std::variant<MouseEvent, KeyEvent, TextEvent, ScrollEvent, ZoomEvent>;

  std::vector<Event> events;
  bool failsPosting = false;
  std::size_t refused = 0;
  Duration interval = std::chrono::milliseconds(400);

  bool post(const MouseEvent& e) override { return record(e); }
  bool post(const KeyEvent& e) override { return record(e); }
  bool post(const TextEvent& e) override { return record(e); }
  bool post(const ScrollEvent& e) override { return record(e); }
  bool post(const ZoomEvent& e) override { return record(e); }
  Duration doubleClickInterval() const override { return interval; }

  // The recorded events of one kind, in order.
  template <typename E>
  std::vector<E> only() const {
    std::vector<E> out;
    for (const auto& e : events)
      if (auto* p = std::get_if<E>(&e)) out.push_back(*p);
    return out;
  }
  std::vector<Event> take() { return std::exchange(events, {}); }

 private:
  template <typename E>
  bool record(const E& e) {
    if (failsPosting) {
      ++refused;
      return false;
    }
    events.emplace_back(std::in_place_type<E>, e);
    return true;
  }
};

}  // namespace tarnwick
