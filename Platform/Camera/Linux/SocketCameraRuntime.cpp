/*
 * Serves a provider's camera devices and streams to other processes over a Unix socket. One thread
 * polls the listener and the clients, admits new connections and passes each packet to handle(),
 * which answers it or feeds a waiting consume request. Frames, consume requests and output notices
 * go out through send(), consume() and notifyScheduledOutputChanged(), which may run on other
 * threads. The connections, their started streams and the pending requests are therefore shared
 * under mutex_, which is released before the provider, its streams or a completion is called.
 * startService() must fill the object tables before the thread starts, because they are read
 * without the lock.
 */
#include "Platform/Camera/Linux/SocketCameraRuntime.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "Base/ErrnoText.h"
#include "Base/Error.h"
#include "Platform/Camera/CameraWireProtocol.h"
#include "Platform/Camera/Linux/SeqPacket.h"

namespace tarnwick {

using CameraWire::Message;
using CameraWire::Status;

namespace {

// Object numbers share one space: 1 is the provider, devices follow from 2, and streams come after
// the last device.
constexpr std::uint32_t providerObject = 1;
constexpr std::uint32_t firstObject = 2;
constexpr int listenBacklog = 16;

// Reads errno, so it must be called before another system call can overwrite the failure.
CameraError systemError(const std::string& what) { return {CameraError::Code::system, what + ": " + errnoText(errno)}; }

// The path must leave room for its terminating zero. With the 108 bytes Linux gives sun_path, 107
// characters fit and 108 yield nullopt.
std::optional<sockaddr_un> addressOf(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// readlink adds no terminating zero, so the string is built from the returned length. A link that
// can't be read gives an empty path, and the client is still offered to the provider with it.
std::string executableOf(pid_t pid) {
  char buffer[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t length = ::readlink(link.c_str(), buffer, sizeof(buffer) - 1);
  return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

bool sendMessage(int socket, const ByteWriter& out, int fd = -1) { return SeqPacket::send(socket, out.view(), fd); }

// Begins each answer with its type and the request number the client sent, which lets the client
// match answers to requests.
ByteWriter reply(Message type, std::uint32_t request) {
  ByteWriter out(64);
  out.u8(static_cast<std::uint8_t>(type));
  out.u32(request);
  return out;
}

CameraWire::FrameRecord recordOf(const SampleBuffer& sample) {
  return {sample.duration, sample.presentationTime, sample.image.layout()};
}

}  // namespace

// Held by shared pointer: a sender that has picked its readers keeps the socket descriptor open
// until it finishes, even if the loop drops the client meanwhile. That is why drop() shuts the
// socket down rather than closing it.
struct SocketCameraRuntime::Connection {
  UniqueFd socket;
  std::shared_ptr<const CameraExtensionClient> client;
  std::set<std::uint32_t> startedStreams;  // guarded by the runtime's mutex_
};

SocketCameraRuntime::SocketCameraRuntime(std::filesystem::path socketPath, LogSink& log)
    : socketPath_(std::move(socketPath)), log_(log) {}

SocketCameraRuntime::~SocketCameraRuntime() { stop(); }

// Can be called again, as the destructor does: a joined thread and a cleared bound_ leave nothing
// to do. The flag is set before the wake-up write, so the loop finds it when poll returns. Joining
// comes before the unlink, so the clients have been dropped by the time the socket file goes.
void SocketCameraRuntime::stop() {
  if (thread_.joinable()) {
    {
      std::lock_guard guard(mutex_);
      stopping_ = true;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_.get(), &one, sizeof(one));
    thread_.join();
  }
  if (bound_) ::unlink(socketPath_.c_str());
  bound_ = false;
}

void SocketCameraRuntime::startService(std::shared_ptr<CameraExtensionProvider> provider) {
  provider_ = std::move(provider);
  // Counts past the devices first so that stream numbers can't collide with theirs. With two
  // devices holding one stream each, the devices are 2 and 3 and the streams 4 and 5.
  std::uint32_t next = firstObject;
  for (const auto& device : provider_->devices()) {
    devices_.push_back(device);
    ++next;
  }
  // Each entry records its device's number, d + 2, which later lets a request naming a stream
  // under the wrong device be refused.
  for (std::size_t d = 0; d < devices_.size(); ++d)
    for (const auto& stream : devices_[d]->streams())
      streams_.push_back({next++, static_cast<std::uint32_t>(firstObject + d), stream});

  const auto address = addressOf(socketPath_);
  if (!address) raise(CameraError{CameraError::Code::system, "socket path too long: " + socketPath_.string()});
  listener_.reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!listener_) raise(systemError("socket"));
  auto bindListener = [&] {
    return ::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0;
  };
  if (!bindListener()) {
    if (errno != EADDRINUSE) raise(systemError("bind " + socketPath_.string()));
    // A socket left by a service that ended is removed; a live one is not
    // taken over, even when it has stopped accepting (its backlog full).
    UniqueFd probe(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    // The probe doesn't block, so a full backlog shows up as EAGAIN, which also proves that a
    // listener exists. Other failures lead to the path being unlinked and bound once more.
    if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0 || errno == EAGAIN)
      raise(CameraError{CameraError::Code::system, "another camera service serves " + socketPath_.string()});
    ::unlink(socketPath_.c_str());
    if (!bindListener()) raise(systemError("bind " + socketPath_.string()));
  }
  // Set before the remaining steps that can raise, so that stop() still removes the socket file if
  // one of them fails.
  bound_ = true;
  ::chmod(socketPath_.c_str(), 0600);
  if (::listen(listener_.get(), listenBacklog) != 0) raise(systemError("listen"));
  // Must exist before the thread starts, since the loop puts it first in its poll list.
  wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_) raise(systemError("eventfd"));
  thread_ = std::thread([this] { run(); });
}

void SocketCameraRuntime::run() {
  std::vector<std::shared_ptr<Connection>> open;
  std::vector<pollfd> watched;
  SeqPacket::Packet packet;
  for (;;) {
    // The list is rebuilt each round with zeroed results, so a poll interrupted by a signal finds
    // no events and simply goes round again. Entries 0 and 1 are the wake-up and the listener;
    // client i of the open list sits at i + 2.
    watched.assign({{wake_.get(), POLLIN, 0}, {listener_.get(), POLLIN, 0}});
    for (const auto& connection : open) watched.push_back({connection->socket.get(), POLLIN, 0});
    if (::poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR) break;
    {
      std::lock_guard guard(mutex_);
      if (stopping_) break;
    }
    if (watched[1].revents & POLLIN) {
      UniqueFd accepted(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (accepted) admit(std::move(accepted));
    }
    // Departures are collected and handled after the scan, because erasing from the open list
    // inside it would shift the connections against their poll entries.
    std::vector<std::shared_ptr<Connection>> gone;
    for (std::size_t i = 2; i < watched.size(); ++i) {
      // Tests for any event, not only POLLIN, so a hang-up or socket error also reaches receive()
      // and ends the connection there.
      if (watched[i].revents == 0) continue;
      const auto& connection = open[i - 2];
      const auto received = SeqPacket::receive(connection->socket.get(), CameraWire::maxPacketSize, packet);
      if (received == SeqPacket::Received::closed) {
        gone.push_back(connection);
      } else if (received == SeqPacket::Received::malformed || !handle(connection, packet)) {
        log_.write(LogSink::Level::error,
                   "Dropped camera client " + std::to_string(connection->client->pid) + ": malformed message");
        gone.push_back(connection);
      }
    }
    for (const auto& connection : gone) {
      std::erase(open, connection);
      drop(connection);
    }
    // Takes the list afresh from the map, which is how a client admitted in this round enters the
    // next poll.
    std::lock_guard guard(mutex_);
    open.clear();
    for (const auto& [id, connection] : connections_) open.push_back(connection);
  }
  // On the way out every open connection gets the full drop, so its waiting requests complete and
  // the streams it alone was reading stop.
  for (const auto& connection : open) drop(connection);
}

// The process and user come from the kernel's SO_PEERCRED, not from anything the client says. The
// connection enters the map only after the provider accepts it; each early return destroys the
// socket's owner and so closes it.
void SocketCameraRuntime::admit(UniqueFd socket) {
  ucred credentials{};
  socklen_t length = sizeof(credentials);
  if (::getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return;
  // A client that stops reading may hold only a few packets in its queue:
  // every queued frame keeps its shared memory alive, and the default buffer
  // would let a stalled reader pin a few hundred frames. Any one packet of
  // the protocol still fits.
  const int sendBuffer = static_cast<int>(CameraWire::maxPacketSize);
  ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof(sendBuffer));
  auto client = std::make_shared<CameraExtensionClient>();
  client->pid = credentials.pid;
  client->uid = credentials.uid;
  client->executablePath = executableOf(credentials.pid);
  {
    std::lock_guard guard(mutex_);
    client->clientID = nextClient_++;
  }
  if (!provider_->source().connectClient(*client)) return;
  auto connection = std::make_shared<Connection>();
  connection->socket = std::move(socket);
  connection->client = std::move(client);
  std::lock_guard guard(mutex_);
  connections_[connection->client->clientID] = connection;
}

// Undoes everything the client had a part in, under the lock for the tables and outside it for the
// callbacks. A completion or a stream source may call back into consume() or send(), which need
// the same mutex.
void SocketCameraRuntime::drop(const std::shared_ptr<Connection>& connection) {
  ::shutdown(connection->socket.get(), SHUT_RDWR);
  std::vector<const StreamEntry*> toStop;
  std::vector<ConsumeCompletion> abandoned;
  {
    std::lock_guard guard(mutex_);
    // Whoever erases the entry does the rest, so a second call for the same connection neither
    // stops streams nor reports the disconnect again. Erasing first also keeps this client out of
    // the search for other readers below.
    if (connections_.erase(connection->client->clientID) == 0) return;
    for (const std::uint32_t object : connection->startedStreams) {
      const bool othersRead = std::any_of(connections_.begin(), connections_.end(), [&](const auto& entry) {
        return entry.second->startedStreams.contains(object);
      });
      // A stream is stopped only when its last reader leaves: if clients A and B both read stream
      // 4, dropping A leaves it running and dropping B stops it.
      if (!othersRead)
        if (const auto* entry = streamEntry(object)) toStop.push_back(entry);
    }
    connection->startedStreams.clear();
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->second.clientID == connection->client->clientID) {
        abandoned.push_back(std::move(it->second.completion));
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Requests this client was asked to fill can no longer be answered by it, so they complete as
  // unavailable instead of waiting forever.
  for (auto& completion : abandoned) completion(unavailableResult());
  for (const auto* entry : toStop) entry->stream->source().stopStream();
  provider_->source().disconnectClient(*connection->client);
}

const SocketCameraRuntime::StreamEntry* SocketCameraRuntime::streamEntry(std::uint32_t object) const {
  for (const auto& entry : streams_)
    if (entry.object == object) return &entry;
  return nullptr;
}

const SocketCameraRuntime::StreamEntry* SocketCameraRuntime::streamEntry(const CameraExtensionStream& stream) const {
  for (const auto& entry : streams_)
    if (entry.stream.get() == &stream) return &entry;
  return nullptr;
}

// Returning false makes the loop drop the client. That covers an unknown message type, a packet
// that ends too early or has invalid content, and a direct reply that could not be queued.
// Requests refused with a status, such as an unknown object, keep the connection.
bool SocketCameraRuntime::handle(const std::shared_ptr<Connection>& connection, SeqPacket::Packet& packet) {
  try {
    ByteReader in{std::span<const std::uint8_t>(packet.bytes)};
    const auto type = static_cast<Message>(in.u8());
    const std::uint32_t request = in.u32();
    const int socket = connection->socket.get();
    switch (type) {
      case Message::listDevices: {
        auto out = reply(Message::devices, request);
        out.u32(static_cast<std::uint32_t>(devices_.size()));
        for (std::size_t d = 0; d < devices_.size(); ++d) {
          out.u32(static_cast<std::uint32_t>(firstObject + d));
          CameraWire::writeText(out, devices_[d]->deviceID());
          CameraWire::writeText(out, devices_[d]->localizedName());
        }
        return sendMessage(socket, out);
      }
      case Message::listStreams: {
        const std::uint32_t device = in.u32();
        auto out = reply(Message::streams, request);
        // An unknown device gets noSuchObject followed by a count of zero, so the reply has the
        // same layout either way.
        const bool known = device >= firstObject && device < firstObject + devices_.size();
        out.u8(static_cast<std::uint8_t>(known ? Status::ok : Status::noSuchObject));
        std::vector<const StreamEntry*> list;
        for (const auto& entry : streams_)
          if (entry.deviceObject == device) list.push_back(&entry);
        out.u32(static_cast<std::uint32_t>(list.size()));
        for (const auto* entry : list) {
          out.u32(entry->object);
          CameraWire::writeText(out, entry->stream->streamID());
          CameraWire::writeText(out, entry->stream->localizedName());
          out.u8(static_cast<std::uint8_t>(entry->stream->direction()));
          const auto formats = entry->stream->source().formats();
          // The count written here and the loop's limit must agree, or the client would misread
          // what follows. A stream with 20 formats announces 16 and writes the first 16.
          out.u8(static_cast<std::uint8_t>(std::min<std::size_t>(formats.size(), 16)));
          for (std::size_t f = 0; f < formats.size() && f < 16; ++f) CameraWire::writeFormat(out, formats[f]);
        }
        return sendMessage(socket, out);
      }
      case Message::getProperties: {
        const std::uint32_t object = in.u32();
        const CameraPropertySet requested(in.u32());
        std::optional<CameraProperties> values;
        // The number alone selects the target. With two devices, 1 asks the provider, 2 and 3
        // index devices 0 and 1, and anything else is looked up among the streams.
        if (object == providerObject) {
          values = provider_->source().providerProperties(requested);
        } else if (object >= firstObject && object < firstObject + devices_.size()) {
          values = devices_[object - firstObject]->source().deviceProperties(requested);
        } else if (const auto* entry = streamEntry(object)) {
          values = entry->stream->source().streamProperties(requested);
        }
        auto out = reply(Message::properties, request);
        out.u8(static_cast<std::uint8_t>(values ? Status::ok : Status::noSuchObject));
        CameraWire::writeProperties(out, values.value_or(CameraProperties{}));
        return sendMessage(socket, out);
      }
      case Message::startStream:
      case Message::stopStream: {
        const std::uint32_t device = in.u32();
        const std::uint32_t stream = in.u32();
        answerStart(connection, request, device, stream, type == Message::startStream);
        return true;
      }
      case Message::consumeReply: {
        const bool hasSample = in.u8() != 0;
        // The sequence number is in the packet only when a sample is; without one it is taken as 0
        // and nothing more is read.
        const std::uint64_t sequenceNumber = hasSample ? in.u64() : 0;
        answerConsume(connection, request, hasSample, sequenceNumber, packet, in);
        return true;
      }
      default: return false;
    }
  } catch (const ReadPastEnd&) {
    return false;
  } catch (const CameraWire::Malformed&) {
    return false;
  }
}

// Turns each client's start and stop into calls on the shared stream source: only the first reader
// starts it and only the last one stops it. Starting a stream twice, or stopping one not started,
// changes nothing and still answers ok. Started streams are changed only here and in drop(), both
// on the loop thread, so the state can't shift between the separate locked sections.
void SocketCameraRuntime::answerStart(const std::shared_ptr<Connection>& connection, std::uint32_t request,
                                      std::uint32_t device, std::uint32_t object, bool start) {
  const StreamEntry* entry = streamEntry(object);
  Status status = Status::ok;
  if (!entry || entry->deviceObject != device) {
    status = Status::noSuchObject;
  } else if (start) {
    bool first = false;
    bool already = false;
    {
      std::lock_guard guard(mutex_);
      already = connection->startedStreams.contains(object);
    }
    if (!already) {
      // Each client is authorized for itself, even when the stream is already running for another.
      // The call is made without the lock because it enters the provider's code.
      if (!entry->stream->source().authorizedToStartStream(connection->client)) {
        status = Status::notAuthorized;
      } else {
        std::lock_guard guard(mutex_);
        // Looked up before the insertion below; afterwards this client would count as a reader and
        // the stream would never be started.
        first = std::none_of(connections_.begin(), connections_.end(),
                             [&](const auto& e) { return e.second->startedStreams.contains(object); });
        connection->startedStreams.insert(object);
      }
    }
    // The client is already listed as a reader, so frames sent while the source is starting reach
    // it, possibly ahead of the result message. If the source refuses, the entry is taken back.
    if (first && !entry->stream->source().startStream()) {
      std::lock_guard guard(mutex_);
      connection->startedStreams.erase(object);
      status = Status::refused;
    }
  } else {
    bool last = false;
    {
      std::lock_guard guard(mutex_);
      // The erase result keeps a client that never started the stream from stopping it, and
      // removing the entry first means the search sees only other readers.
      if (connection->startedStreams.erase(object) > 0)
        last = std::none_of(connections_.begin(), connections_.end(),
                            [&](const auto& e) { return e.second->startedStreams.contains(object); });
    }
    if (last && !entry->stream->source().stopStream()) status = Status::refused;
  }
  auto out = reply(Message::result, request);
  out.u8(static_cast<std::uint8_t>(status));
  sendMessage(connection->socket.get(), out);
}

// Matches the reply to the request made by consume(), checks the frame and hands the outcome to
// the stored completion. A reply without a sample completes with neither buffer nor error.
void SocketCameraRuntime::answerConsume(const std::shared_ptr<Connection>& connection, std::uint32_t request,
                                        bool hasSample, std::uint64_t sequenceNumber, SeqPacket::Packet& packet,
                                        ByteReader& in) {
  // Read before the request is taken: a malformed reply throws here and
  // leaves the request pending, so dropping this client still completes it.
  std::optional<CameraWire::FrameRecord> record;
  if (hasSample) record = CameraWire::readFrame(in);
  std::optional<Pending> asked;
  {
    std::lock_guard guard(mutex_);
    auto it = pending_.find(request);
    // Only the client that was asked may answer.
    if (it == pending_.end() || it->second.clientID != connection->client->clientID) return;
    // Taking the entry out under the lock gives this call the sole right to complete it; drop()
    // and a failed send in consume() look for the same entry.
    asked = std::move(it->second);
    pending_.erase(it);
  }
  ConsumeResult result;
  result.sequenceNumber = sequenceNumber;
  if (record) {
    // This text stands when the packet carried no descriptor. Otherwise the same variable is
    // passed to adopt() for its own reason.
    CameraError error{CameraError::Code::protocolViolation, "the frame came without its memory"};
    auto image = packet.fd ? SharedImage::adopt(std::move(packet.fd), record->layout, &error) : std::nullopt;
    const StreamEntry* entry = streamEntry(asked->streamObject);
    const auto formats = entry ? entry->stream->source().formats() : std::vector<CameraStreamFormat>{};
    // The client chooses the layout it sends, so it must match one of the stream's formats in
    // pixel format, width and height. Frame rate is not compared.
    const bool expected = std::any_of(formats.begin(), formats.end(), [&](const CameraStreamFormat& f) {
      return f.pixelFormat == record->layout.format && f.width == record->layout.width &&
             f.height == record->layout.height;
    });
    if (image && expected) {
      result.sampleBuffer = SampleBuffer{std::move(*image), record->duration, record->presentationTime};
    } else {
      result.error = image ? CameraError{CameraError::Code::protocolViolation, "unexpected format"} : error;
      log_.write(LogSink::Level::error, "Refused a camera frame from process " +
                                            std::to_string(connection->client->pid) + ": " +
                                            result.error->description());
    }
  }
  asked->completion(std::move(result));
}

// Returns shared pointers so that callers can send after the lock is released without the
// connections being destroyed under them.
std::vector<std::shared_ptr<SocketCameraRuntime::Connection>> SocketCameraRuntime::readersOf(std::uint32_t object) {
  std::vector<std::shared_ptr<Connection>> readers;
  std::lock_guard guard(mutex_);
  for (const auto& [id, connection] : connections_)
    if (connection->startedStreams.contains(object)) readers.push_back(connection);
  return readers;
}

// Encodes the frame record once and sends it to each reader with the image's descriptor, so the
// pixels are not copied per client. A send that fails is passed over: that reader misses this
// frame and the others still get theirs.
void SocketCameraRuntime::send(const CameraExtensionStream& stream, const SampleBuffer& sample,
                               std::uint32_t discontinuity, std::uint64_t hostTimeInNanoseconds) {
  const StreamEntry* entry = streamEntry(stream);
  if (!entry || !sample.image) return;
  ByteWriter out(128);
  out.u8(static_cast<std::uint8_t>(Message::sample));
  out.u32(entry->object);
  out.u64(hostTimeInNanoseconds);
  out.u32(discontinuity);
  CameraWire::writeFrame(out, recordOf(sample));
  for (const auto& reader : readersOf(entry->object)) sendMessage(reader->socket.get(), out, sample.image.fd());
}

// Asks one connected client for a frame and returns without waiting. The completion is called
// once, by whoever removes the pending entry: the reply, the client's drop, or the failed send
// below. It can run before this method returns.
void SocketCameraRuntime::consume(const CameraExtensionStream& stream, const CameraExtensionClient& client,
                                  ConsumeCompletion completion) {
  const StreamEntry* entry = streamEntry(stream);
  std::shared_ptr<Connection> connection;
  std::uint32_t request = 0;
  if (entry) {
    std::lock_guard guard(mutex_);
    // Finding the client and recording the request happen under one lock. A drop therefore either
    // comes first, and the client isn't found, or comes later and finds the request to abandon.
    auto it = connections_.find(client.clientID);
    if (it != connections_.end()) {
      connection = it->second;
      request = nextRequest_++;
      // Skips zero when the counter wraps, so the number after the largest one is 1.
      if (nextRequest_ == 0) nextRequest_ = 1;
      pending_.emplace(request, Pending{client.clientID, entry->object, std::move(completion)});
    }
  }
  if (!connection) {
    // The completion is moved only when a connection was found, so it is still usable on this
    // path.
    completion(unavailableResult());
    return;
  }
  ByteWriter out(16);
  out.u8(static_cast<std::uint8_t>(Message::consumeRequest));
  out.u32(request);
  out.u32(entry->object);
  // The request was recorded before this send because the loop thread may receive the answer
  // before the call returns.
  if (sendMessage(connection->socket.get(), out)) return;
  std::optional<Pending> unsent;
  {
    std::lock_guard guard(mutex_);
    auto it = pending_.find(request);
    // The entry may be gone already if the client was dropped while the send was failing; its
    // completion has then been taken by drop().
    if (it != pending_.end()) {
      unsent = std::move(it->second);
      pending_.erase(it);
    }
  }
  if (unsent) unsent->completion(unavailableResult());
}

// Goes only to clients that have started the stream, and carries no descriptor. As with frames, a
// client whose queue is full misses the notice.
void SocketCameraRuntime::notifyScheduledOutputChanged(const CameraExtensionStream& stream, ScheduledOutput output) {
  const StreamEntry* entry = streamEntry(stream);
  if (!entry) return;
  ByteWriter out(32);
  out.u8(static_cast<std::uint8_t>(Message::scheduledOutput));
  out.u32(entry->object);
  out.u64(output.sequenceNumber);
  out.u64(output.hostTimeInNanoseconds);
  for (const auto& reader : readersOf(entry->object)) sendMessage(reader->socket.get(), out);
}

}  // namespace tarnwick
