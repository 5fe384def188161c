/*
 * Drives Log against real files in a temporary folder and a capturing system log, then checks
 * contents, sizes and permission bits. Each fixture test builds its own Log on a path inside its
 * own folder, so creating, appending and rotating run on the real file system. One test sends the
 * process-wide log() through such a Log and then puts the earlier destination back. The escaping
 * test at the end is pure text in, text out, and needs no fixture.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "Platform/Desktop/Fake/CapturingSystemLog.h"
#include "TarnwickHost/Control/Log.h"

namespace tarnwick {
namespace {

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test runs going on at the same time out of each
    // other's folder.
    folder_ =
        std::filesystem::temp_directory_path() / ("LogTest-" + std::to_string(::getpid()) + "-" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what a run with the same process id may have left behind if it ended before TearDown.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path file() const { return folder_ / "TarnwickHost.log"; }
  std::filesystem::path backup() const { return folder_ / "TarnwickHost.1.log"; }
  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void writeFile(const std::filesystem::path& p, std::size_t size) {
    // The temporary stream closes at the end of this statement, so the full size is on disk before
    // the next line runs.
    std::ofstream(p, std::ios::binary) << std::string(size, 'x');
  }
  // Length of "YYYY-MM-DDTHH:MM:SSZ " plus the message and the line feed.
  static std::size_t lineLength(std::size_t messageLength) { return 21 + messageLength + 1; }

  std::filesystem::path folder_;
  CapturingSystemLog systemLog_;
};

// With no file there, opening without O_CREAT fails and the line goes through writeWholeFile.
// regex_match must cover the whole content, so a second line would fail the test too.
TEST_F(LogTest, FirstLineCreatesTheFileInTheLineFormat) {
  Log log(file(), systemLog_);
  log.log("Pairing window opened");
  const std::string content = read(file());
  EXPECT_TRUE(
      std::regex_match(content, std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ Pairing window opened\n")))
      << content;
  // ASSERT stops the test here, since the reads of entry 0 below need an entry.
  ASSERT_EQ(systemLog_.entries().size(), 1u);
  EXPECT_EQ(systemLog_.entries()[0].first, SystemLog::Level::info);
  EXPECT_EQ(systemLog_.entries()[0].second, "Pairing window opened");
}

std::filesystem::perms modeOf(const std::filesystem::path& p) {
  return std::filesystem::status(p).permissions() & std::filesystem::perms::mask;
}

TEST_F(LogTest, FolderAndFilesAreCreatedPrivateAndMadePrivateWhenFoundOpen) {
  using std::filesystem::perms;
  const perms folderMode = perms::owner_all;
  const perms fileMode = perms::owner_read | perms::owner_write;
  const perms open = perms::owner_all | perms::group_read | perms::group_exec | perms::others_read | perms::others_exec;
  const std::filesystem::path folder = folder_ / "state" / "TarnwickHost";
  struct Case {
    const char* name;
    bool leftOpenBefore;
  };
  for (const Case& c : {Case{"created", false}, Case{"found open", true}}) {
    SCOPED_TRACE(c.name);
    // Both cases start without the state folder, so "created" has to make the parent as well as
    // the log's own folder.
    std::filesystem::remove_all(folder_ / "state");
    if (c.leftOpenBefore) {
      std::filesystem::create_directories(folder);
      std::filesystem::permissions(folder, open);
      for (const char* name : {"TarnwickHost.log", "TarnwickHost.1.log"}) {
        writeFile(folder / name, 10);
        // 0755 without its three execute bits leaves 0644: a file that others can read.
        std::filesystem::permissions(folder / name,
                                     open & ~perms::owner_exec & ~perms::group_exec & ~perms::others_exec);
      }
    }
    // A new Log for each case, because the folder and the old backup are put right only at the
    // first line a Log object writes.
    Log log(folder / "TarnwickHost.log", systemLog_);
    log.log("Pairing window opened");
    EXPECT_EQ(modeOf(folder), folderMode);
    EXPECT_EQ(modeOf(folder / "TarnwickHost.log"), fileMode);
    if (c.leftOpenBefore) {
      EXPECT_EQ(modeOf(folder / "TarnwickHost.1.log"), fileMode);
    }
  }
  // A file made open while the log runs is taken back at the next line, and
  // a rotated file stays private.
  Log log(folder / "TarnwickHost.log", systemLog_);
  std::filesystem::permissions(folder / "TarnwickHost.log", perms::others_read, std::filesystem::perm_options::add);
  // The message alone is 1 MiB, so its line cannot fit and the file rotates. Its mode was
  // corrected on opening, before the rename, which is why the backup is private too.
  log.log(std::string(Log::fileSizeLimit, 'y'));
  EXPECT_EQ(modeOf(folder / "TarnwickHost.log"), fileMode);
  EXPECT_EQ(modeOf(folder / "TarnwickHost.1.log"), fileMode);
}

TEST_F(LogTest, RotatesOnlyPastTheLimitAndKeepsOneBackup) {
  // A line ending exactly at 1 MiB is appended; one byte more rotates.
  const std::size_t existing = Log::fileSizeLimit - lineLength(10);
  // A 10-character message makes a line of 21 + 10 + 1 = 32 bytes, so the file starts at 1,048,576
  // - 32 = 1,048,544 bytes. The backup's 5 bytes are a marker: they stay until a rotation replaces
  // them.
  writeFile(file(), existing);
  writeFile(backup(), 5);
  Log log(file(), systemLog_);
  log.log(std::string(10, 'a'));
  EXPECT_EQ(std::filesystem::file_size(file()), Log::fileSizeLimit);
  EXPECT_EQ(std::filesystem::file_size(backup()), 5u);

  // 23 more bytes would make 1,048,599, past the limit, so the full file takes the marker's place.
  log.log("b");
  EXPECT_EQ(std::filesystem::file_size(backup()), Log::fileSizeLimit);
  EXPECT_EQ(std::filesystem::file_size(file()), lineLength(1));
}

// The first line creates the file without a limit check; the second finds 1,048,608 bytes there
// and rotates. A line larger than the limit is still written whole.
TEST_F(LogTest, OversizedLineRotatesEveryTime) {
  Log log(file(), systemLog_);
  const std::string huge(Log::fileSizeLimit + 10, 'h');
  log.log(huge);
  log.log(huge);
  EXPECT_EQ(std::filesystem::file_size(file()), lineLength(huge.size()));
  EXPECT_EQ(std::filesystem::file_size(backup()), lineLength(huge.size()));
}

// The counter starts at 0 and writes at 0, 15 and 30: calls 0 to 9 give one line, calls 0 to 30
// give three. The system log gets all 31.
TEST_F(LogTest, SampledLinesReachTheFileOnceInFifteen) {
  Log log(file(), systemLog_);
  auto fileLines = [&] {
    const std::string c = read(file());
    return std::count(c.begin(), c.end(), '\n');
  };
  for (int i = 0; i < 10; ++i) log.logSampled("stats");
  EXPECT_EQ(fileLines(), 1);
  for (int i = 10; i < 31; ++i) log.logSampled("stats");
  EXPECT_EQ(fileLines(), 3);
  EXPECT_EQ(systemLog_.entries().size(), 31u);
  EXPECT_EQ(systemLog_.entries()[0].first, SystemLog::Level::debug);
}

TEST_F(LogTest, DisabledSystemLevelStillWritesTheFile) {
  systemLog_.setEnabled(SystemLog::Level::info, false);
  Log log(file(), systemLog_);
  // log() writes a line feed inside the message as it is; callers escape outside text first.
  log.log("one\ntwo");
  EXPECT_TRUE(systemLog_.entries().empty());
  const std::string content = read(file());
  EXPECT_NE(content.find(" one\ntwo\n"), std::string::npos);
}

// Each thread repeats one letter, so a line with two letters in it would show mixed writes. The
// 800 lines of 322 bytes come to 257,600, below the limit, so no rotation takes lines out of the
// file being counted.
TEST_F(LogTest, ConcurrentWritersNeverMixLines) {
  Log log(file(), systemLog_);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&log, t] {
      for (int i = 0; i < 200; ++i) log.log(std::string(300, static_cast<char>('a' + t)));
    });
  for (auto& th : threads) th.join();
  std::istringstream lines(read(file()));
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    const std::string body = line.substr(21);
    EXPECT_EQ(body, std::string(300, body[0]));
  }
  EXPECT_EQ(count, 800);
}

// The Log is named target because a local named log would hide the free function. The destination
// refers to target, so the previous one must be back before target goes out of scope.
TEST_F(LogTest, TheInstalledSinkReceivesTheProcessWideLogUntilReplaced) {
  log("dropped: no sink yet");
  Log target(file(), systemLog_);
  const LogDestination previous = setLogDestination(destinationFor(target));
  log("Pairing window opened");
  logSampled("sampled");
  setLogDestination(previous);
  log("dropped again");
  const std::string text = read(file());
  EXPECT_NE(text.find(" Pairing window opened\n"), std::string::npos);
  EXPECT_NE(text.find(" sampled\n"), std::string::npos);
  EXPECT_EQ(text.find("dropped"), std::string::npos);
  EXPECT_EQ(systemLog_.entries().size(), 2u);
}

TEST(EscapedForLog, ControlCharactersBecomeVisible) {
  EXPECT_EQ(escapedForLog("iPad\n2026-01-01T00:00:00Z Paired with x"), "iPad\\n2026-01-01T00:00:00Z Paired with x");
  // The length 5 is given because the text holds a zero byte, where a plain C string would end.
  EXPECT_EQ(escapedForLog(std::string("a\0b\x7F\\", 5)), "a\\x00b\\x7F\\\\");
  // The apostrophe is E2 80 99 and shares its first two bytes with U+2028, so the third byte must
  // decide.
  EXPECT_EQ(escapedForLog("Jürgen’s iPhone"), "Jürgen’s iPhone");
  // Unicode line breaks: NEL (a C1 control), line and paragraph separators.
  EXPECT_EQ(escapedForLog("a\u0085b\u2028c\u2029d\u009B"), "a\\u0085b\\u2028c\\u2029d\\u009B");
  // U+00A0 is C2 A0, one past the last C1 control; the other two end in A7 and AA, on either side
  // of A8 and A9.
  EXPECT_EQ(escapedForLog("\u00A0\u2027\u202A"), "\u00A0\u2027\u202A");  // neighbours stay
  EXPECT_EQ(escapedForLog("\xC2"), "\xC2");                              // a broken tail passes as it is
}

}  // namespace
}  // namespace tarnwick
