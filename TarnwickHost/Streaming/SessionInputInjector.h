/*
 * Forwards a session's input calls unchanged to an injector that it owns together with the sink
 * the injector writes to. The session sets a target display and pixel width first, and later
 * positions are mapped against it. There is no locking here, so calls reach the injector on the
 * caller's thread and in the caller's order.
 */
#pragma once
// One session's input injector as host control sees it: the concrete
// injector over an input sink of its own.

#include <memory>

#include "Platform/Input/InputEventSink.h"
#include "TarnwickHost/Control/Services/Streaming.h"
#include "TarnwickHost/Streaming/InputInjector.h"

namespace tarnwick {

class SessionInputInjector final : public control::InputInjector {
 public:
  // `sink` must not be null, as it is dereferenced to build the injector.
  SessionInputInjector(std::unique_ptr<InputEventSink> sink, const WindowList& windows,
                       tarnwick::InputInjector::DisplayBounds displayBounds)
      : sink_(std::move(sink)), injector_(*sink_, windows, std::move(displayBounds)) {}

  void setTarget(std::uint32_t displayID, std::int64_t pixelWidth) override {
    injector_.setDisplay(displayID, pixelWidth);
  }
  asio::awaitable<void> revealMenuBar(std::int64_t x, std::int64_t y, PointerButtons buttons) override {
    return injector_.revealMenuBar(x, y, buttons);
  }
  void pointer(std::int64_t x, std::int64_t y, PointerButtons buttons) override { injector_.pointer(x, y, buttons); }
  void scroll(std::int64_t x, std::int64_t y, double deltaX, double deltaY, ScrollPhase phase) override {
    injector_.scroll(x, y, deltaX, deltaY, phase);
  }
  void magnify(std::int64_t x, std::int64_t y, float delta, ScrollPhase phase) override {
    injector_.magnify(x, y, delta, phase);
  }
  void key(std::uint32_t keysym, bool isDown) override { injector_.key(keysym, isDown); }
  void releaseAll() override { injector_.releaseAll(); }

 private:
  // Must stay declared before `injector_`: members are built in this order and destroyed in
  // reverse, so the injector's sink exists for its whole life.
  std::unique_ptr<InputEventSink> sink_;
  tarnwick::InputInjector injector_;
};

}  // namespace tarnwick
