/*
 * Feeds FileReceiver small chunks and checks the outcomes it returns, the files in the destination
 * and the temporary folders left over. Files are real and lie in private folders; a test that
 * needs a failing operation, a set amount of free space or a name taken at the last moment passes
 * a FaultyReceiverFileSystem. The fixture points TMPDIR at a folder of its own, so counts taken
 * there see no other program's transfers. receive() returns none both for a chunk stored midway
 * and for an ignored one, so currentTransfer() and the final contents tell the two apart.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "HostCore/FileReceiver.h"
#include "HostCore/Testing/FaultyReceiverFileSystem.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using Outcome = FileReceiver::Outcome;
using Op = FaultyReceiverFileSystem::Operation;

// A private folder for one test, removed afterwards.
class TempFolder {
 public:
  explicit TempFolder(const fs::path& root = fs::temp_directory_path()) {
    // mkdtemp writes the chosen name over the X's in place, so the pattern has to be a mutable
    // string.
    std::string pattern = (root / "FileReceiverTests-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A file that can't be opened reads as "", just like an empty one.
std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void touch(const fs::path& file) { std::ofstream(file) << "old"; }

// The total comes before the offset. Both are 64-bit integers, so swapped arguments would still
// compile.
FileChunk chunk(std::uint32_t transfer, std::string name, std::uint64_t total, std::uint64_t offset,
                std::string_view bytes) {
  return {transfer, std::move(name), total, offset, ByteBuffer::copy(bytes)};
}

// Bare names, sorted because directory_iterator gives no fixed order. Names starting with a dot
// are listed too, so a hidden transfer folder left in the destination would show up.
std::vector<fs::path> entries(const fs::path& folder) {
  std::vector<fs::path> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Temporary folders of the receiver left in $TMPDIR.
std::size_t leftoverTemporaryFolders(const fs::path& tmp) {
  // Looks at direct children only. A TempFolder inside tmp has another prefix and isn't counted.
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(tmp))
    if (e.path().filename().string().starts_with(".TarnwickHost-receiving-")) ++n;
  return n;
}

class FileReceiverTest : public ::testing::Test {
 protected:
  // tmp and home are built before this runs and so lie in the outer temporary folder. A TempFolder
  // made with the default root in a test body comes later and lands inside tmp.
  void SetUp() override { ::setenv("TMPDIR", tmp.path().c_str(), 1); }
  void TearDown() override { ::unsetenv("TMPDIR"); }

  TempFolder tmp;
  TempFolder home;
  // Declared after home, whose path it needs. The folder itself isn't created here: the receiver
  // makes it when a transfer starts.
  fs::path downloads = home.path() / "Downloads";
};

TEST_F(FileReceiverTest, SavesCompleteTransfersAndEmptyFiles) {
  FileReceiver receiver(downloads);
  // One byte more than the first chunk carries: 65,536 of 65,537 bytes leave the transfer open,
  // and the last byte completes it.
  const std::string big(65'537, 'x');
  EXPECT_EQ(receiver.receive(chunk(1, "big.bin", big.size(), 0, std::string_view(big).substr(0, 65'536))),
            std::nullopt);
  EXPECT_EQ(receiver.currentTransfer(), 1u);
  // Name and total count only in the chunk at offset 0, so "ignored" and 0 have no effect here.
  EXPECT_EQ(receiver.receive(chunk(1, "ignored", 0, 65'536, "x")), Outcome::saved(downloads / "big.bin"));
  EXPECT_EQ(contents(downloads / "big.bin"), big);
  EXPECT_EQ(receiver.currentTransfer(), std::nullopt);

  // With a total of 0 the first chunk is also the last: written (0) is not below the total (0), so
  // the same call opens, finishes and moves the file.
  EXPECT_EQ(receiver.receive(chunk(2, "empty.txt", 0, 0, "")), Outcome::saved(downloads / "empty.txt"));
  EXPECT_EQ(contents(downloads / "empty.txt"), "");
  EXPECT_EQ(leftoverTemporaryFolders(tmp.path()), 0u);
}

TEST_F(FileReceiverTest, IgnoresChunksOutOfOrderForOtherTransfersOrPastTheSize) {
  FileReceiver receiver(downloads);
  EXPECT_EQ(receiver.receive(chunk(5, "a.txt", 6, 3, "def")), std::nullopt);  // nothing open
  EXPECT_EQ(receiver.currentTransfer(), std::nullopt);
  EXPECT_FALSE(fs::exists(downloads));  // nothing touched yet

  // The chunk at offset 0 opens the transfer before its length is checked, so transfer 5 is
  // current although none of the 8 bytes were stored.
  EXPECT_EQ(receiver.receive(chunk(5, "a.txt", 6, 0, "abcdefgh")), std::nullopt);  // more than announced
  EXPECT_EQ(receiver.currentTransfer(), 5u);
  EXPECT_EQ(receiver.receive(chunk(5, "a.txt", 6, 3, "def")), std::nullopt);   // written is still 0
  EXPECT_EQ(receiver.receive(chunk(5, "a.txt", 6, 0, "abc")), std::nullopt);   // starts afresh
  EXPECT_EQ(receiver.receive(chunk(6, "b.txt", 6, 3, "XYZ")), std::nullopt);   // another transfer
  EXPECT_EQ(receiver.receive(chunk(5, "a.txt", 6, 2, "XYZ")), std::nullopt);   // wrong offset
  // 3 of 6 bytes are written, so 4 more are too many; the 3 in the next call fit exactly.
  EXPECT_EQ(receiver.receive(chunk(5, "a.txt", 6, 3, "defg")), std::nullopt);  // would pass the size
  EXPECT_EQ(receiver.receive(chunk(5, "a.txt", 6, 3, "def")), Outcome::saved(downloads / "a.txt"));
  EXPECT_EQ(contents(downloads / "a.txt"), "abcdef");
  EXPECT_EQ(leftoverTemporaryFolders(tmp.path()), 0u);
}

TEST_F(FileReceiverTest, NewFirstChunkAndAbandonDropTheTemporaryFolder) {
  // Must outlive the receiver, which holds a reference to it and may still remove a folder through
  // it in its destructor.
  FaultyReceiverFileSystem files;
  FileReceiver receiver(downloads, files);
  receiver.receive(chunk(1, "a.txt", 10, 0, "12345"));
  EXPECT_EQ(leftoverTemporaryFolders(tmp.path()), 1u);
  receiver.receive(chunk(1, "a.txt", 10, 0, "abcde"));  // the same transfer again
  // The first start had nothing to abandon; the second removed the folder of the first. The
  // "12345" went with it, so the saved file begins with "abcde".
  EXPECT_EQ(files.removed.size(), 1u);
  EXPECT_EQ(leftoverTemporaryFolders(tmp.path()), 1u);
  EXPECT_EQ(receiver.receive(chunk(1, "a.txt", 10, 5, "fghij")), Outcome::saved(downloads / "a.txt"));
  EXPECT_EQ(contents(downloads / "a.txt"), "abcdefghij");

  receiver.receive(chunk(2, "b.txt", 10, 0, "12345"));
  receiver.abandon();
  EXPECT_EQ(receiver.currentTransfer(), std::nullopt);
  EXPECT_EQ(leftoverTemporaryFolders(tmp.path()), 0u);
  {
    // The scope ends with the transfer half done, so the destructor has to drop the folder.
    FileReceiver released(downloads);
    released.receive(chunk(3, "c.txt", 10, 0, "12345"));
  }
  EXPECT_EQ(leftoverTemporaryFolders(tmp.path()), 0u);
  EXPECT_THAT(entries(downloads), ::testing::ElementsAre("a.txt"));
}

TEST_F(FileReceiverTest, NeverOverwritesAndTakesTheNextNameWhenOneIsTakenDuringTheMove) {
  fs::create_directories(downloads);
  touch(downloads / "report.pdf");
  FaultyReceiverFileSystem files;
  // This name is free when finish() tests it but taken when it moves the file. Counter 1 finds
  // report.pdf present, counter 2 gets file_exists from the move, and counter 3 succeeds.
  files.takenBeforeMove = {downloads / "report 2.pdf"};
  FileReceiver receiver(downloads, files);
  EXPECT_EQ(receiver.receive(chunk(1, "report.pdf", 3, 0, "new")), Outcome::saved(downloads / "report 3.pdf"));
  EXPECT_EQ(contents(downloads / "report.pdf"), "old");
  EXPECT_EQ(contents(downloads / "report 2.pdf"), "");
  EXPECT_EQ(contents(downloads / "report 3.pdf"), "new");
}

TEST_F(FileReceiverTest, FailuresAreRefusedWithTheSystemsTextAndLeaveNothingBehind) {
  const std::string noSpace = std::make_error_code(std::errc::no_space_on_device).message();
  struct Case {
    Op operation;
    // Calls that succeed before the failure. Append needs 1, so that the first chunk is stored and
    // the second fails; close is first called once all the bytes are in.
    int after;
    // When starting fails, this holds the refusal and the second chunk yields none, since no
    // transfer is open at offset 4. A createFile failure has a fixed text without the system's
    // message.
    std::optional<Outcome> first;  // of the first chunk (4 of 8 bytes)
    std::optional<Outcome> last;   // of the second chunk
  } cases[] = {
      {Op::createDirectories, 0, Outcome::refused("Couldn't save it: " + noSpace), std::nullopt},
      {Op::makeTemporaryFolder, 0, Outcome::refused("Couldn't save it: " + noSpace), std::nullopt},
      {Op::createFile, 0, Outcome::refused("Couldn't create the file"), std::nullopt},
      {Op::openForWriting, 0, Outcome::refused("Couldn't save it: " + noSpace), std::nullopt},
      {Op::append, 1, std::nullopt, Outcome::refused("Couldn't save it: " + noSpace)},
      {Op::close, 0, std::nullopt, Outcome::refused("Couldn't save it: " + noSpace)},
      {Op::move, 0, std::nullopt, Outcome::refused("Couldn't save it: " + noSpace)},
  };
  for (const Case& c : cases) {
    TempFolder dest;
    FaultyReceiverFileSystem files;
    files.fail(c.operation, std::errc::no_space_on_device, c.after);
    FileReceiver receiver(dest.path() / "Downloads", files);
    EXPECT_EQ(receiver.receive(chunk(9, "f.txt", 8, 0, "1234")), c.first) << int(c.operation);
    EXPECT_EQ(receiver.receive(chunk(9, "f.txt", 8, 4, "5678")), c.last) << int(c.operation);
    EXPECT_EQ(receiver.currentTransfer(), std::nullopt) << int(c.operation);
    EXPECT_EQ(leftoverTemporaryFolders(tmp.path()), 0u) << int(c.operation);
    EXPECT_FALSE(fs::exists(dest.path() / "Downloads" / "f.txt")) << int(c.operation);
  }
}

TEST_F(FileReceiverTest, AFileLargerThanTheFreeSpaceLessTheMarginIsRefusedBeforeAnythingIsWritten) {
  const std::string noSpace = "Couldn't save it: " + std::make_error_code(std::errc::no_space_on_device).message();
  // The limit is tested by subtraction: with margin + 1000 available, 1000 passes and 1001
  // doesn't. Availability below the margin must be caught first, or the unsigned difference would
  // wrap to a huge number. Adding the margin to the announced size instead would wrap for
  // UINT64_MAX and let it through.
  constexpr std::uint64_t margin = FileReceiver::freeSpaceMargin;
  struct Case {
    const char* name;
    std::optional<std::uint64_t> available;  // none: the real file system
    std::uint64_t announced;
    bool refused;
  } cases[] = {
      {"exactly what the margin leaves", margin + 1000, 1000, false},
      {"a byte more", margin + 1000, 1001, true},
      {"less free than the margin", margin - 1, 0, true},
      {"more than any disk holds", std::nullopt, std::uint64_t(1) << 62, true},
      {"the largest size", std::nullopt, UINT64_MAX, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dest;
    FaultyReceiverFileSystem files;
    files.available = c.available;
    FileReceiver receiver(dest.path() / "Downloads", files);
    // Two bytes never complete an accepted transfer here, so it stays open until abandon() below.
    const auto first = receiver.receive(chunk(3, "big.bin", c.announced, 0, c.announced == 0 ? "" : "ab"));
    if (c.refused) {
      EXPECT_EQ(first, Outcome::refused(noSpace));
      EXPECT_EQ(receiver.currentTransfer(), std::nullopt);
    } else {
      EXPECT_EQ(first, std::nullopt);
      EXPECT_EQ(receiver.currentTransfer(), 3u);
    }
    receiver.abandon();
    EXPECT_EQ(leftoverTemporaryFolders(tmp.path()), 0u);
    // Listing needs the folder to exist. It does even after a refusal, because start() creates the
    // destination before it asks for the free space.
    EXPECT_TRUE(entries(dest.path() / "Downloads").empty());
  }
  // A file that fits on the real file system is saved.
  FileReceiver receiver(downloads);
  EXPECT_EQ(receiver.receive(chunk(1, "small.txt", 2, 0, "ok")), Outcome::saved(downloads / "small.txt"));
}

TEST_F(FileReceiverTest, FoldersLeftByAnEarlierRunAreRemovedAtStart) {
  // A transfer cut short (the process killed) leaves its folder and partial file.
  fs::create_directories(downloads);
  // An hour back lies before the start time the receiver recorded when the program was loaded,
  // which makes a folder stale.
  const auto earlier = fs::file_time_type::clock::now() - std::chrono::hours(1);
  const auto leftBehind = [&](const fs::path& folder, bool stillWritten) {
    fs::create_directory(folder);
    touch(folder / "partial.mov");
    if (!stillWritten) fs::last_write_time(folder / "partial.mov", earlier);
    // Set last, because creating the file inside has just renewed the folder's own time.
    fs::last_write_time(folder, earlier);
  };
  const fs::path inTmp = tmp.path() / ".TarnwickHost-receiving-Ab12Cd";
  const fs::path inDownloads = downloads / ".TarnwickHost-receiving-Ef34Gh";
  leftBehind(inTmp, false);
  leftBehind(inDownloads, false);
  // What is not ours, or not stale, stays: another name, a file of that
  // name, a transfer whose file is still being written (another program's),
  // and a folder made since this program started.
  const fs::path busy = tmp.path() / ".TarnwickHost-receiving-Mn78Op";
  // The folder is old but its file is fresh, so the folder's time alone must not decide.
  leftBehind(busy, true);
  touch(downloads / ".TarnwickHost-receiving-file");
  fs::last_write_time(downloads / ".TarnwickHost-receiving-file", earlier);
  fs::create_directory(downloads / "Holiday");
  const fs::path current = tmp.path() / ".TarnwickHost-receiving-Ij56Kl";
  fs::create_directory(current);

  FileReceiver::removeStaleTransfers(downloads);
  EXPECT_FALSE(fs::exists(inTmp));
  EXPECT_FALSE(fs::exists(inDownloads));
  EXPECT_TRUE(fs::exists(busy / "partial.mov"));
  EXPECT_TRUE(fs::exists(current));
  EXPECT_THAT(entries(downloads), ::testing::ElementsAre(".TarnwickHost-receiving-file", "Holiday"));
}

// A rename can't cross file systems, so the folder must be on the destination's for the final move
// to work.
TEST_F(FileReceiverTest, TemporaryFolderSitsOnTheDestinationsFileSystem) {
  struct stat a {
  }, b{};
  if (::stat("/dev/shm", &a) != 0 || ::stat(tmp.path().c_str(), &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "needs /dev/shm on another file system than $TMPDIR";
  // The root is given because the default would put the folder under TMPDIR, on the other file
  // system.
  TempFolder dest(fs::path("/dev/shm"));
  FileReceiver receiver(dest.path());
  // Two of four bytes keep the transfer open, so its folder can be counted.
  receiver.receive(chunk(1, "x.bin", 4, 0, "ab"));
  // $TMPDIR is elsewhere, so the transfer is written in a hidden folder in
  // the destination itself and only renamed at the end.
  EXPECT_EQ(leftoverTemporaryFolders(dest.path()), 1u);
  EXPECT_EQ(leftoverTemporaryFolders(tmp.path()), 0u);
  EXPECT_EQ(receiver.receive(chunk(1, "x.bin", 4, 2, "cd")), Outcome::saved(dest.path() / "x.bin"));
  EXPECT_THAT(entries(dest.path()), ::testing::ElementsAre("x.bin"));
}

}  // namespace
}  // namespace tarnwick
