#pragma once
// Serves a camera extension's provider over a Unix-domain SOCK_SEQPACKET
// socket in the private runtime folder. Each connection is a client known
// by its peer credentials (process, user, executable), which the stream
// sources use to authorize it. One thread accepts connections and reads
// their requests; sends from the extension's threads never block (a client
// that doesn't read loses frames).
//
// Frames consumed from a sink stream are used only after they pass the
// shared-memory checks (sealed, large enough) and match one of the stream's
// formats; anything else counts as no frame.

#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Base/ByteReader.h"
#include "Base/LogSink.h"
#include "Base/UniqueFd.h"
#include "Platform/Camera/CameraExtensionProvider.h"

namespace tarnwick {

namespace SeqPacket {
struct Packet;
}

class SocketCameraRuntime final : public CameraExtensionRuntime {
 public:
  SocketCameraRuntime(std::filesystem::path socketPath, LogSink& log);
  // Stops serving and removes the socket.
  ~SocketCameraRuntime() override;
  // The same, ahead of destruction: the service thread has ended when it
  // returns, so no client request reaches the provider any more, while the
  // extension's queues may still call send and consume. Idempotent; the
  // destructor calls it.
  void stop();

  void startService(std::shared_ptr<CameraExtensionProvider> provider) override;
  void send(const CameraExtensionStream& stream, const SampleBuffer& sample, std::uint32_t discontinuity,
            std::uint64_t hostTimeInNanoseconds) override;
  void consume(const CameraExtensionStream& stream, const CameraExtensionClient& client,
               ConsumeCompletion completion) override;
  void notifyScheduledOutputChanged(const CameraExtensionStream& stream, ScheduledOutput output) override;

 private:
  struct Connection;
  struct StreamEntry {
    std::uint32_t object;
    std::uint32_t deviceObject;
    std::shared_ptr<CameraExtensionStream> stream;
  };
  struct Pending {
    std::uint64_t clientID;
    std::uint32_t streamObject;
    ConsumeCompletion completion;
  };

  void run();
  void admit(UniqueFd socket);
  void drop(const std::shared_ptr<Connection>& connection);
  // False when the client broke the protocol and must be dropped.
  bool handle(const std::shared_ptr<Connection>& connection, SeqPacket::Packet& packet);
  void answerStart(const std::shared_ptr<Connection>& connection, std::uint32_t request, std::uint32_t device,
                   std::uint32_t stream, bool start);
  void answerConsume(const std::shared_ptr<Connection>& connection, std::uint32_t request, bool hasSample,
                     std::uint64_t sequenceNumber, SeqPacket::Packet& packet, ByteReader& in);
  const StreamEntry* streamEntry(std::uint32_t object) const;
  const StreamEntry* streamEntry(const CameraExtensionStream& stream) const;
  std::vector<std::shared_ptr<Connection>> readersOf(std::uint32_t streamObject);

  std::filesystem::path socketPath_;
  LogSink& log_;
  std::shared_ptr<CameraExtensionProvider> provider_;
  // Fixed once the service starts.
  std::vector<std::shared_ptr<CameraExtensionDevice>> devices_;  // object numbers 2, 3, ...
  std::vector<StreamEntry> streams_;                             // numbered after the devices
  UniqueFd listener_;
  UniqueFd wake_;
  std::thread thread_;
  bool bound_ = false;

  // Guards everything below; never held while calling a source or a completion.
  std::mutex mutex_;
  std::unordered_map<std::uint64_t, std::shared_ptr<Connection>> connections_;
  std::unordered_map<std::uint32_t, Pending> pending_;
  std::uint32_t nextRequest_ = 1;
  std::uint64_t nextClient_ = 1;
  bool stopping_ = false;
};

}  // namespace tarnwick
