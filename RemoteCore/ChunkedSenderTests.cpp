// Clipboard-image and file chunking against a capturing channel: a channel
// over a scripted connection whose sends are decoded back into messages,
// on a manual queue so the 5 ms back-pressure polls run in virtual time.

#include <gtest/gtest.h>

#include <fstream>

#include "Base/Error.h"
#include "Base/ManualQueue.h"
#include "Base/TaskHandle.h"
#include "Platform/Network/Fake/FakeNetworkInterfaces.h"
#include "Platform/Settings/Fake/MemorySettingsStore.h"
#include "Platform/Transport/Fake/FakeConnection.h"
#include "RemoteCore/ClipboardImageAssembler.h"
#include "RemoteCore/ClipboardImages.h"
#include "RemoteCore/FileTransferError.h"
#include "RemoteCore/MessageChannel.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

// Bytes that step by 31 modulo 256, so neighbours differ and a small shift shows up. The pattern
// repeats every 256 bytes, which makes two full 65,536-byte chunks equal; their order shows in the
// offsets, not in the bytes.
ByteBuffer bytesOf(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return ByteBuffer(std::move(bytes));
}

TEST(ClipboardImagesTest, ChunksAreSlicesOfAtMost64KiB) {
  const ByteBuffer image = bytesOf(150'000);
  const auto chunks = ClipboardImages::chunks(image, "public.png", 9);
  ASSERT_EQ(chunks.size(), 3u);
  const std::int64_t offsets[] = {0, 65'536, 131'072};
  const std::size_t sizes[] = {65'536, 65'536, 18'928};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(chunks[i].offset, offsets[i]);
    EXPECT_EQ(chunks[i].data.size(), sizes[i]);
    EXPECT_EQ(chunks[i].totalBytes, 150'000);
    EXPECT_EQ(chunks[i].transfer, 9u);
    EXPECT_EQ(chunks[i].type, "public.png");
    EXPECT_TRUE(chunks[i].data.sharesStorageWith(image));
  }
  // An exact multiple ends without an empty chunk behind it, and an empty image has no chunks at
  // all.
  EXPECT_EQ(ClipboardImages::chunks(bytesOf(65'536), "t", 1).size(), 1u);
  EXPECT_TRUE(ClipboardImages::chunks(ByteBuffer(), "t", 1).empty());
}

TEST(ClipboardImageAssemblerTest, RebuildsInOrderAndIgnoresWhatDoesNotFit) {
  const ByteBuffer image = bytesOf(150'000);
  const auto chunks = ClipboardImages::chunks(image, "public.png", 9);
  ClipboardImageAssembler assembler;
  EXPECT_FALSE(assembler.add(chunks[0]));
  EXPECT_FALSE(assembler.add(chunks[1]));
  EXPECT_FALSE(assembler.add(chunks[1]));  // repeated: ignored
  auto stray = chunks[2];
  // The unary + turns each lambda into a plain function pointer, giving the braced list one
  // element type. Each change breaks one condition on its own; 18,929 bytes would overrun the
  // total by one.
  for (auto change :
       {+[](ClipboardChunk& c) { c.transfer = 10; }, +[](ClipboardChunk& c) { c.type = "public.tiff"; },
        +[](ClipboardChunk& c) { c.totalBytes = 150'001; }, +[](ClipboardChunk& c) { c.data = bytesOf(18'929); }}) {
    auto wrong = chunks[2];
    change(wrong);
    EXPECT_FALSE(assembler.add(wrong));
  }
  // Completes only because the rejected chunks left the collected 131,072 bytes, and with them the
  // expected offset, as they were.
  auto done = assembler.add(chunks[2]);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->first, "public.png");
  EXPECT_EQ(done->second, image);
  EXPECT_TRUE(assembler.isIdle());
  EXPECT_FALSE(assembler.add(chunks[1]));  // idle, not at offset 0
}

TEST(ClipboardImageAssemblerTest, FirstChunkBoundsAndRestarts) {
  ClipboardImageAssembler assembler;
  auto first = [](std::int64_t total, std::uint32_t transfer) {
    return ClipboardChunk{transfer, "t", total, 0, bytesOf(10)};
  };
  // The limit is 25,165,824 bytes (24 MiB): one byte more is refused, as is a total of 0, and
  // neither leaves a transfer open.
  EXPECT_FALSE(assembler.add(first(25'165'825, 1)));
  EXPECT_TRUE(assembler.isIdle());
  EXPECT_FALSE(assembler.add(first(0, 1)));
  EXPECT_TRUE(assembler.isIdle());
  EXPECT_FALSE(assembler.add(first(25'165'824, 1)));
  EXPECT_FALSE(assembler.isIdle());
  // A new image halfway through the old one replaces it.
  EXPECT_FALSE(assembler.add(first(20, 2)));
  // Fits only the second transfer, whose first 10 bytes are in; for the first one both the
  // transfer and the total would be wrong.
  auto done = assembler.add(ClipboardChunk{2, "t", 20, 10, bytesOf(10)});
  ASSERT_TRUE(done);
  EXPECT_EQ(done->second.size(), 20u);
}

TEST(FileTransferErrorTest, DescriptionsAndEquality) {
  EXPECT_EQ(FileTransferError::interrupted().description(), "The connection closed before it was sent");
  EXPECT_EQ(FileTransferError::unreadable("x").description(), "Couldn't read it: x");
  EXPECT_EQ(FileTransferError::unreadable("x"), FileTransferError::unreadable("x"));
  EXPECT_NE(FileTransferError::unreadable("x"), FileTransferError::unreadable("y"));
  EXPECT_NE(FileTransferError::unreadable("x"), FileTransferError::interrupted());
}

// Gives each test a started channel over a fake connection. Work spawned on `queue` moves only
// when the test runs or advances it, so the state between two sends can be inspected without real
// waiting.
class ChunkedSenderTest : public ::testing::Test {
 protected:
  MemorySettingsStore settings;
  FakeNetworkInterfaces interfaces;
  std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>("RemoteCore.MessageChannel");
  std::shared_ptr<FakeConnection> connection;  // both made by startFresh()
  std::shared_ptr<MessageChannel> channel;
  std::filesystem::path folder = std::filesystem::temp_directory_path() / ("chunked-" + std::to_string(::getpid()));
  TaskHandle<void> started;  // a task's handle must outlive the task

  void SetUp() override {
    startFresh();
    std::filesystem::create_directories(folder);
  }
  // A new connection and channel, started.
  void startFresh() {
    connection = std::make_shared<FakeConnection>();
    connection->setTls(0xCCAC);
    connection->setRemoteEndpoint(NetworkEndpoint::host("127.0.0.1", 50000));
    channel = MessageChannel::make(connection, settings, interfaces, queue);
    started = spawn(*queue, channel->start());
    queue->runUntilIdle();
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  // Everything the channel sent, decoded.
  std::vector<HostMessage> captured() const {
    // Each message is a four-byte big-endian length followed by its payload: 00 01 00 00 announces
    // 65,536 bytes. Nothing is consumed, so the result grows with every send since startFresh()
    // and the counts in the tests are totals. The buffer is expected to hold whole messages.
    const auto bytes = connection->sentBytes();
    std::vector<HostMessage> messages;
    for (std::size_t at = 0; at + 4 <= bytes.size();) {
      const std::size_t length = (std::size_t(bytes[at]) << 24) | (std::size_t(bytes[at + 1]) << 16) |
                                 (std::size_t(bytes[at + 2]) << 8) | bytes[at + 3];
      messages.push_back(HostMessage::decode(ByteBuffer::copy(std::span(bytes).subspan(at + 4, length))));
      at += 4 + length;
    }
    return messages;
  }
  std::filesystem::path writeFile(const std::string& name, const ByteBuffer& content) {
    auto path = folder / name;
    // The temporary stream closes at the end of this statement, so the content is written out
    // before the path is used.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(content.data()), content.size());
    return path;
  }
};

TEST_F(ChunkedSenderTest, ClipboardImageWaitsForRoomAndStopsWhenTheConnectionFails) {
  connection->holdCompletions(true);
  auto task = spawn(*queue, channel->sendClipboardImage(bytesOf(200'000), "public.png", 4));
  queue->runUntilIdle();
  EXPECT_EQ(captured().size(), 1u);  // 65,536+ bytes pending: the second chunk waits
  // Ten polls of 5 ms find no room and send nothing.
  queue->advance(50ms);
  EXPECT_EQ(captured().size(), 1u);
  connection->releaseCompletions();
  queue->advance(5ms);
  EXPECT_EQ(captured().size(), 2u);
  // A failed connection makes the next poll end the flow; the two chunks not yet sent are dropped.
  connection->report(ConnectionState::failed(TransportError::posix(ECONNRESET)));
  queue->advance(5ms);
  EXPECT_TRUE(task.isDone());
  EXPECT_EQ(captured().size(), 2u);
  const auto messages = captured();
  const auto* chunk = messages[1].as<HostMessage::ClipboardImage>();
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->chunk.offset, 65'536);
}

TEST_F(ChunkedSenderTest, ClipboardImageSenderStopsWhenCancelled) {
  connection->holdCompletions(true);
  auto task = spawn(*queue, channel->sendClipboardImage(bytesOf(200'000), "public.png", 4));
  queue->advance(20ms);
  // Cancelling reaches the flow while it waits for room, so the first chunk stays the only one.
  task.cancel();
  queue->advance(10ms);
  EXPECT_TRUE(task.isDone());
  EXPECT_EQ(captured().size(), 1u);
}

TEST_F(ChunkedSenderTest, FileIsSentInChunksWithProgress) {
  const ByteBuffer content = bytesOf(150'000);
  std::vector<double> progress;
  auto task = spawn(*queue, channel->sendFile(writeFile("a.bin", content), "a.bin", 12,
                                              [&](double fraction) { progress.push_back(fraction); }));
  queue->advance(1s);
  ASSERT_TRUE(task.isDone());
  // Rethrows a failure of the task, so getting past it means the file was sent.
  task.result();
  const auto messages = captured();
  ASSERT_EQ(messages.size(), 3u);
  std::vector<std::uint8_t> joined;
  const std::uint64_t offsets[] = {0, 65'536, 131'072};
  for (int i = 0; i < 3; ++i) {
    const auto& chunk = messages[i].as<HostMessage::FileChunk>()->chunk;
    EXPECT_EQ(chunk.offset, offsets[i]);
    EXPECT_EQ(chunk.totalBytes, 150'000u);
    EXPECT_EQ(chunk.transfer, 12u);
    EXPECT_EQ(chunk.name, "a.bin");
    joined.insert(joined.end(), chunk.data.begin(), chunk.data.end());
  }
  EXPECT_EQ(ByteBuffer(std::move(joined)), content);
  ASSERT_EQ(progress.size(), 3u);
  // 65,536 / 150,000 = 0.4369 and 131,072 / 150,000 = 0.8738; the last report is exactly 1.
  EXPECT_NEAR(progress[0], 0.437, 0.001);
  EXPECT_NEAR(progress[1], 0.874, 0.001);
  EXPECT_EQ(progress[2], 1.0);
}

TEST_F(ChunkedSenderTest, EmptyAndExactFiles) {
  // An empty file still sends one chunk, without data, unlike an empty clipboard image; a file of
  // exactly one chunk sends no second. Both report 1.0 once.
  for (std::size_t size : {std::size_t{0}, std::size_t{65'536}}) {
    SCOPED_TRACE(size);
    startFresh();
    std::vector<double> progress;
    auto task = spawn(*queue, channel->sendFile(writeFile("f", bytesOf(size)), "f", 1,
                                                [&](double fraction) { progress.push_back(fraction); }));
    queue->advance(1s);
    task.result();
    ASSERT_EQ(captured().size(), 1u);
    const auto messages = captured();
    EXPECT_EQ(messages[0].as<HostMessage::FileChunk>()->chunk.data.size(), size);
    EXPECT_EQ(progress, std::vector<double>{1.0});
  }
}

TEST_F(ChunkedSenderTest, FileErrors) {
  // Gives nullopt when the task succeeded. An exception of another type passes through and fails
  // the test.
  auto failureOf = [&](TaskHandle<void>& task) -> std::optional<FileTransferError> {
    try {
      task.result();
      return std::nullopt;
    } catch (const Failure<FileTransferError>& failure) {
      return failure.value();
    }
  };
  {
    // Has to come first, because the blocks share one connection and this one expects nothing to
    // have been sent.
    auto task = spawn(*queue, channel->sendFile(folder / "missing", "m", 1, nullptr));
    queue->advance(1s);
    auto error = failureOf(task);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->description().starts_with("Couldn't read it: ")) << error->description();
    EXPECT_FALSE(error->isInterrupted());
    EXPECT_TRUE(captured().empty());
  }
  {
    // Shrinks after the first chunk; with completions held the sender waits,
    // which gives the test its moment to change the file.
    connection->holdCompletions(true);
    const auto path = writeFile("shrinks", bytesOf(150'000));
    auto task = spawn(*queue, channel->sendFile(path, "s", 2, nullptr));
    queue->runUntilIdle();
    // The first chunk covers 65,536 bytes, so the file now ends where the second chunk would
    // begin.
    std::filesystem::resize_file(path, 65'536);
    connection->releaseCompletions();
    queue->advance(5ms);
    EXPECT_EQ(failureOf(task), FileTransferError::unreadable("it changed while being sent"));
  }
  {
    connection->holdCompletions(true);
    const auto path = writeFile("grows", bytesOf(150'000));
    auto task = spawn(*queue, channel->sendFile(path, "g", 3, nullptr));
    queue->runUntilIdle();
    std::filesystem::resize_file(path, 200'000);
    // Each round gives a waiting chunk its chance to go. The test leaves open at which chunk the
    // growth is noticed, as long as three rounds are enough.
    for (int i = 0; i < 3 && !task.isDone(); ++i) {
      connection->releaseCompletions();
      queue->advance(5ms);
    }
    EXPECT_EQ(failureOf(task), FileTransferError::unreadable("it changed while being sent"));
  }
  {
    connection->holdCompletions(true);
    auto task = spawn(*queue, channel->sendFile(writeFile("c", bytesOf(150'000)), "c", 4, nullptr));
    queue->advance(20ms);
    // Unlike the clipboard flow, which just ends, a cancelled file transfer reports `interrupted`.
    task.cancel();
    queue->advance(10ms);
    EXPECT_EQ(failureOf(task), FileTransferError::interrupted());
  }
}

// A flow spawned on its own (a sender task, a goodbye sent while the
// connection object lets go of the channel) keeps the channel until it
// ends, and reads its arguments only when it first runs.
TEST_F(ChunkedSenderTest, SpawnedFlowsKeepTheChannelUntilTheyEnd) {
  const ByteBuffer content = bytesOf(150'000);
  const auto file = writeFile("kept.bin", content);
  // 100 characters are more than common std::string implementations store inline, so the text
  // lives on the heap and a flow that kept only a reference to it would read freed memory.
  const HostMessage goodbye = HostMessage::Goodbye{std::string(100, 'g')};
  struct Case {
    const char* name;
    std::function<TaskHandle<void>(MessageChannel&)> spawnFlow;
    std::size_t messages;
  };
  // The lambdas pass temporaries that are gone before the flow first runs, so a flow must own its
  // arguments.
  const std::vector<Case> cases = {
      {"clipboard image",
       [&](MessageChannel& c) { return spawn(*queue, c.sendClipboardImage(content, std::string("public.png"), 1)); },
       3},
      {"file", [&](MessageChannel& c) { return spawn(*queue, c.sendFile(file, std::string("kept.bin"), 2, nullptr)); },
       3},
      {"final message",
       [&](MessageChannel& c) { return spawn(*queue, c.sendFinal(HostMessage::Goodbye{std::string(100, 'g')})); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Needed in every round, since the round before reset `channel`.
    startFresh();
    connection->holdCompletions(true);
    auto task = c.spawnFlow(*channel);
    const std::weak_ptr<MessageChannel> weak = channel;
    channel.reset();  // the caller lets go before the flow has run
    // The flow has not run yet, so its hold on the channel must have been taken when it was
    // created, not when it first resumes.
    ASSERT_FALSE(weak.expired());
    queue->runUntilIdle();
    // The held completions force waits in mid-flow. Ten rounds are a bound that turns a stuck flow
    // into a failure instead of an endless loop.
    for (int i = 0; i < 10 && !task.isDone(); ++i) {
      connection->releaseCompletions();
      queue->advance(5ms);
    }
    ASSERT_TRUE(task.isDone());
    task.result();
    // The channel goes with the flow: nothing else, such as a callback held by the connection, may
    // keep it alive.
    EXPECT_TRUE(weak.expired());
    const auto messages = captured();
    ASSERT_EQ(messages.size(), c.messages);
    if (c.messages == 1) {
      EXPECT_EQ(messages[0], goodbye);
    }
  }
}

}  // namespace
}  // namespace tarnwick
