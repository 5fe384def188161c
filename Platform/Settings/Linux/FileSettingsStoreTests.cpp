/*
 * These tests drive the store against real files and check what comes back from memory and from
 * disk. Most write through one store and then read through a second one, or look at the file's
 * bytes, so that a value merely kept in memory can't pass for a saved one. Contention is covered
 * twice, with forked processes and with threads, and damage is simulated by overwriting the file
 * behind a live store. The fixture gives its tests a private folder; the folder-rule test at the
 * end touches no files but changes environment variables, which it must put back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include "Base/Error.h"
#include "Platform/Settings/Linux/FileSettingsStore.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using Kind = SettingValue::Kind;

// Yields an empty string when the file can't be opened, so a comparison with non-empty expected
// bytes also catches a file that has vanished.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Truncates and rewrites the file in place, keeping its inode, unlike the store's own replace by
// rename. A store must therefore notice the change from the size or the change times. The
// temporary stream closes at the end of the statement, so the bytes are in the file when this
// returns.
void writeFile(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class FileSettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty TMPDIR counts as unset; otherwise the pattern would start at the root folder.
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarnwick-settings-XXXXXX";
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and the
    // pattern holds the real folder name afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    file_ = folder_ / "com.example.host.settings";
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
  fs::path file_;
};

TEST_F(FileSettingsStoreTest, EveryKindSurvivesARoundTrip) {
  const double inf = std::numeric_limits<double>::infinity();
  // The table covers both ends of the integer range and reals that are easily lost in text. A
  // whole real such as 3.0 must come back as a real, because 3.0 and the integer 3 are different
  // kinds and compare unequal.
  const std::vector<std::pair<std::string, SettingValue>> values = {
      {"true", true},
      {"false", false},
      {"zero", 0},
      {"smallest", std::numeric_limits<std::int64_t>::min()},
      {"largest", std::numeric_limits<std::int64_t>::max()},
      {"tenth", 0.1},
      {"wholeReal", 3.0},
      {"hugeReal", std::numeric_limits<double>::max()},
      {"denormal", std::numeric_limits<double>::denorm_min()},
      {"inf", inf},
      {"minusInf", -inf},
      {"text", "Starting\u2026 \"quoted\"\n"},
      {"emptyText", ""},
      {"data", SettingValue::Data{0, 1, 0, 255, '=', 0}},
      {"emptyData", SettingValue::Data{}},
      {"emptyArray", SettingValue::Array{}},
      {"nested", SettingValue::Array{SettingValue::Array{1, "a", SettingValue::Array{}}, SettingValue::Data{0}, true,
                                     2.5, SettingValue::Array{SettingValue::Array{false}}}},
      {"\u00e9t\u00e9 key", "x"},
  };
  // Neither parent folder exists yet, so the first change also has to create them.
  const fs::path file = folder_ / "new" / "folder" / "app.settings";
  {
    FileSettingsStore store(file);
    for (const auto& [key, value] : values) store.set(key, value);
    // NaN and negative zero stay out of the table because == can't check them: NaN is unequal to
    // itself, and -0.0 equals 0.0.
    store.set("nan", std::numeric_limits<double>::quiet_NaN());
    store.set("negativeZero", -0.0);
    EXPECT_FALSE(store.problem());
  }
  FileSettingsStore reread(file);
  for (const auto& [key, value] : values) EXPECT_EQ(reread.value(key), value) << key;
  // The fallbacks are chosen to fail: a missing "nan" becomes 0, which is not NaN, and a missing
  // "negativeZero" becomes 1, whose sign bit is clear.
  EXPECT_TRUE(std::isnan(reread.real("nan").value_or(0)));
  EXPECT_TRUE(std::signbit(reread.real("negativeZero").value_or(1)));
  EXPECT_FALSE(reread.value("absent"));

  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FileSettingsStoreTest, TypedReadersTellKindsApart) {
  // The values look alike on purpose: true, 1, 1.0 and "true" would be easy to confuse if a reader
  // converted between kinds.
  const std::vector<std::pair<std::string, SettingValue>> stored = {
      {"asBool", true},
      {"asInt", 1},
      {"asReal", 1.0},
      {"asText", "true"},
      {"asData", SettingValue::Data{1}},
      {"asArray", SettingValue::Array{true}},
  };
  {
    FileSettingsStore writer(file_);
    for (const auto& [key, value] : stored) writer.set(key, value);
  }
  FileSettingsStore store(file_);
  for (const auto& [key, value] : stored) {
    SCOPED_TRACE(key);
    // Exactly one of the six readers may answer for a key. With "asInt", integer() has a value and
    // the other five have none, even though 1 could pass for a Boolean or a real.
    EXPECT_EQ(store.boolean(key).has_value(), value.kind() == Kind::boolean);
    EXPECT_EQ(store.integer(key).has_value(), value.kind() == Kind::integer);
    EXPECT_EQ(store.real(key).has_value(), value.kind() == Kind::real);
    EXPECT_EQ(store.text(key).has_value(), value.kind() == Kind::text);
    EXPECT_EQ(store.data(key).has_value(), value.kind() == Kind::data);
    EXPECT_EQ(store.array(key).has_value(), value.kind() == Kind::array);
  }
}

TEST_F(FileSettingsStoreTest, RefusesKeysAndTextsThatAreNotUtf8) {
  std::vector<SettingsFileError> reports;
  FileSettingsStore* self = nullptr;
  FileSettingsStore store(file_, [&](const SettingsFileError& e) {
    reports.push_back(e);
    // The handler's own change has to succeed: if it were refused too, the handler would be called
    // again from inside itself. It runs once per refusal, so "reported" goes 1, 2, 3, and the
    // final 3 is what the fresh store reads below.
    self->set("reported", static_cast<int>(reports.size()));  // handlers may use the store
  });
  self = &store;
  // Three kinds of bad UTF-8 in three places: a sequence cut short in a text, an overlong form in
  // a key, and an encoded surrogate two arrays deep, which is found only if the check descends
  // into nested items.
  store.set("bad", std::string("caf\xc3"));
  store.set(std::string("\xc0\x80"), 1);
  store.set("nested", SettingValue::Array{SettingValue::Array{std::string("\xed\xa0\x80")}});
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].kind, SettingsFileError::Kind::invalidText);
  EXPECT_EQ(store.problem(), std::nullopt);  // cleared by the handler's successful change
  EXPECT_EQ(FileSettingsStore(file_).integer("reported"), 3);
  EXPECT_FALSE(store.value("bad"));
  EXPECT_FALSE(store.value("nested"));
}

TEST_F(FileSettingsStoreTest, ReadsWhatAnotherWriterStored) {
  FileSettingsStore reader(file_);
  FileSettingsStore writer(file_);
  // Reading before the file exists makes the reader remember an absent file, so the first pass of
  // the loop also proves that it notices the file's creation.
  EXPECT_FALSE(reader.integer("count"));
  // Same-sized files in quick succession: only the identity check can tell them apart.
  for (int i = 0; i < 10; ++i) {
    writer.set("count", i);
    EXPECT_EQ(reader.integer("count"), i);
  }
  writer.remove("count");
  EXPECT_FALSE(reader.value("count"));

  writer.set("count", 1);
  ASSERT_TRUE(reader.value("count"));
  fs::resize_file(file_, 0);  // a zero-length file holds nothing to keep
  EXPECT_FALSE(reader.value("count"));
  fs::remove(file_);
  EXPECT_FALSE(reader.value("count"));
  // The file is gone at this point, so this change must create it anew, and the writer must then
  // pick up a file that it didn't write.
  reader.set("after", true);
  EXPECT_EQ(writer.boolean("after"), true);
  EXPECT_FALSE(reader.problem());
}

TEST_F(FileSettingsStoreTest, ProcessesWritingDifferentKeysLoseNone) {
  constexpr int processes = 3, keysEach = 40;
  std::vector<pid_t> children;
  for (int p = 0; p < processes; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The store is opened after the fork, so the children share no descriptor or mutex through
      // it, and only the file lock keeps their changes apart.
      FileSettingsStore store(file_);
      for (int i = 0; i < keysEach; ++i) store.set("p" + std::to_string(p) + "." + std::to_string(i), i);
      // _Exit ends the child without running destructors or exit handlers, so it never goes on to
      // the rest of the test or to TearDown, which would delete the folder under its siblings. The
      // exit status carries the store's verdict to the parent.
      std::_Exit(store.problem() ? 1 : 0);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  FileSettingsStore store(file_);
  for (int p = 0; p < processes; ++p) {
    for (int i = 0; i < keysEach; ++i) EXPECT_EQ(store.integer("p" + std::to_string(p) + "." + std::to_string(i)), i);
  }
}

// "t<thread>.<index>"
std::string threadKey(int thread, int index) {
  std::string key = "t";
  key += std::to_string(thread);
  key += '.';
  key += std::to_string(index);
  return key;
}

TEST_F(FileSettingsStoreTest, ThreadsWritingDifferentKeysLoseNone) {
  constexpr int threads = 4, keysEach = 25;
  FileSettingsStore shared(file_);
  {
    // Leaving this scope joins the threads, so the store opened below reads the file only after
    // the last change.
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        // Half the threads share one store, half use stores of their own.
        std::optional<FileSettingsStore> own;
        // Threads 1 and 3 get their own store, while 0 and 2 use the shared one. That mixes
        // contention inside one store with contention between stores on the same file.
        if (t % 2) own.emplace(file_);
        SettingsStore& store = own ? static_cast<SettingsStore&>(*own) : shared;
        for (int i = 0; i < keysEach; ++i) {
          store.set(threadKey(t, i), i);
          (void)shared.value("t0.0");
        }
      });
    }
  }
  FileSettingsStore store(file_);
  for (int t = 0; t < threads; ++t) {
    for (int i = 0; i < keysEach; ++i) EXPECT_EQ(store.integer(threadKey(t, i)), i);
  }
}

TEST_F(FileSettingsStoreTest, DamagedFileIsKeptServedFromMemoryAndReported) {
  const std::string good = SettingsFileFormat::encode({{"a", true}, {"secret", "hunter2"}});
  struct Case {
    std::string name;
    std::string bytes;
    SettingsFileError::Kind kind = SettingsFileError::Kind::corrupt;
  };
  // The password-like text is planted in several cases so that a reason quoting the file would be
  // caught below. The numeric cases sit at the limits: 9223372036854775808 is one past the largest
  // signed 64-bit integer, and 18446744073709551615 is the largest unsigned one, which must still
  // count as a newer version.
  const std::vector<Case> cases = {
      {"torn", good.substr(0, good.size() / 2)},
      {"notJson", "hunter2 \x01\x02"},
      {"notASettingsFile", "[1, 2, \"hunter2\"]"},
      {"unknownTag", R"({"tarnwickSettings":1,"values":{"secret":{"password":"hunter2"}}})"},
      {"wrongType", R"({"tarnwickSettings":1,"values":{"a":{"bool":"hunter2"}}})"},
      {"fractionalInt", R"({"tarnwickSettings":1,"values":{"a":{"int":1.5}}})"},
      {"intOutOfRange", R"({"tarnwickSettings":1,"values":{"a":{"int":9223372036854775808}}})"},
      {"badBase64", R"({"tarnwickSettings":1,"values":{"a":{"data":"aGVsbG8"}}})"},
      {"extraMember", R"({"tarnwickSettings":1,"values":{},"more":1})"},
      {"numberOverflow", R"({"tarnwickSettings":1,"values":{"a":{"real":1e400}}})"},
      {"versionOverflow", R"({"tarnwickSettings":-1e400,"values":{}})"},
      {"negativeVersion", R"({"tarnwickSettings":-1,"values":{}})"},
      {"newerVersion", R"({"tarnwickSettings":2,"values":{"a":{"bool":true}}})", SettingsFileError::Kind::newerFormat},
      {"largestVersion", R"({"tarnwickSettings":18446744073709551615,"values":{}})",
       SettingsFileError::Kind::newerFormat},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = folder_ / (c.name + ".settings");
    std::vector<SettingsFileError> reports;
    FileSettingsStore store(file, [&](const SettingsFileError& e) { reports.push_back(e); });
    // Gives the store a good value to fall back on before the file is damaged.
    store.set("a", true);
    writeFile(file, c.bytes);

    EXPECT_EQ(store.boolean("a"), true);  // the last good values
    EXPECT_EQ(store.boolean("a"), true);
    ASSERT_EQ(reports.size(), 1u);  // once per damaged version, not per read
    EXPECT_EQ(reports[0].kind, c.kind);
    EXPECT_EQ(reports[0].description().find("hunter2"), std::string::npos);
    store.set("b", 1);
    store.remove("a");
    // One report came from the damaged file and one from each of the two refused changes, which
    // makes three.
    EXPECT_EQ(reports.size(), 3u);  // each refused change
    EXPECT_EQ(readFile(file), c.bytes);
    EXPECT_EQ(store.problem(), reports[0]);
    EXPECT_EQ(store.boolean("a"), true);

    // A store that first meets the file in its damaged state has no earlier values to serve, so
    // "a" is absent here although the older store still returns true.
    FileSettingsStore fresh(file);
    EXPECT_FALSE(fresh.value("a"));
    EXPECT_TRUE(fresh.problem());
    fresh.set("b", 1);
    EXPECT_EQ(readFile(file), c.bytes);

    writeFile(file, good);  // mended by hand
    EXPECT_EQ(store.text("secret"), "hunter2");
    EXPECT_FALSE(store.problem());
    store.set("b", 2);
    // The fresh store last saw the damaged file, so this read must load the mended one, and its
    // problem clears as a result.
    EXPECT_EQ(fresh.integer("b"), 2);
    EXPECT_FALSE(fresh.problem());
  }
}

TEST(FileSettingsStoreFolders, FollowTheXdgRules) {
  // Copies the value, since a later setenv may invalidate the pointer from getenv, and keeps
  // "unset" apart from "set but empty" so that the end of the test can restore either.
  const auto keep = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  const auto home = keep("HOME"), xdg = keep("XDG_CONFIG_HOME");
  ::setenv("HOME", "/home/someone", 1);
  ::setenv("XDG_CONFIG_HOME", "/elsewhere/config", 1);
  EXPECT_EQ(FileSettingsStore::fileFor("com.example.host"), "/elsewhere/config/tarnwick/com.example.host.settings");
  ::setenv("XDG_CONFIG_HOME", "relative/config", 1);  // not absolute: ignored
  EXPECT_EQ(FileSettingsStore::userConfigFolder(), "/home/someone/.config");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(FileSettingsStore::fileFor("a"), "/home/someone/.config/tarnwick/a.settings");
  // The last identifier needs its explicit length of 3; built from the literal alone, the view
  // would stop at the NUL and become the valid name "a".
  for (const std::string_view id : {std::string_view(""), std::string_view("."), std::string_view(".."),
                                    std::string_view("../x"), std::string_view("a/b"), std::string_view("a\0b", 3)}) {
    EXPECT_THROW(FileSettingsStore::fileFor(id), Failure<SettingsFileError>) << id;
  }
  // The environment belongs to the whole process, so later tests would see the changed folders.
  // The checks above are EXPECTs, which don't leave the test early, so a failed one still gets
  // here.
  home ? ::setenv("HOME", home->c_str(), 1) : ::unsetenv("HOME");
  xdg ? ::setenv("XDG_CONFIG_HOME", xdg->c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace tarnwick
