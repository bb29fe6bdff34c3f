#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <set>
#include <string>

#include "shared_folder_fixture.hpp"
#include "support/json.hpp"

namespace velkor_tarvo::local_folders {
namespace {

using support::json::Value;

TEST(NamePattern, MatchesCaseInsensitivelyWithStarAndQuestionMark) {
  const struct {
    std::string pattern;
    std::string name;
    bool matches;
  } cases[] = {
      {"REP", "my-report.txt", true},
      {"rep", "other.txt", false},
      {"rep*", "Report.txt", true},
      {"*rep", "Report", false},
      {"*.TXT", "notes.txt", true},
      {"*.txt", "notes.txt.bak", false},
      {"r?port", "REPORT", true},
      {"report?", "report", false},
      {"?", "", false},
      {"*", "", true},
      {"a*b*c", "aXXbYYbZc", true},
      {"a*b*c", "aXXbYYcZ", false},
      {"*a*", "bab", true},
      {"**x", "x", true},
      {"ÉTÉ", "Photos d'été", true},
      {"?t?", "été", true},
      {"??", "é", false},
      {"k", "\u212A", true},              // KELVIN SIGN lowers to "k"
      {"i\u0307", "\u0130", true},        // full mapping: "İ" lowers to "i" and a combining dot
      {"*\xEF\xBF\xBD*", "a\xFF", true},  // names are matched as shown, invalid bytes replaced
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NamePattern(c.pattern).matches(c.name), c.matches) << c.pattern << " / " << c.name;
  }
}

class SearchTest : public SharedFolderTest {
 protected:
  void SetUp() override {
    SharedFolderTest::SetUp();
    write("Report.TXT", "12345");
    write("docs/report-old.txt", "");
    write("docs/deep/REPORT.md", "");
    write("docs/notes.txt", "");
    mkdir("reports");
    link("report-link", "docs");
    link("out", "../outside");
    write("../outside/report-outside.txt", "");
  }

  std::set<std::string> paths(const Value& result) {
    std::set<std::string> out;
    for (const auto& match : result["matches"]) {
      out.insert(match["path"].get<std::string>());
    }
    return out;
  }
};

TEST_F(SearchTest, FindsNamesBelowTheBaseAndReportsLinksWithoutEnteringThem) {
  const auto found = search_shared_folder(root(), "", "report", 100, stop);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(paths(*found), (std::set<std::string>{"Report.TXT", "docs/report-old.txt", "docs/deep/REPORT.md",
                                                  "reports", "report-link"}));
  EXPECT_EQ((*found)["truncated"], false);
  for (const auto& match : (*found)["matches"]) {
    const auto path = match["path"].get<std::string>();
    const auto kind = path == "reports" ? "dir" : path == "report-link" ? "symlink" : "file";
    EXPECT_EQ(match["kind"], kind) << path;
    EXPECT_EQ(match["size"], path == "Report.TXT"                                 ? Value(5)
                             : path.ends_with(".md") || path.ends_with("old.txt") ? Value(0)
                                                                                  : Value(nullptr))
        << path;
    EXPECT_FALSE(match.contains("modified"));
  }
}

TEST_F(SearchTest, WildcardsAndPathsFromTheSharedRoot) {
  const auto opened = root();
  const auto txt = search_shared_folder(opened, "", "*.txt", 100, stop);
  ASSERT_TRUE(txt.has_value());
  EXPECT_EQ(paths(*txt), (std::set<std::string>{"Report.TXT", "docs/report-old.txt", "docs/notes.txt"}));

  const auto below = search_shared_folder(opened, "docs/", "r?port*", 100, stop);
  ASSERT_TRUE(below.has_value());
  EXPECT_EQ(paths(*below), (std::set<std::string>{"docs/report-old.txt", "docs/deep/REPORT.md"}));

  // A base reached through a link inside is shown where it leads.
  const auto through_link = search_shared_folder(opened, "report-link", "*.md", 100, stop);
  ASSERT_TRUE(through_link.has_value());
  EXPECT_EQ(paths(*through_link), (std::set<std::string>{"docs/deep/REPORT.md"}));
}

TEST_F(SearchTest, CapTruncatesOnlyWhenAnotherEntryFollows) {
  const auto opened = root();
  mkdir("one");
  write("one/match.txt", "");
  const auto exact = search_shared_folder(opened, "one", "match", 1, stop);
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ((*exact)["matches"].size(), 1U);
  EXPECT_EQ((*exact)["truncated"], false);

  write("one/other", "");
  const auto capped = search_shared_folder(opened, "one", "match", 0, stop);
  ASSERT_TRUE(capped.has_value());
  EXPECT_LE((*capped)["matches"].size(), 1U);

  const auto cut = search_shared_folder(opened, "", "report", 0, stop);
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ((*cut)["matches"].size(), 1U);
  EXPECT_EQ((*cut)["truncated"], true);
}

TEST_F(SearchTest, RefusesBadPatternsAndBases) {
  const auto opened = root();
  std::string longest;
  for (int i = 0; i < 256; ++i) {
    longest += "\xC3\xA9";
  }
  EXPECT_TRUE(search_shared_folder(opened, "", longest, 100, stop).has_value());
  EXPECT_EQ(search_shared_folder(opened, "", longest + "e", 100, stop).error(), FolderError::invalid_path);
  EXPECT_EQ(search_shared_folder(opened, "", "", 100, stop).error(), FolderError::invalid_path);
  EXPECT_EQ(search_shared_folder(opened, "Report.TXT", "r", 100, stop).error(), FolderError::not_a_directory);
  EXPECT_EQ(search_shared_folder(opened, "out", "r", 100, stop).error(), FolderError::path_outside_folder);
  EXPECT_EQ(search_shared_folder(opened, "missing", "r", 100, stop).error(), FolderError::not_found);
}

TEST_F(SearchTest, StopsOnTheFlagAndOnTheClock) {
  const auto opened = root();
  stop = true;
  EXPECT_EQ(search_shared_folder(opened, "", "report", 100, stop).error(), FolderError::cancelled);
  stop = false;

  // Every look at the clock is a second later: the walk gives up after fifteen seconds.
  auto now = std::chrono::steady_clock::time_point{};
  int looks = 0;
  const SteadyClock clock = [&] {
    ++looks;
    return now += std::chrono::seconds(1);
  };
  for (int i = 0; i < 40; ++i) {
    write("many/f" + std::to_string(i), "");
  }
  const auto slow = search_shared_folder(opened, "many", "f", 500, stop, clock);
  ASSERT_TRUE(slow.has_value());
  EXPECT_EQ((*slow)["truncated"], true);
  // The start is the first look; the sixteenth entry is the first seen more than fifteen seconds on.
  EXPECT_EQ((*slow)["matches"].size(), 15U);
  EXPECT_EQ(looks, 17);
}

TEST_F(SearchTest, TheClockIsAlsoReadBeforeEachFolderIsOpened) {
  for (int i = 0; i < 3; ++i) {
    mkdir("empty/e" + std::to_string(i));
  }
  // The clock passes the bound only once the base's three entries were examined: what is left is
  // opening three empty folders, which hold no entry to look at the clock for.
  const auto start = std::chrono::steady_clock::time_point{};
  int looks = 0;
  const SteadyClock clock = [&] { return ++looks <= 4 ? start : start + std::chrono::seconds(16); };
  const auto found = search_shared_folder(root(), "empty", "e", 500, stop, clock);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ((*found)["matches"].size(), 3U);
  EXPECT_EQ((*found)["truncated"], true);
}

TEST_F(SearchTest, ATreeDeeperThanTheFoldersKeptOpenIsWalkedWhole) {
  // Every level holds a match and side folders beside the next level, so whichever order the system
  // lists them in, most levels wait on the stack while the levels below them are walked.
  std::set<std::string> expected;
  std::string level = "deep";
  for (int depth = 0; depth < 100; ++depth) {
    write(level + "/m.txt", "");
    write(level + "/s0/m.txt", "");
    for (const auto* side : {"/s1", "/s2", "/s3"}) {
      mkdir(level + side);
    }
    expected.insert(level + "/m.txt");
    expected.insert(level + "/s0/m.txt");
    level += "/d" + std::to_string(depth);
  }
  const auto found = search_shared_folder(root(), "deep", "m.txt", 500, stop);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(paths(*found), expected);
  EXPECT_EQ((*found)["truncated"], false);
}

// A comb: every level holds the next one and side folders, made before and after it, so whichever order
// the system lists them in, most levels wait on the stack until the whole comb below them was walked.
TEST_F(SearchTest, ACombFifteenHundredLevelsDeepIsWalkedWholeWithAFewOpensPerFolder) {
  constexpr int kLevels = 1500;
  const auto make_folder = [](int at, const char* name) { ASSERT_EQ(::mkdirat(at, name, 0700), 0) << name; };
  const auto make_file = [](int at, const std::string& name) {
    const int fd = ::openat(at, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << name;
    ::close(fd);
  };
  std::set<std::string> expected;
  std::uint64_t folders = 1;  // the shared folder itself
  std::string path;           // of the level, from the shared folder, with a trailing "/"
  int at = ::open(shared.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(at, 0);
  for (int level = 0; level < kLevels; ++level) {
    for (const auto* name : {"s0", "s1", "n", "s2", "s3"}) {
      make_folder(at, name);
      ++folders;
    }
    // Matches directly under the shared folder, high up, deep down and in side folders.
    if (level == 0 || level == 1 || level == 700 || level == kLevels - 1) {
      const auto name = "Hit-" + std::to_string(level);
      make_file(at, name);
      expected.insert(path + name);
    }
    if (level == 0 || level == 3 || level == 1000) {
      const int side = ::openat(at, "s2", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ASSERT_GE(side, 0);
      make_file(side, "side-hit");
      ::close(side);
      expected.insert(path + "s2/side-hit");
    }
    const int next = ::openat(at, "n", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(at);
    ASSERT_GE(next, 0);
    at = next;
    path += "n/";
  }
  ::close(at);

  SearchCounters counters;
  const auto found = search_shared_folder(root(), "", "hit", 500, stop, {}, &counters);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ((*found)["truncated"], false);
  EXPECT_EQ(paths(*found), expected);
  EXPECT_GE(counters.folder_opens, folders);
  EXPECT_LE(counters.folder_opens, 2 * folders);
}

}  // namespace
}  // namespace velkor_tarvo::local_folders
