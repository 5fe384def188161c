#include <gtest/gtest.h>

#include <fstream>

#include "HostCore/FileReceiver.h"
#include "HostCore/Graphemes.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

std::string repeat(std::string_view unit, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

TEST(SanitizedName, CleansNames) {
  const std::string e = "e\u0301";                  // e and a combining acute accent: one character
  const std::string family = "👨‍👩‍👧";  // three people joined by ZWJ: one character
  struct Case {
    std::string name;
    std::string expected;
  } cases[] = {
      {"a/b:c.txt", "a-b-c.txt"},
      {"  ..hidden.txt\n", "hidden.txt"},
      {"", "File"},
      {"...", "File"},
      {" \t\r\n", "File"},
      {std::string("evil\0name.txt", 13), "evil-name.txt"},  // NUL would end the path
      {std::string("report.pdf\0", 11), "report.pdf"},       // a trailing NUL is trimmed like any control
      {std::string("\0.profile\0\0", 11), "profile"},        // ... and a leading one
      {std::string("\0\0", 2), "File"},
      {std::string("..\0x", 4), "x"},                  // trimmed again once the dots are gone
      {"\x01report\x7F.pdf\u200B", "report\x7F.pdf"},  // control and format characters at the ends
      {"in\nside.txt", "in\nside.txt"},                // only the ends are trimmed
      {"\u00A0name\u3000", "name"},                    // Unicode spaces
      {repeat("a", 250) + ".pdf", repeat("a", 196) + ".pdf"},
      {repeat("a", 250), repeat("a", 199)},
      {repeat("a", 200), repeat("a", 200)},
      {repeat("a", 10) + "." + repeat("b", 240), repeat("a", 10) + "." + repeat("b", 188)},  // no room: plain cut
      {e + repeat("a", 249) + ".pdf", e + repeat("a", 195) + ".pdf"},  // counted in characters, not bytes
      {repeat(e, 250) + ".txt", repeat(e, 83) + ".txt"},               // 196 characters would be 592 bytes: cut to 255
      {repeat(family, 30) + ".png", repeat(family, 13) + ".png"},      // 30 characters but 540 bytes: cut to 255
      {"Ünïcödé name.txt", "Ünïcödé name.txt"},
      {"invoice\u202Efdp.exe", "invoice-fdp.exe"},  // a right-to-left override would show "invoiceexe.pdf"
      {"a\u202Ab\u202Bc\u202Cd\u202De\u2066f\u2067g\u2068h\u2069i", "a-b-c-d-e-f-g-h-i"},
      {"\u202Ereport.pdf", "report.pdf"},  // at the ends: trimmed like any format character
      {"\u2029x\u200Fy", "x\u200Fy"},      // other controls inside stay
      {"bad\xFF\xC0\xAFname\xE2\x82.txt", "bad\uFFFD\uFFFD\uFFFDname\uFFFD.txt"},  // each maximal subpart once
      {"\xFF", "\uFFFD"},
      {". name.txt", "name.txt"},  // spaces after the dots are trimmed too
      {" . . name.txt", "name.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(FileReceiver::sanitizedName(c.name), c.expected) << c.name;
}

TEST(SanitizedName, StaysWithinTheFileSystemsNameLimit) {
  const std::string e = "e\u0301\u0302";  // 5 bytes, one character
  for (const std::string& name : {repeat(e, 150) + ".jpeg", repeat("語", 199) + ".pdf", repeat("x\u0300", 199),
                                  std::string("a").append(repeat("\u0301", 300))}) {
    const std::string clean = FileReceiver::sanitizedName(name);
    EXPECT_LE(clean.size(), FileReceiver::maxNameBytes) << name.size();
    EXPECT_FALSE(clean.empty());
    if (name.ends_with(".jpeg")) {
      EXPECT_TRUE(clean.ends_with("e\u0301\u0302.jpeg"));
    }
  }
}

TEST(Graphemes, CountsUserPerceivedCharacters) {
  EXPECT_EQ(graphemeCount(""), 0u);
  EXPECT_EQ(graphemeCount("abc"), 3u);
  EXPECT_EQ(graphemeCount("e\u0301x"), 2u);
  EXPECT_EQ(graphemeCount("🇩🇪👍🏽"), 2u);  // a flag and a thumb with skin tone
  EXPECT_EQ(prefixWithinBytes("e\u0301x", 3), "e\u0301");
  EXPECT_EQ(prefixWithinBytes("ae\u0301x", 2), "a");
  EXPECT_EQ(prefixWithinBytes("e\u0301\u0301", 3), "e\u0301");  // a single oversized grapheme: code points
}

class UniqueDestination : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "UniqueDestination-XXXXXX").string();
    folder = ::mkdtemp(pattern.data());
  }
  void TearDown() override { fs::remove_all(folder); }
  void take(const std::string& name) { std::ofstream(folder / name) << "x"; }
  fs::path folder;
};

TEST_F(UniqueDestination, CountsUpFromTwo) {
  struct Case {
    std::vector<std::string> existing;
    std::string name;
    std::string expected;
  } cases[] = {
      {{}, "report.pdf", "report.pdf"},
      {{"report.pdf"}, "report.pdf", "report 2.pdf"},
      {{"report.pdf", "report 2.pdf"}, "report.pdf", "report 3.pdf"},
      {{"notes"}, "notes", "notes 2"},
      {{"a.tar.gz"}, "a.tar.gz", "a.tar 2.gz"},
      {{"v1."}, "v1.", "v1. 2"},
  };
  for (const Case& c : cases) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const auto& n : c.existing) take(n);
    EXPECT_EQ(FileReceiver::uniqueDestination(c.name, folder), folder / c.expected) << c.name;
  }
}

TEST_F(UniqueDestination, DanglingLinksCountAsTakenAndLongNamesStayWithinTheLimit) {
  fs::create_symlink(folder / "nowhere", folder / "link.txt");
  EXPECT_EQ(FileReceiver::uniqueDestination("link.txt", folder), folder / "link 2.txt");

  const std::string longName = FileReceiver::sanitizedName(repeat("語", 100) + ".pdf");  // 304 bytes: cut
  take(longName);
  const fs::path next = FileReceiver::uniqueDestination(longName, folder);
  EXPECT_LE(next.filename().string().size(), FileReceiver::maxNameBytes);
  EXPECT_TRUE(next.filename().string().ends_with(" 2.pdf"));
  take(next.filename().string());  // the limit holds for a real file
  EXPECT_TRUE(fs::exists(next));
}

}  // namespace
}  // namespace tarnwick
