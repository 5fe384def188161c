// The Linux updater against a loopback HTTP server holding signed feeds and
// archives: only a newer, correctly signed and matching update is ever put
// in place, and it is put in place whole.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "Base/Base64.h"
#include "Base/ManualQueue.h"
#include "Platform/Settings/Fake/MemorySettingsStore.h"
#include "Platform/Update/Linux/FeedSoftwareUpdater.h"
#include "Platform/Update/Testing/UpdateSigning.h"
#include "tests/Support/ChildProcess.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::PublisherKey;
using testing::TemporaryFolder;

// A file that cannot be opened reads as an empty string, so a comparison with the expected text
// fails instead of throwing.
std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes most delegate calls as short strings in `calls`, in order, so a test can compare a whole
// session at once. Progress goes to its own list, because the number of download reports varies
// and would upset the counts that runUntilCalls() waits for.
struct RecordingDelegate : SoftwareUpdaterDelegate {
  std::vector<std::string> calls;
  UniqueFunction<void()> installNow;
  bool willInstallUpdateOnQuit(const UpdateItem& item, UniqueFunction<void()> block) override {
    calls.push_back("will install " + item.displayVersion);
    // Kept rather than run, so the test decides when the installation happens.
    installNow = std::move(block);
    return true;
  }
  void willRelaunchApplication() override { calls.push_back("relaunch"); }
  void didAbort(const std::string& description) override { calls.push_back("abort: " + description); }
  // True leads a scheduled find through shouldHandleShowingScheduledUpdate(), which leaves no
  // entry in `calls`.
  bool supportsGentleScheduledUpdateReminders() override { return true; }
  bool shouldHandleShowingScheduledUpdate(const UpdateItem&, bool) override { return false; }
  void willHandleShowingUpdate(bool handle, const UpdateItem& item, bool userInitiated) override {
    calls.push_back(std::string("show ") + (handle ? "itself " : "not itself ") + item.displayVersion +
                    (userInitiated ? " asked" : " scheduled"));
  }
  void didReceiveUserAttention(const UpdateItem& item) override { calls.push_back("attention " + item.displayVersion); }
  void willFinishUpdateSession() override { calls.push_back("finish"); }
  void updateProgressed(const UpdateProgress& p) override { progress.push_back(p); }
  std::vector<UpdateProgress> progress;
};

// Gives each test its own folder tree, signing key, HTTP server and updater surroundings. The main
// queue is run by hand, so results from the work queue reach the delegate only inside
// runUntilCalls() or another explicit run of main_.
class FeedSoftwareUpdaterTest : public ::testing::Test {
 public:
  void SetUp() override {
    fs::create_directories(served());
    fs::create_directories(program());
    fs::create_directories(downloads());
    std::ofstream(program() / "TarnwickHost") << "old program";
    // Port 0 lets the system pick a free port, and -u stops Python from buffering the line that
    // names it, which is read next.
    server_ = ChildProcess(
        {"python3", "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory", served().string(), "0"}, true);
    const std::string line = server_.readLine(std::chrono::seconds(20));
    const auto port = line.find("port ");
    ASSERT_NE(port, std::string::npos) << line;
    // Takes the digits between "port " and the next space: from "port 43127 (" it cuts five
    // characters, "43127".
    base_ = "http://127.0.0.1:" + line.substr(port + 5, line.find(' ', port + 5) - port - 5);
    // These two settings replace the built-in feed address and key, so key_ plays the publisher.
    settings_.set("updateFeedURL", base_ + "/update.json");
    settings_.set("updatePublicKey", base64Encode(key_.publicKey()));
  }

  fs::path served() const { return fs::path(folder_.path()) / "served"; }
  fs::path program() const { return fs::path(folder_.path()) / "program"; }
  fs::path downloads() const { return fs::path(folder_.path()) / "downloads"; }

  // Publishes `files` as version `version`, with the feed signed by `signer`.
  void publish(const std::string& version, const std::map<std::string, std::string>& files,
               const PublisherKey* signer = nullptr) {
    // The archive comes first, because sign() makes the record from the file on disk.
    testing::writeArchive(archivePath(version), files);
    sign(version, signer);
  }
  // Publishes `bytes` as the archive of version `version`, signed as they are.
  void publishBytes(const std::string& version, std::string_view bytes) {
    // The record is made from these very bytes, so length and digest agree and a refusal has to
    // come from unpacking.
    std::ofstream(archivePath(version), std::ios::binary) << bytes;
    sign(version, nullptr);
  }
  // Two of the refusal cases spell this name out to change the file after signing, so they must
  // follow any change here.
  fs::path archivePath(const std::string& version) const { return served() / ("TarnwickHost-" + version + ".tar.gz"); }
  // A null signer means the fixture's own key. With another signer the record still describes the
  // archive correctly, and the signature alone is wrong.
  void sign(const std::string& version, const PublisherKey* signer) {
    const auto archive = archivePath(version);
    const auto record = testing::recordFor(version, base_ + "/" + archive.filename().string(), archive);
    std::ofstream(served() / "update.json") << (signer ? *signer : key_).feed(record);
  }

  // The running version is 0.1.0, which decides what counts as newer in every test. Relaunching
  // only raises a counter.
  std::unique_ptr<FeedSoftwareUpdater> makeUpdater() {
    return std::make_unique<FeedSoftwareUpdater>(
        main_, settings_, delegate_,
        FeedSoftwareUpdater::Configuration{"0.1.0", program(), "TarnwickHost", downloads()},
        [this](std::string_view line) { log_.emplace_back(line); }, [this] { ++relaunches_; });
  }

  // Runs the main queue until the delegate has heard `count` calls.
  void runUntilCalls(std::size_t count) {
    // A failed assertion here returns from this helper alone; callers that must stop as well wrap
    // the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(testing::waitUntil(
        [&] {
          main_.runUntilIdle();
          // More calls than asked for are accepted, since one run of the queue may deliver
          // several.
          return delegate_.calls.size() >= count;
        },
        std::chrono::seconds(20)))
        << ::testing::PrintToString(delegate_.calls);
  }

  // Members are destroyed in reverse order, so the server goes before the folder it serves.
  // Updaters are locals of the test bodies and go before the queue, settings and delegate they
  // refer to.
  TemporaryFolder folder_{"FeedSoftwareUpdater"};
  PublisherKey key_;
  ChildProcess server_;
  std::string base_;
  ManualQueue main_;
  MemorySettingsStore settings_;
  RecordingDelegate delegate_;
  std::vector<std::string> log_;
  int relaunches_ = 0;
};

TEST_F(FeedSoftwareUpdaterTest, ANewerSignedUpdateIsPreparedAndInstalledWholeWhenAsked) {
  // A name ending in a slash makes a folder, and "link:current" makes a link named current to lib,
  // which is followed further down to read the helper.
  publish("0.2.0", {{"TarnwickHost", "new program"}, {"lib/", ""}, {"lib/helper", "helper"}, {"link:current", "lib"}});
  auto updater = makeUpdater();
  updater->checkForUpdates();
  runUntilCalls(3);
  EXPECT_EQ(delegate_.calls, (std::vector<std::string>{"show not itself 0.2.0 asked", "will install 0.2.0", "finish"}));
  // Preparing must not touch the installed program; the new files only wait in the staging folder.
  EXPECT_EQ(contents(program() / "TarnwickHost"), "old program");
  // What the user was shown on the way: checking, the download from its
  // start, then the prepared update.
  using Stage = UpdateProgress::Stage;
  // A minimum, not an exact count: quarter reports may come between the download's start and the
  // prepared stage. The assertion also guards the index below.
  ASSERT_GE(delegate_.progress.size(), 3u);
  EXPECT_EQ(delegate_.progress.front(), (UpdateProgress{Stage::checking, {}, 0, {}}));
  EXPECT_EQ(delegate_.progress[1], (UpdateProgress{Stage::downloading, "0.2.0", 0, {}}));
  EXPECT_EQ(delegate_.progress.back(), (UpdateProgress{Stage::prepared, "0.2.0", 1, {}}));

  // The installation runs within this call, so the results can be checked without running the
  // queue.
  delegate_.installNow();
  EXPECT_EQ(contents(program() / "TarnwickHost"), "new program");
  EXPECT_EQ(contents(program() / "current" / "helper"), "helper");
  EXPECT_EQ(delegate_.calls.back(), "relaunch");
  EXPECT_EQ(relaunches_, 1);
  // The staging folder sits beside the program folder under the same name plus ".staged"; it must
  // be gone once installed.
  EXPECT_FALSE(fs::exists(fs::path(program()) += ".staged"));
  EXPECT_TRUE(fs::is_empty(downloads()));
}

// Each case publishes one bad or unneeded update, runs a check by the user and expects the given
// outcome, with the program unchanged even after quitting.
TEST_F(FeedSoftwareUpdaterTest, RefusedUpdatesLeaveTheProgramAlone) {
  struct Case {
    const char* name;
    std::function<void(FeedSoftwareUpdaterTest&)> publish;
    std::string outcome;
  };
  PublisherKey stranger;
  const std::vector<Case> cases = {
      {"signed by another key",
       [&](auto& t) {
         t.publish("0.2.0", {{"TarnwickHost", "evil"}}, &stranger);
       },
       "abort: The update is not signed by the publisher."},
      {"not newer",
       [](auto& t) {
         // The same version as the running one, which tests that the comparison is strict.
         t.publish("0.1.0", {{"TarnwickHost", "same"}});
       },
       "finish"},
      {"older",
       [](auto& t) {
         t.publish("0.0.9", {{"TarnwickHost", "old"}});
       },
       "finish"},
      {"archive altered after signing",
       [](auto& t) {
         t.publish("0.2.0", {{"TarnwickHost", "good"}});
         // Opened for reading and writing, so the file is not truncated. One byte is replaced and
         // the length stays as signed, which leaves the digest to catch it.
         std::fstream archive(t.served() / "TarnwickHost-0.2.0.tar.gz",
                              std::ios::in | std::ios::out | std::ios::binary);
         archive.seekp(20);
         archive.put('\x5a');
       },
       "abort: The downloaded update does not match its signature (length or digest differs)."},
      {"archive longer than signed",
       [](auto& t) {
         t.publish("0.2.0", {{"TarnwickHost", "good"}});
         // Adds 14 bytes beyond the signed length. The expected outcome is a download error, so
         // the excess is noticed before the digest is compared.
         std::ofstream(t.served() / "TarnwickHost-0.2.0.tar.gz", std::ios::app) << "trailing bytes";
       },
       "abort: The update could not be downloaded (larger than expected)."},
      {"entry climbing out",
       [](auto& t) {
         // Unpacked from the staging folder, this entry would land as "escaped" in the test's own
         // folder, where the loop looks for it.
         t.publish("0.2.0", {{"TarnwickHost", "x"}, {"../escaped", "x"}});
       },
       "abort: The downloaded update could not be unpacked (entry outside the program folder: ../escaped)."},
      {"link pointing out",
       [](auto& t) {
         // The link's own name is harmless; its target leads out of the program folder.
         t.publish("0.2.0", {{"TarnwickHost", "x"}, {"link:lib", "../.."}});
       },
       "abort: The downloaded update could not be unpacked (link outside the program folder: lib)."},
      {"no program inside",
       [](auto& t) {
         // The archive is sound but lacks the executable named in the updater's configuration.
         t.publish("0.2.0", {{"README", "x"}});
       },
       "abort: The downloaded update could not be unpacked (the archive holds no TarnwickHost)."},
      {"damaged so that the unpacker gives no reason",
       [](auto& t) {
         static constexpr char damaged[] =
             "\x1f\x8b\x08\x00\x0e\x1f\x3c\x6b\x02\xff\xed\xd4\x41\x0e\x82\x30"
             "\x10\x85\xe1\xae\x39\x45\x8d\x7b\x99\x0a\xc5\x2b\x70\x00\x2f\x00"
             "\x84\x04\xa2\xa1\x09\xc5\xc0\xf1\xad\x6e\x4c\x70\xe1\x8a\xba\xe0"
             "\xff\x92\x66\x26\xdd\xcc\x62\x32\xef\x5a\x8d\xc3\xdc\x37\xb7\xd2"
             "\xa0\x49\x6d\x44\x82\x8b\xb5\xef\x1a\xac\xab\xc8\x39\xfb\xf4\xaf"
             "\x7f\x23\x99\x14\x4a\x8b\x8a\xe0\xe1\xa7\x6a\x0c\xe3\xd5\x3e\x1d"
             "\x0f\x69\xdd\x0f\xa9\xef\x92\xb6\xe9\x9c\x1e\xda\x39\x51\xd8\x8f"
             "\x88\x5f\xa7\x5b\xcf\xf8\x79\xff\x5f\x7d\x61\x4d\xa6\xb4\xe5\xfe"
             "\xa3\xec\x3f\xbc\xe5\xe4\xdd\xdf\xf6\x6f\xf2\x7c\x9d\xff\x62\xc8"
             "\xff\x28\x96\x08\x48\x59\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
             "\x00\xb6\xf5\x04\x5b";
         // The length is given because the data holds zero bytes, which would end a C string
         // early; the minus one drops the literal's own terminator.
         t.publishBytes("0.2.0", std::string_view(damaged, sizeof damaged - 1));
       },
       "abort: The downloaded update could not be unpacked (the archive is damaged)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the calls are cleared. Progress piles up over the cases, so the checks below look at
    // its last entry.
    delegate_.calls.clear();
    c.publish(*this);
    auto updater = makeUpdater();
    updater->checkForUpdates();
    // An up-to-date session makes the single call "finish", a refusal makes "abort: ..." and then
    // "finish". The second wait therefore asks for one call or two, depending on what has arrived.
    ASSERT_NO_FATAL_FAILURE(runUntilCalls(1));
    // Wait for the session to end, then check nothing changed.
    ASSERT_NO_FATAL_FAILURE(runUntilCalls(delegate_.calls.back() == "finish" ? 1 : 2));
    const bool found = std::find(delegate_.calls.begin(), delegate_.calls.end(), c.outcome) != delegate_.calls.end();
    EXPECT_TRUE(found) << ::testing::PrintToString(delegate_.calls);
    // The user is told how it ended: the refusal's sentence, or up to date.
    ASSERT_FALSE(delegate_.progress.empty());
    // The prefix "abort: " has seven characters, so substr(7) leaves the sentence that the failed
    // progress must carry.
    if (c.outcome.rfind("abort: ", 0) == 0)
      EXPECT_EQ(delegate_.progress.back(), (UpdateProgress{UpdateProgress::Stage::failed, {}, 0, c.outcome.substr(7)}));
    else
      EXPECT_EQ(delegate_.progress.back().stage, UpdateProgress::Stage::upToDate);
    // Quitting installs whatever is staged, so the old program surviving this call shows that
    // nothing was.
    updater->applicationWillQuit();
    EXPECT_EQ(contents(program() / "TarnwickHost"), "old program");
    EXPECT_FALSE(fs::exists(fs::path(folder_.path()) / "escaped"));
    EXPECT_FALSE(fs::exists(fs::path(program()) += ".staged"));
  }
}

TEST_F(FeedSoftwareUpdaterTest, AScheduledUpdateIsOfferedThenPreparedWhenTheUserAttendsAndInstalledAtQuit) {
  publish("0.3.0", {{"TarnwickHost", "newer program"}});
  auto updater = makeUpdater();
  updater->setAutomaticallyChecksForUpdates(true);
  updater->start();
  // Moves the manual clock by the 60 seconds of the first delay, so the test does not wait for
  // real time.
  main_.advance(seconds(FeedSoftwareUpdater::firstCheckDelay));
  runUntilCalls(1);
  // No "finish" follows, because the offer keeps the session open until the user attends.
  EXPECT_EQ(delegate_.calls, (std::vector<std::string>{"show not itself 0.3.0 scheduled"}));

  // With an offer waiting, this does not read the feed again but downloads the offered record.
  updater->checkForUpdates();
  runUntilCalls(3);
  EXPECT_EQ(delegate_.calls[1], "attention 0.3.0");
  EXPECT_EQ(delegate_.calls[2], "will install 0.3.0");
  // Installs before it returns, without the delegate's function ever being run.
  updater->applicationWillQuit();
  EXPECT_EQ(contents(program() / "TarnwickHost"), "newer program");
  // Installing at quit must not start the program again.
  EXPECT_EQ(relaunches_, 0);
}

TEST_F(FeedSoftwareUpdaterTest, AnUnreachableFeedOrAPlainRemoteAddressIsAnAbort) {
  // The first address reaches the test server but names no file there; the second is plain HTTP to
  // a host other than loopback. Both must end as the same kind of abort.
  for (const std::string& address : {base_ + "/missing.json", std::string("http://192.0.2.1/update.json")}) {
    delegate_.calls.clear();
    settings_.set("updateFeedURL", address);
    auto updater = makeUpdater();
    updater->checkForUpdates();
    // Two calls make up the failed session: the abort and the finish.
    runUntilCalls(2);
    // Only the start of the sentence is compared, so the reason after it may differ between the
    // two addresses.
    EXPECT_TRUE(delegate_.calls[0].starts_with("abort: The update feed could not be reached")) << delegate_.calls[0];
  }
}

}  // namespace
}  // namespace tarnwick
