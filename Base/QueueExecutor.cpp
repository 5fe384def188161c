/*
 * Keeps a queue pointer and its anchor together in one mutex-guarded location, which moveTo()
 * rewrites and later execute() calls read.
 */
#include "Base/QueueExecutor.h"

#include <stdexcept>

namespace tarnwick {

QueueExecutor::QueueExecutor(SerialQueue& queue) : location_(std::make_shared<Location>()) {
  location_->anchor = queue.anchor();
  location_->queue = &queue;
}

SerialQueue& QueueExecutor::queue() const {
  std::lock_guard lock(location_->mutex);
  return *location_->queue;
}

std::shared_ptr<QueueAnchor> QueueExecutor::anchor() const {
  std::lock_guard lock(location_->mutex);
  return location_->anchor;
}

// Const because it changes the shared location, not this object. Work already posted stays on the
// old queue.
void QueueExecutor::moveTo(SerialQueue& queue) const {
  std::lock_guard lock(location_->mutex);
  location_->anchor = queue.anchor();
  location_->queue = &queue;
}

asio::execution_context& QueueExecutor::query(asio::execution::context_t) noexcept {
  // Asio asks for a context to hold services; queues have none of their own.
  static asio::execution_context context;
  return context;
}

QueueExecutor queueExecutorOf(const asio::any_io_executor& executor) {
  // target() gives null when the wrapped executor has another type. The copy returned below shares
  // the location, so moving it moves the coroutine too.
  const auto* queueExecutor = executor.target<QueueExecutor>();
  if (!queueExecutor) throw std::logic_error("the coroutine does not run on a QueueExecutor");
  return *queueExecutor;
}

}  // namespace tarnwick
