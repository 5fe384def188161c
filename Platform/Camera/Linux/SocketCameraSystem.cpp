/*
 * Client side of the camera service: it finds the service sockets in a folder, keeps one
 * connection to each, and gives their devices and streams identifiers that are unique in this
 * process. A caller looks up an object, sends a request on its connection and blocks until the
 * connection's reader thread hands over the answer. The same thread puts incoming samples into the
 * stream's queue and answers the service's consume requests from it. Callers go from devices() to
 * streams(), then copyBufferQueue() and startStream(), as each step needs identifiers recorded by
 * an earlier one. The system's mutex guards the object and connection tables and is released
 * before a request waits.
 */
#include "Platform/Camera/Linux/SocketCameraSystem.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <condition_variable>
#include <cstring>
#include <set>
#include <thread>

#include "Platform/Camera/CameraWireProtocol.h"
#include "Platform/Camera/Linux/CameraRuntimeFolder.h"
#include "Platform/Camera/Linux/SeqPacket.h"

namespace tarnwick {

using CameraWire::Message;
using CameraWire::Status;

// One service's socket and the thread that reads it. Several callers may have requests open at
// once; answers are matched by number, not by order. Apart from the socket and the thread, the
// fields are shared between callers and the reader and are guarded by mutex_.
class SocketCameraSystem::Connection {
 public:
  static std::shared_ptr<Connection> open(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // A path as long as sun_path is refused too, because the copy below includes the terminating
    // zero.
    if (text.size() >= sizeof(address.sun_path)) return nullptr;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    // Connected without blocking: a service that has stopped accepting (its
    // backlog full) is skipped at once instead of stalling the caller. A
    // Unix socket connects at once or fails; it never stays in progress.
    UniqueFd socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket || ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
      return nullptr;
    // The reader thread waits in receive; every send passes MSG_DONTWAIT itself.
    const int flags = ::fcntl(socket.get(), F_GETFL);
    if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return nullptr;
    auto connection = std::make_shared<Connection>(std::move(socket));
    // The thread gets a plain pointer. A shared one would keep the connection alive from its own
    // thread, and the destructor that ends the thread would never run.
    connection->reader_ = std::thread([raw = connection.get()] { raw->read(); });
    return connection;
  }

  explicit Connection(UniqueFd socket) : socket_(std::move(socket)) {}
  ~Connection() {
    ::shutdown(socket_.get(), SHUT_RDWR);
    // The shutdown above wakes the reader from its blocking receive, so the join can finish. The
    // descriptor is closed only afterwards, when the members are destroyed.
    if (reader_.joinable()) reader_.join();
  }

  bool isOpen() {
    std::lock_guard guard(mutex_);
    return !closed_;
  }

  // Sends a request (the writer holds the type; the number is added here) and
  // waits for its answer; none when the service is gone or too slow.
  std::optional<std::vector<std::uint8_t>> request(Message type, const ByteWriter& fields) {
    std::unique_lock lock(mutex_);
    if (closed_) return std::nullopt;
    const std::uint32_t number = nextRequest_++;
    ByteWriter out(fields.size() + 8);
    out.u8(static_cast<std::uint8_t>(type));
    out.u32(number);
    out.bytes(std::span<const std::uint8_t>(fields.view()));
    if (!SeqPacket::send(socket_.get(), out.view())) return std::nullopt;
    // The lock is held from before the send until wait_for releases it, so even an immediate
    // answer can't be checked against this set before the number is in it.
    awaiting_.insert(number);
    const bool answered =
        answered_.wait_for(lock, requestTimeout, [&] { return closed_ || replies_.contains(number); });
    // From here on a late answer finds no entry and is dropped, so replies_ doesn't collect
    // answers nobody will fetch. If the connection closed instead, no reply is found and the
    // caller gets none; a reply stored just before the close is still returned.
    awaiting_.erase(number);
    auto it = replies_.find(number);
    if (!answered || it == replies_.end()) return std::nullopt;
    auto bytes = std::move(it->second);
    replies_.erase(it);
    return bytes;
  }

  void setQueue(std::uint32_t stream, std::shared_ptr<CameraBufferQueue> queue) {
    std::lock_guard guard(mutex_);
    queues_[stream] = std::move(queue);
  }

 private:
  // Body of the reader thread. A closed socket, a packet the protocol doesn't allow or a record
  // that can't be decoded all end the loop. Marking the connection closed then wakes every waiting
  // request, so none sits out its full timeout, and lets devices() discard the connection.
  void read() {
    SeqPacket::Packet packet;
    while (SeqPacket::receive(socket_.get(), CameraWire::maxPacketSize, packet) == SeqPacket::Received::packet) {
      try {
        if (!dispatch(packet)) break;
      } catch (const ReadPastEnd&) {
        break;
      } catch (const CameraWire::Malformed&) {
        break;
      }
    }
    std::lock_guard guard(mutex_);
    closed_ = true;
    answered_.notify_all();
  }

  // Runs on the reader thread, so nothing here may call request(): it would wait for an answer
  // that only this thread can read. False ends the connection.
  bool dispatch(SeqPacket::Packet& packet) {
    ByteReader in{std::span<const std::uint8_t>(packet.bytes)};
    const auto type = static_cast<Message>(in.u8());
    switch (type) {
      case Message::devices:
      case Message::streams:
      case Message::properties:
      case Message::result: {
        const std::uint32_t number = in.u32();
        std::lock_guard guard(mutex_);
        // An answer that comes after its request gave up, or to no request, is dropped.
        if (!awaiting_.contains(number)) return true;
        // Skips the type byte and the four-byte number, 5 bytes in all, so the caller's reader
        // starts at the answer's first field.
        replies_[number] = std::vector<std::uint8_t>(packet.bytes.begin() + 5, packet.bytes.end());
        answered_.notify_all();
        return true;
      }
      case Message::consumeRequest: {
        const std::uint32_t number = in.u32();
        const std::uint32_t stream = in.u32();
        answerConsume(number, stream);
        return true;
      }
      case Message::sample: {
        const std::uint32_t stream = in.u32();
        in.u64();  // host time; the sample's presentation time carries it too
        in.u32();  // discontinuity
        const auto record = CameraWire::readFrame(in);
        auto queue = queueOf(stream);
        // A sample for a stream without a queue, or one that came without its memory, is skipped
        // and the connection stays open. The record was decoded before this, so a malformed one
        // still ends the connection.
        if (!queue || !packet.fd) return true;
        if (auto image = SharedImage::adopt(std::move(packet.fd), record.layout))
          queue->enqueue(SampleBuffer{std::move(*image), record.duration, record.presentationTime});
        return true;
      }
      case Message::scheduledOutput: return true;  // no reader of output times in this process
      default: return false;
    }
  }

  // Replies to every request, with a 0 byte when there is no queue or it is empty, so the service
  // isn't left waiting. Sequence numbers count per stream from 0 and advance only when a frame is
  // taken: frame, empty, frame gives 0, none, 1.
  void answerConsume(std::uint32_t number, std::uint32_t stream) {
    std::optional<SampleBuffer> sample;
    std::uint64_t sequence = 0;
    if (auto queue = queueOf(stream)) sample = queue->dequeue();
    if (sample) {
      std::lock_guard guard(mutex_);
      sequence = sequence_[stream]++;
    }
    ByteWriter out(128);
    out.u8(static_cast<std::uint8_t>(Message::consumeReply));
    out.u32(number);
    out.u8(sample ? 1 : 0);
    if (sample) {
      out.u64(sequence);
      CameraWire::writeFrame(out, {sample->duration, sample->presentationTime, sample->image.layout()});
    }
    // The descriptor belongs to the sample's image, so the sample must stay alive until the send
    // returns. A reply without a sample passes -1, meaning no descriptor.
    SeqPacket::send(socket_.get(), out.view(), sample ? sample->image.fd() : -1);
  }

  // Returns a shared copy, so the queue stays valid for the reader even if setQueue replaces it
  // meanwhile.
  std::shared_ptr<CameraBufferQueue> queueOf(std::uint32_t stream) {
    std::lock_guard guard(mutex_);
    auto it = queues_.find(stream);
    return it == queues_.end() ? nullptr : it->second;
  }

  UniqueFd socket_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable answered_;
  std::set<std::uint32_t> awaiting_;  // requests still waiting for their answer
  std::map<std::uint32_t, std::vector<std::uint8_t>> replies_;
  std::map<std::uint32_t, std::shared_ptr<CameraBufferQueue>> queues_;
  std::map<std::uint32_t, std::uint64_t> sequence_;
  std::uint32_t nextRequest_ = 1;
  bool closed_ = false;
};

SocketCameraSystem::SocketCameraSystem(std::optional<std::filesystem::path> folder) : folder_(std::move(folder)) {}

SocketCameraSystem::~SocketCameraSystem() = default;

// The caller must hold mutex_. Services number their objects independently, so device 2 of one and
// device 2 of another differ only by connection; the pair gets one identifier and keeps it while
// the connection lives.
CameraObjectID SocketCameraSystem::localID(const std::shared_ptr<Connection>& connection, std::uint32_t remote) {
  for (const auto& [id, entry] : objects_)
    if (entry.connection == connection && entry.remote == remote) return id;
  const CameraObjectID id = nextObject_++;
  objects_[id] = Object{connection, remote, {}, {}, false, {}};
  return id;
}

std::vector<CameraObjectID> SocketCameraSystem::devices() {
  const auto folder = folder_ ? folder_ : CameraRuntimeFolder::existing();
  std::vector<std::shared_ptr<Connection>> live;
  {
    std::lock_guard guard(mutex_);
    std::erase_if(connections_, [](const auto& entry) { return !entry.second->isOpen(); });
    // Objects hold their connection by shared pointer, so they have to go as well, or a dead
    // connection and its socket would linger. Dropping the path above also lets the scan below
    // connect again to a restarted service; its objects then get new identifiers.
    std::erase_if(objects_, [](const auto& entry) { return !entry.second.connection->isOpen(); });
    std::error_code error;
    if (folder) {
      for (const auto& entry : std::filesystem::directory_iterator(*folder, error)) {
        const auto& path = entry.path();
        if (path.extension() != CameraRuntimeFolder::socketSuffix || !entry.is_socket(error)) continue;
        if (connections_.contains(path)) continue;
        if (auto connection = Connection::open(path)) connections_[path] = std::move(connection);
      }
    }
    // Copies the connections so that the requests below run without mutex_. Otherwise one slow
    // service would block every other call on this object for up to its timeout.
    for (const auto& [path, connection] : connections_) live.push_back(connection);
  }
  std::vector<CameraObjectID> found;
  for (const auto& connection : live) {
    auto answer = connection->request(Message::listDevices, ByteWriter());
    if (!answer) continue;
    try {
      ByteReader in{std::span<const std::uint8_t>(*answer)};
      const std::uint32_t count = in.u32();
      for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t remote = in.u32();
        std::string uid = CameraWire::readText(in);
        std::string name = CameraWire::readText(in);
        // Taken only after the entry has been fully read, and for one entry at a time. A list that
        // breaks off midway keeps the devices already read.
        std::lock_guard guard(mutex_);
        const CameraObjectID id = localID(connection, remote);
        objects_[id].uid = std::move(uid);
        objects_[id].name = std::move(name);
        found.push_back(id);
      }
    } catch (const std::exception&) {
      continue;  // a garbled list from one service leaves the others
    }
  }
  return found;
}

// Returns a copy, so callers work without the lock. The copy also keeps the connection alive
// during a request, even if devices() discards it in the meantime.
std::optional<SocketCameraSystem::Object> SocketCameraSystem::object(CameraObjectID id) {
  std::lock_guard guard(mutex_);
  auto it = objects_.find(id);
  if (it == objects_.end()) return std::nullopt;
  return it->second;
}

// Works for streams as well as devices, since both are kept in the same table.
std::optional<std::string> SocketCameraSystem::deviceUID(CameraObjectID device) {
  auto entry = object(device);
  if (!entry || entry->uid.empty()) return std::nullopt;
  return entry->uid;
}

std::optional<std::string> SocketCameraSystem::deviceName(CameraObjectID device) {
  auto entry = object(device);
  if (!entry || entry->uid.empty()) return std::nullopt;
  return entry->name;
}

std::vector<CameraObjectID> SocketCameraSystem::streams(CameraObjectID device) {
  auto entry = object(device);
  if (!entry) return {};
  ByteWriter fields;
  fields.u32(entry->remote);
  auto answer = entry->connection->request(Message::listStreams, fields);
  if (!answer) return {};
  std::vector<CameraObjectID> found;
  try {
    ByteReader in{std::span<const std::uint8_t>(*answer)};
    if (static_cast<Status>(in.u8()) != Status::ok) return {};
    const std::uint32_t count = in.u32();
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t remote = in.u32();
      // Braces evaluate their initializers from left to right, so the first text read becomes the
      // uid and the second the name. The same two calls as ordinary function arguments would have
      // no fixed order.
      Object stream{entry->connection, remote, CameraWire::readText(in), CameraWire::readText(in), false, {}};
      stream.isSink = in.u8() == static_cast<std::uint8_t>(1);
      const std::size_t formats = in.u8();
      for (std::size_t f = 0; f < formats; ++f) stream.formats.push_back(CameraWire::readFormat(in));
      std::lock_guard guard(mutex_);
      const CameraObjectID id = localID(entry->connection, remote);
      // Replaces the whole object, so the formats are those of the latest answer and don't pile up
      // over repeated calls. If a later entry can't be decoded the caller gets an empty list,
      // though the streams stored so far stay known.
      objects_[id] = std::move(stream);
      found.push_back(id);
    }
  } catch (const std::exception&) {
    return {};
  }
  return found;
}

std::vector<CameraStreamFormat> SocketCameraSystem::streamFormats(CameraObjectID stream) {
  auto entry = object(stream);
  return entry ? entry->formats : std::vector<CameraStreamFormat>{};
}

// None covers an unknown object, no answer, a status other than ok and an undecodable answer
// alike. A property the service merely didn't supply is an empty field in a returned set.
std::optional<CameraProperties> SocketCameraSystem::properties(CameraObjectID id, CameraPropertySet requested) {
  auto entry = object(id);
  if (!entry) return std::nullopt;
  ByteWriter fields;
  fields.u32(entry->remote);
  fields.u32(requested.rawValue);
  auto answer = entry->connection->request(Message::getProperties, fields);
  if (!answer) return std::nullopt;
  try {
    ByteReader in{std::span<const std::uint8_t>(*answer)};
    if (static_cast<Status>(in.u8()) != Status::ok) return std::nullopt;
    return CameraWire::readProperties(in);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::shared_ptr<CameraBufferQueue> SocketCameraSystem::copyBufferQueue(CameraObjectID stream) {
  auto entry = object(stream);
  if (!entry || entry->uid.empty()) return nullptr;
  // A source's queue has a fixed size on this side, while a sink's size is asked from the service.
  // With no answer, or no such property, a sink gets a queue of 1.
  std::size_t capacity = CameraBufferQueue::sourceCapacity;
  if (entry->isSink) {
    auto values = properties(stream, CameraPropertySet::streamSinkBufferQueueSize);
    capacity = values && values->sinkBufferQueueSize ? *values->sinkBufferQueueSize : 1;
  }
  auto queue = std::make_shared<CameraBufferQueue>(capacity);
  // Replaces any earlier queue of this stream, which then receives nothing more. Call this before
  // starting the stream: samples that arrive without a queue are dropped, and consume requests are
  // answered as empty.
  entry->connection->setQueue(entry->remote, queue);
  return queue;
}

std::optional<CameraError> SocketCameraSystem::changeStream(CameraObjectID device, CameraObjectID stream, bool start) {
  auto deviceEntry = object(device);
  auto streamEntry = object(stream);
  // Both objects must come from the same service, because only their remote numbers are sent. A
  // device of one connection with a stream of another could otherwise name an unrelated stream.
  if (!deviceEntry || !streamEntry || deviceEntry->connection != streamEntry->connection)
    return CameraError{CameraError::Code::noSuchObject, {}};
  ByteWriter fields;
  fields.u32(deviceEntry->remote);
  fields.u32(streamEntry->remote);
  auto answer = deviceEntry->connection->request(start ? Message::startStream : Message::stopStream, fields);
  // No answer, whether from a timeout or a closed connection, is reported as unavailable. After a
  // timeout the service may still carry out the request, so this error doesn't prove that the
  // stream's state is unchanged.
  if (!answer || answer->empty()) return CameraError{CameraError::Code::unavailable, {}};
  return CameraWire::errorOf(static_cast<Status>((*answer)[0]));
}

std::optional<CameraError> SocketCameraSystem::startStream(CameraObjectID device, CameraObjectID stream) {
  return changeStream(device, stream, true);
}

std::optional<CameraError> SocketCameraSystem::stopStream(CameraObjectID device, CameraObjectID stream) {
  return changeStream(device, stream, false);
}

}  // namespace tarnwick
