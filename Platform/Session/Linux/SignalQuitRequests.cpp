/*
 * Moves signals out of handler context, where locking a mutex or posting a task is not allowed,
 * onto a thread where both are. A second pipe wakes that thread for shutdown, so destruction needs
 * no signal.
 */
#include "Platform/Session/Linux/SignalQuitRequests.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace tarnwick {

namespace {

// A signal handler receives no object pointer, so it finds the pipe here; -1 means none.
std::atomic<int> signalPipe{-1};
std::atomic<bool> instanceExists{false};

void onSignal(int signal) {
  // The interrupted code may be about to read errno, which write can change.
  const int savedErrno = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  // A full pipe already holds a request that is still to be read.
  (void)!::write(signalPipe.load(), &number, 1);
  errno = savedErrno;
}

std::pair<UniqueFd, UniqueFd> makePipe() {
  int fds[2];
  // Non-blocking mode keeps the handler from hanging on a full pipe and lets the draining loop
  // end.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace

SignalQuitRequests::SignalQuitRequests() {
  if (instanceExists.exchange(true)) throw std::logic_error("signal quit requests are already observed");
  try {
    std::tie(signalRead_, signalWrite_) = makePipe();
    std::tie(stopRead_, stopWrite_) = makePipe();
  } catch (...) {
    // A throwing constructor runs no destructor, so the claim is released here.
    instanceExists = false;
    throw;
  }
  // Set before the handlers are installed, so the first signal already finds the pipe.
  signalPipe = signalWrite_.get();
  struct sigaction action {};
  action.sa_handler = onSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  if (::sigaction(SIGTERM, &action, &previousTerm_) != 0 || ::sigaction(SIGINT, &action, &previousInt_) != 0) {
    const int error = errno;
    ::sigaction(SIGTERM, &previousTerm_, nullptr);
    signalPipe = -1;
    instanceExists = false;
    throw std::system_error(error, std::generic_category(), "sigaction");
  }
  reader_ = std::thread([this] { readSignals(); });
}

SignalQuitRequests::~SignalQuitRequests() {
  ::sigaction(SIGTERM, &previousTerm_, nullptr);
  ::sigaction(SIGINT, &previousInt_, nullptr);
  // The handlers are already restored, and the pipes must outlive the thread, hence the join.
  const unsigned char stop = 0;
  (void)!::write(stopWrite_.get(), &stop, 1);
  reader_.join();
  signalPipe = -1;
  instanceExists = false;
}

void SignalQuitRequests::observe(SerialQueue& queue, std::function<void()> quitRequested) {
  std::lock_guard lock(mutex_);
  anchor_ = queue.anchor();
  quitRequested_ = std::move(quitRequested);
}

void SignalQuitRequests::readSignals() {
  while (true) {
    pollfd fds[2] = {{signalRead_.get(), POLLIN, 0}, {stopRead_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      // SA_RESTART doesn't cover poll, so a signal can interrupt it.
      if (errno == EINTR) continue;
      return;
    }
    // Stop is checked first, so signals still unread at destruction are dropped.
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;
    // Signals that arrived together make one request.
    unsigned char numbers[64];
    while (::read(signalRead_.get(), numbers, sizeof numbers) > 0) {
    }
    std::lock_guard lock(mutex_);
    if (anchor_ && quitRequested_) anchor_->post([callback = quitRequested_] { callback(); });
  }
}

}  // namespace tarnwick
