/*
 * Stores each call in a public list, in call order, for a test to inspect. Sends and notifications
 * end there, while a consume request carries a completion that completeConsume later runs with the
 * test's result. Nothing here locks, so calls and inspection must not overlap on different
 * threads.
 */
#pragma once
// An in-process camera runtime for tests: it records what the extension
// sends and notifies, and holds each consume request until the test answers it.

#include <deque>
#include <memory>
#include <vector>

#include "Platform/Camera/CameraExtensionProvider.h"
#include "Platform/Camera/CameraExtensionRuntime.h"

namespace tarnwick {

class FakeCameraExtensionRuntime final : public CameraExtensionRuntime {
 public:
  struct Sent {
    // The stream is kept by address, for comparing with the test's own; the pointer doesn't keep
    // it alive.
    const CameraExtensionStream* stream;
    SampleBuffer sample;
    std::uint32_t discontinuity;
    std::uint64_t hostTimeInNanoseconds;
  };
  struct PendingConsume {
    const CameraExtensionStream* stream;
    std::uint64_t clientID;
    ConsumeCompletion completion;
  };
  struct Notified {
    const CameraExtensionStream* stream;
    ScheduledOutput output;
  };

  // Only holds the provider, sharing its ownership; no thread or connection is started.
  void startService(std::shared_ptr<CameraExtensionProvider> provider) override { provider_ = std::move(provider); }
  void send(const CameraExtensionStream& stream, const SampleBuffer& sample, std::uint32_t discontinuity,
            std::uint64_t hostTimeInNanoseconds) override {
    sent.push_back({&stream, sample, discontinuity, hostTimeInNanoseconds});
  }
  void consume(const CameraExtensionStream& stream, const CameraExtensionClient& client,
               ConsumeCompletion completion) override {
    pending.push_back({&stream, client.clientID, std::move(completion)});
  }
  void notifyScheduledOutputChanged(const CameraExtensionStream& stream, ScheduledOutput output) override {
    notified.push_back({&stream, output});
  }

  // Answers the oldest pending consume request; false when none is pending.
  bool completeConsume(ConsumeResult result) {
    if (pending.empty()) return false;
    // The request leaves the queue before its completion runs, because a completion may call
    // consume again, which pushes to the same deque.
    auto request = std::move(pending.front());
    pending.pop_front();
    request.completion(std::move(result));
    return true;
  }

  const std::shared_ptr<CameraExtensionProvider>& provider() const { return provider_; }

  std::vector<Sent> sent;
  std::deque<PendingConsume> pending;
  std::vector<Notified> notified;

 private:
  std::shared_ptr<CameraExtensionProvider> provider_;
};

}  // namespace tarnwick
