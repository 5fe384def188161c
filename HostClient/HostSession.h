#pragma once
// The client side of one running session with a Mac: it owns the session's
// channel after the handshake, turns the user's input into messages,
// receives the host's messages and turns them into events, decodes the
// screen video (asking for a keyframe when decoding fails), keeps the
// connection alive with pings, and ends the session when the host stops
// answering.
//
// The session is an actor on its queue: every operation, the receive loop
// and the watchdog run there one at a time. Public operations may be
// awaited from any queue; they do their work on the session's and return to
// the caller's. Handlers are called on the session's queue.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Base/SerialQueue.h"
#include "Base/TaskHandle.h"
#include "HostClient/HostPairing.h"
#include "HostClient/SessionChannel.h"
#include "HostClient/SessionEventStream.h"
#include "HostClient/VideoDecoder.h"
#include "Platform/Settings/SettingsStore.h"
#include "RemoteCore/ChannelError.h"
#include "RemoteCore/ClipboardImageAssembler.h"
#include "RemoteCore/FileTransferError.h"
#include "RemoteCore/RemoteDesktopSession.h"

namespace tarnwick {

// What sessions and handshakes run on; everything must outlive them.
struct HostSessionEnvironment {
  SerialQueue& queue;                 // the session's actor
  SessionConnector& connector;        // opens channels
  const SettingsStore& settings;      // trusted ranges for the transport's interface rule
  VideoDecompression& decompression;  // the video decoder's backend
  // Times the host's answers (the watchdog, the pings' client time). It must
  // count while the system sleeps (Base/BootTimeClock.h), so a device that
  // slept past the contact timeout notices at its next check; the queue's own
  // steady clock stops during sleep. Tests pass a ManualClock.
  const Clock& contactClock;
};

class HostSession final : public RemoteDesktopSession, public std::enable_shared_from_this<HostSession> {
 public:
  // Camera frames are dropped from this many unsent bytes on (512 KiB).
  static constexpr std::int64_t cameraBacklogLimit = 524'288;
  // The watchdog pings every half second and gives up after 3 s without a pong.
  static constexpr Duration pingInterval = std::chrono::milliseconds(500);
  static constexpr Duration contactTimeout = std::chrono::seconds(3);
  // Frames handed to the decoder and not yet decoded beyond which delta
  // frames are dropped up to the next keyframe (one is requested): about
  // 67 ms of video at 60 frames a second, so a slow decoder costs pictures,
  // not an ever-growing delay.
  static constexpr std::int64_t decodeBacklogLimit = 4;

  // The handshakes take their arguments by value, as they run after the
  // call's temporaries are gone; the environment's referents must outlive them.
  // Pairs with the Mac at `endpoint` using the code it shows. Throws
  // Failure<ChannelError> (with the host's or our sentence) or the failure
  // of the channel, unchanged.
  static asio::awaitable<HostPairing> pair(HostSessionEnvironment environment, NetworkEndpoint endpoint,
                                           std::string code, std::string deviceName);
  // Connects with the key derived from `pairing`, says hello and returns a
  // new, not yet started session with the host's description.
  static asio::awaitable<std::pair<std::shared_ptr<HostSession>, HostInfo>> connect(
      HostSessionEnvironment environment, NetworkEndpoint endpoint, HostPairing pairing, std::string deviceName,
      std::optional<ClientScreen> screen, HostFeatures features);

  HostSession(const HostSessionEnvironment& environment, std::unique_ptr<SessionChannel> channel,
              HostFeatures features);
  ~HostSession() override;

  // RemoteDesktopSession
  std::shared_ptr<Framebuffer> framebuffer() const override { return framebuffer_; }
  asio::awaitable<std::optional<RemoteSessionEvent>> nextEvent() override { return events_.next(); }
  std::shared_ptr<SessionStatistics> statistics() const override { return statistics_; }
  asio::awaitable<void> start() override;
  asio::awaitable<void> send(RemoteInput input) override;
  asio::awaitable<void> close() override { return close(std::nullopt); }

  asio::awaitable<void> close(std::optional<std::string> reason);
  // True when the packet went to the channel, false when it was dropped for back-pressure.
  asio::awaitable<bool> sendCameraVideo(VideoPacket packet);
  asio::awaitable<void> cameraStopped();
  asio::awaitable<void> sendMicrophoneAudio(AudioPacket packet);
  // Sends one file; returns the name under which the Mac saved it. Throws
  // Failure<ChannelError> or Failure<FileTransferError>. The upload is a
  // task of its own: `progress` is called from wherever the channel runs it
  // (the upload's queue for MessageSessionChannel).
  asio::awaitable<std::string> sendFile(std::filesystem::path file, std::string name,
                                        std::function<void(double)> progress);

  // Each replaces the previous handler; safe from any thread.
  void setCameraKeyframeHandler(std::function<void()> handler);
  void setAudioHandler(std::function<void(const AudioPacket&)> handler);
  // Called at once with the host's last demand.
  void setMicrophoneDemandHandler(std::function<void(bool)> handler);
  // Called at once with the current notice (also when there is none).
  void setNoticeHandler(std::function<void(const std::optional<std::string>&)> handler);
  // Called at once when a list is stored.
  void setMacSetupHandler(std::function<void(const std::vector<MacSetupItem>&)> handler);

  HostFeatures features() const { return features_; }

 private:
  using Outcome = std::variant<std::string, std::exception_ptr>;

  template <typename T>
  asio::awaitable<T> onQueue(asio::awaitable<T> body);
  asio::awaitable<void> receiveLoop();
  asio::awaitable<void> watchdog();
  void dispatch(const HostMessage& message);
  void handleVideo(const VideoPacket& packet);
  void keyframeRecovery(std::uint64_t generation);
  void handlePong(std::uint64_t clientTime);
  void closeNow(std::optional<std::string> reason);
  void deliverFileOutcome(std::uint32_t transfer, Outcome outcome);
  std::uint64_t uptimeNanoseconds() const;
  void onActor(std::function<void(HostSession&)> work);

  SerialQueue& queue_;
  const Clock& contactClock_;
  std::shared_ptr<Framebuffer> framebuffer_;
  SessionEventStream events_;
  std::shared_ptr<SessionStatistics> statistics_;
  std::unique_ptr<SessionChannel> channel_;
  const HostFeatures features_;
  VideoDecoder decoder_;
  std::vector<TaskHandle<>> tasks_;
  bool awaitingKeyframe_ = true;
  std::uint64_t decoderGeneration_ = 0;
  TimePoint lastPong_;
  std::uint32_t lastRoundTrip_ = 0;
  bool isClosed_ = false;
  std::function<void()> cameraKeyframeHandler_;
  std::function<void(const AudioPacket&)> audioHandler_;
  std::function<void(bool)> microphoneDemandHandler_;
  bool microphoneWanted_ = false;
  std::function<void(const std::optional<std::string>&)> noticeHandler_;
  std::optional<std::string> notice_;
  std::function<void(const std::vector<MacSetupItem>&)> macSetupHandler_;
  std::optional<std::vector<MacSetupItem>> macSetup_;
  ClipboardImageAssembler clipboardImage_;
  std::uint32_t imageTransfers_ = 0;
  std::uint32_t fileTransfers_ = 0;
  struct FileSending {
    std::uint32_t transfer;
    TaskHandle<> task;
  };
  std::optional<FileSending> fileSending_;
  std::map<std::uint32_t, OnceCompletion<std::string>> fileReplies_;
  // At most one answer: only the upload in progress can still be waiting
  // for one, so answers for any other transfer number are not kept.
  std::map<std::uint32_t, Outcome> fileOutcomes_;
};

}  // namespace tarnwick
