#pragma once
// SIGTERM and SIGINT as quit requests. The handler only writes the signal's
// number to a pipe; a thread of this object reads it and posts the request
// to the observer's queue. One instance per process; destroying it puts the
// signals' previous handling back.

#include <signal.h>

#include <mutex>
#include <thread>

#include "Base/UniqueFd.h"
#include "Platform/Session/QuitRequests.h"

namespace tarnwick {

class SignalQuitRequests final : public QuitRequests {
 public:
  // Throws std::system_error when the pipe can't be made or the handlers
  // can't be installed, std::logic_error when another instance exists.
  SignalQuitRequests();
  ~SignalQuitRequests() override;
  SignalQuitRequests(const SignalQuitRequests&) = delete;
  SignalQuitRequests& operator=(const SignalQuitRequests&) = delete;

  void observe(SerialQueue& queue, std::function<void()> quitRequested) override;

 private:
  void readSignals();

  UniqueFd signalRead_;
  UniqueFd signalWrite_;
  UniqueFd stopRead_;
  UniqueFd stopWrite_;
  struct sigaction previousTerm_ {};
  struct sigaction previousInt_ {};
  std::mutex mutex_;
  std::shared_ptr<QueueAnchor> anchor_;  // guarded by mutex_
  std::function<void()> quitRequested_;  // guarded by mutex_
  std::thread reader_;
};

}  // namespace tarnwick
