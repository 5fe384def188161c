// The session's channel over a MessageChannel: uploads run on their own
// queue and come back to the caller's with the sender's result, also when
// they are cancelled while waiting for room.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>

#include "Base/Error.h"
#include "Base/TaskHandle.h"
#include "Base/ThreadQueue.h"
#include "HostClient/MessageSessionChannel.h"
#include "Platform/Network/Fake/FakeNetworkInterfaces.h"
#include "Platform/Settings/Fake/MemorySettingsStore.h"
#include "Platform/Transport/Fake/FakeConnection.h"
#include "RemoteCore/FileTransferError.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

// How an upload ended as its awaiting coroutine saw it. The defaulted equality lets a test check
// the error and the queue in one comparison.
struct UploadEnd {
  std::optional<FileTransferError> error;
  bool onCallersQueue = false;
  friend bool operator==(const UploadEnd&, const UploadEnd&) = default;
};

// Runs a real MessageChannel over a fake connection. The settings, interfaces and connection are
// declared before the channel because its initializer uses them, and so they are also destroyed
// after it.
class MessageSessionChannelTest : public ::testing::Test {
 protected:
  MemorySettingsStore settings;
  FakeNetworkInterfaces interfaces;
  ThreadQueue caller{"caller"};
  std::shared_ptr<FakeConnection> connection = std::make_shared<FakeConnection>();
  MessageSessionChannel channel{MessageChannel::make(connection, settings, interfaces)};
  // The process id keeps test processes running at the same time from sharing one file.
  std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("session-channel-" + std::to_string(::getpid()));

  // The fake gets its TLS value and peer address before start(), which checks the cipher suite and
  // the peer.
  void SetUp() override {
    connection->setTls(0xCCAC);
    connection->setRemoteEndpoint(NetworkEndpoint::host("127.0.0.1", 50000));
    wait(spawn(caller, channel.start()));
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // test uploads it.
    std::ofstream(file, std::ios::binary) << std::string(150'000, 'x');
  }
  void TearDown() override { std::filesystem::remove(file); }

  // File chunks carry their data apart from the head, in one batch each.
  std::size_t chunksSent() const {
    // The set drops repeats: items with batches 1, 1, 2, 2 count as two chunks.
    std::set<int> batches;
    for (const auto& item : connection->sent()) batches.insert(item.batch);
    return batches.size();
  }

  template <typename T>
  static T wait(const TaskHandle<T>& task) {
    // Blocks the test thread, not the queues, for at most 5000 sleeps of 1 ms, so a stuck task is
    // given up after roughly five seconds or a little more.
    for (int i = 0; i < 5000 && !task.isDone(); ++i) std::this_thread::sleep_for(1ms);
    return task.result();
  }

  TaskHandle<UploadEnd> upload(std::filesystem::path path) {
    // The lambda captures nothing and takes its references as parameters, because the coroutine
    // frame keeps parameters while captures would die with the temporary lambda.
    return spawn(caller,
                 [](MessageSessionChannel& c, SerialQueue& q, std::filesystem::path p) -> asio::awaitable<UploadEnd> {
                   UploadEnd end;
                   try {
                     co_await c.sendFile(p, "f", 1, nullptr);
                   } catch (const Failure<FileTransferError>& failure) {
                     end.error = failure.value();
                   }
                   co_await asio::this_coro::throw_if_cancelled(false);
                   // Read after sendFile has resumed this coroutine, on success and failure alike,
                   // so it shows where the upload left it.
                   end.onCallersQueue = q.isCurrent();
                   co_return end;
                 }(channel, caller, std::move(path)));
  }
};

TEST_F(MessageSessionChannelTest, UploadsReturnToTheCallersQueueWithTheSendersResult) {
  EXPECT_EQ(wait(upload(file)), (UploadEnd{std::nullopt, true}));
  EXPECT_EQ(chunksSent(), 3u);

  const auto missing = wait(upload(file.string() + "-missing"));
  // Stops the test here if there is no error, since the next line dereferences it.
  ASSERT_TRUE(missing.error);
  EXPECT_FALSE(missing.error->isInterrupted());
  EXPECT_TRUE(missing.onCallersQueue);
}

TEST_F(MessageSessionChannelTest, AnUploadCancelledWhileWaitingForRoomIsInterrupted) {
  connection->holdCompletions(true);  // the first chunk stays pending
  auto task = upload(file);
  // Waits for the first chunk, so that the cancellation lands in the middle of sending and not
  // before the upload has begun.
  for (int i = 0; i < 5000 && connection->sent().empty(); ++i) std::this_thread::sleep_for(1ms);
  // Gives the sender time to reach its wait for room; the check below then shows it is held there.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(task.isDone());
  task.cancel();
  EXPECT_EQ(wait(task), (UploadEnd{FileTransferError::interrupted(), true}));
  // The count stays at one, so cancelling did not let the second chunk out.
  EXPECT_EQ(chunksSent(), 1u);
  connection->releaseCompletions();
}

}  // namespace
}  // namespace tarnwick
