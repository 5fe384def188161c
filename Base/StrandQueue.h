#pragma once
// A serial queue on an Asio strand over an io_context that the owner runs
// (on one or several threads). Delayed tasks use the steady clock and one
// steady_timer per queue, armed for the earliest due task. The io_context
// must outlive the queue. Destruction discards tasks not started and waits
// for a running one (unless called from it).

#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <memory>
#include <string>

#include "Base/SerialQueue.h"

namespace tarnwick {

class StrandQueue final : public SerialQueue {
 public:
  StrandQueue(asio::io_context& context, std::string label);
  ~StrandQueue() override;

  void post(Task task) override;
  DelayedTask postAfter(Duration delay, Task task) override;
  bool isCurrent() const override;
  const Clock& clock() const override { return steadyClock(); }
  const std::string& label() const override { return label_; }

 private:
  struct State;
  std::string label_;
  std::shared_ptr<State> state_;
};

}  // namespace tarnwick
