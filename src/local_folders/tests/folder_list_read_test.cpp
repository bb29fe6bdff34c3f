#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "case_name.hpp"
#include "shared_folder_fixture.hpp"
#include "support/json.hpp"

namespace velkor_tarvo::local_folders {
namespace {

using support::json::Value;

void set_modified(const std::filesystem::path& path, time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 999'999'999}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST_F(SharedFolderTest, ListSortsByBytesAndTellsKinds) {
  set_modified(write("docs/b.txt", "12345"), 1'700'000'000);
  set_modified(write("docs/B.md", ""), 1'600'000'000);
  mkdir("docs/a-dir");
  set_modified(shared / "docs/a-dir", 5);
  link("docs/C-link", "a-dir");
  set_modified(shared / "docs/C-link", 7);

  const auto listed = list_shared_dir(root(), "./docs");
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(support::json::write_compact(*listed),
            R"({"entries":[)"
            R"({"kind":"file","modified":1600000000,"name":"B.md","size":0},)"
            R"({"kind":"symlink","modified":7,"name":"C-link","size":null},)"
            R"({"kind":"dir","modified":5,"name":"a-dir","size":null},)"
            R"({"kind":"file","modified":1700000000,"name":"b.txt","size":5}],)"
            R"("path":"docs","truncated":false})");
}

TEST_F(SharedFolderTest, ListOfTheRootAndItsRefusals) {
  write("a.txt", "a");
  const auto opened = root();
  const auto listed = list_shared_dir(opened, "");
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ((*listed)["path"], "");
  ASSERT_EQ((*listed)["entries"].size(), 1U);
  EXPECT_EQ((*listed)["entries"][0]["name"], "a.txt");

  EXPECT_EQ(list_shared_dir(opened, "a.txt").error(), FolderError::not_a_directory);
  EXPECT_EQ(list_shared_dir(opened, "missing").error(), FolderError::not_found);
  EXPECT_EQ(list_shared_dir(opened, "../root-x").error(), FolderError::invalid_path);
}

TEST_F(SharedFolderTest, ListStopsAtOneThousandEntries) {
  for (const auto& [count, truncated] : {std::pair{1000, false}, std::pair{1001, true}}) {
    const auto folder = "many-" + std::to_string(count);
    mkdir(folder);
    for (int i = 0; i < count; ++i) {
      write(folder + "/f" + std::to_string(i), "");
    }
    const auto listed = list_shared_dir(root(), folder);
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ((*listed)["entries"].size(), 1000U) << count;
    EXPECT_EQ((*listed)["truncated"], truncated) << count;
  }
}

// The same folder reached from a shared root of its own and from a shared root of "/": the locations
// shown are measured from the shared root either way.
TEST_F(SharedFolderTest, ListReadAndSearchFromTheSharedRootOrFromSlash) {
  write("docs/a.txt", "hola");
  write("docs/deep/b.txt", "");
  const struct {
    std::string root;
    std::string prefix;  // where the shared folder lies below that root
  } cases[] = {
      {shared.string(), ""},
      {"/", shared.relative_path().string() + "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    auto opened = check_shared_root(c.root);
    ASSERT_TRUE(opened.has_value());

    const auto listed = list_shared_dir(*opened, c.prefix + "docs");
    ASSERT_TRUE(listed.has_value()) << folder_error_code(listed.error());
    EXPECT_EQ((*listed)["path"], c.prefix + "docs");
    ASSERT_EQ((*listed)["entries"].size(), 2U);
    EXPECT_EQ((*listed)["entries"][0]["name"], "a.txt");

    const auto read = read_shared_file(*opened, c.prefix + "docs/a.txt", 0, 10, stop);
    ASSERT_TRUE(read.has_value()) << folder_error_code(read.error());
    EXPECT_EQ((*read)["path"], c.prefix + "docs/a.txt");
    EXPECT_EQ((*read)["data"], "hola");

    const auto found = search_shared_folder(*opened, c.prefix + "docs", "*.txt", 100, stop);
    ASSERT_TRUE(found.has_value()) << folder_error_code(found.error());
    std::set<std::string> paths;
    for (const auto& match : (*found)["matches"]) {
      paths.insert(match["path"].get<std::string>());
    }
    EXPECT_EQ(paths, (std::set<std::string>{c.prefix + "docs/a.txt", c.prefix + "docs/deep/b.txt"}));
    EXPECT_EQ((*found)["truncated"], false);
  }
}

struct ReadCase {
  std::string name;
  std::string content;
  std::uint64_t offset;
  std::uint64_t length;
  std::uint64_t expected_length;
  bool eof;
  std::string encoding;
  std::string data;
};

TEST_F(SharedFolderTest, ReadChoosesTextOrBase64) {
  const ReadCase cases[] = {
      {"whole text", "hola", 0, 65536, 4, true, "utf-8", "hola"},
      {"empty file", "", 0, 65536, 0, true, "utf-8", ""},
      {"middle slice", "abcdef", 2, 3, 3, false, "utf-8", "cde"},
      {"length 0 reads one byte", "abc", 0, 0, 1, false, "utf-8", "a"},
      {"offset past the end", "abc", 100, 10, 0, true, "utf-8", ""},
      // "é" is C3 A9: a slice ending between them in mid-file gives the whole characters only.
      {"character cut mid-file", "a\xC3\xA9z", 0, 2, 1, false, "utf-8", "a"},
      {"character cut at the end", "a\xC3", 0, 2, 2, true, "base64", "YcM="},
      {"only a cut character", "\xC3\xA9", 0, 1, 1, false, "base64", "ww=="},
      {"zero byte", std::string("a\0b", 3), 0, 10, 3, true, "base64", "YQBi"},
      {"invalid in the middle",
       "a\xFF"
       "b",
       0, 10, 3, true, "base64", "Yf9i"},
  };
  const auto opened = root();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write("f.bin", c.content);
    const auto read = read_shared_file(opened, "f.bin", c.offset, c.length, stop);
    ASSERT_TRUE(read.has_value()) << folder_error_code(read.error());
    EXPECT_EQ((*read)["path"], "f.bin");
    EXPECT_EQ((*read)["offset"], c.offset);
    EXPECT_EQ((*read)["length"], c.expected_length);
    EXPECT_EQ((*read)["size"], c.content.size());
    EXPECT_EQ((*read)["eof"], c.eof);
    EXPECT_EQ((*read)["encoding"], c.encoding);
    EXPECT_EQ((*read)["data"], c.data);
  }
}

TEST_F(SharedFolderTest, ReadIsCappedAtOneMebibyte) {
  write("big.txt", std::string(2 * 1024 * 1024 + 3, 'x'));
  const auto read = read_shared_file(root(), "big.txt", 0, 5'000'000, stop);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ((*read)["length"], 1'048'576U);
  EXPECT_EQ((*read)["data"].get<std::string>().size(), 1'048'576U);
  EXPECT_EQ((*read)["eof"], false);
}

TEST_F(SharedFolderTest, ReadRefusesWhatIsNotARegularFile) {
  mkdir("docs");
  ASSERT_EQ(::mkfifo((shared / "pipe").c_str(), 0600), 0);
  link("link-to-docs", "docs");
  const auto opened = root();
  // Opening the FIFO for reading would block this test; it must be refused before any open.
  EXPECT_EQ(read_shared_file(opened, "pipe", 0, 10, stop).error(), FolderError::not_a_file);
  EXPECT_EQ(read_shared_file(opened, "docs", 0, 10, stop).error(), FolderError::not_a_file);
  EXPECT_EQ(read_shared_file(opened, "", 0, 10, stop).error(), FolderError::not_a_file);
  EXPECT_EQ(read_shared_file(opened, "link-to-docs", 0, 10, stop).error(), FolderError::not_a_file);
  EXPECT_EQ(read_shared_file(opened, "missing", 0, 10, stop).error(), FolderError::not_found);
}

TEST_F(SharedFolderTest, ReadStopsWhenTheLoopStops) {
  write("big.txt", std::string(200'000, 'x'));
  stop = true;
  EXPECT_EQ(read_shared_file(root(), "big.txt", 0, 200'000, stop).error(), FolderError::cancelled);
}

TEST_F(SharedFolderTest, RequestDispatchesOnTheExactActionName) {
  write("a.txt", "hola");
  const auto stored = shared.string();
  const auto read = run_folder_request(stored, "read", Arguments{.path = "a.txt"}, stop);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ((*read)["data"], "hola");
  EXPECT_TRUE(run_folder_request(stored, "list", Arguments{.path = ""}, stop).has_value());
  for (const auto* action : {"List", "READ", "delete", ""}) {
    EXPECT_EQ(run_folder_request(stored, action, Arguments{.path = "a.txt"}, stop).error(),
              FolderError::invalid_path)
        << action;
  }
  // The folder is checked before the action is looked at.
  EXPECT_EQ(run_folder_request((base / "gone").string(), "delete", Arguments{}, stop).error(),
            FolderError::folder_unavailable);
}

// A shared folder named with 200 bytes and 16 levels of 250-byte folders below it: every request path
// stays within the 4,096 bytes a request may name, while the file's path on disk is longer than the
// kernel will write out for an open descriptor (PATH_MAX). What the search finds there is read and listed.
struct DeepCase {
  const char* name;
  const char* action;
};

// Registration prints every row: its name is enough.
void PrintTo(const DeepCase& c, std::ostream* os) {
  *os << c.name;
}

class DeepSharedFolder : public SharedFolderTest, public ::testing::WithParamInterface<DeepCase> {
 protected:
  static constexpr int kLevels = 16;

  void SetUp() override {
    SharedFolderTest::SetUp();
    deep_root = base / std::string(200, 'r');
    std::filesystem::create_directory(deep_root);
    // Made a level at a time from the folder above: the whole path is too long for one call.
    int at = ::open(deep_root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(at, 0);
    for (int level = 0; level < kLevels; ++level) {
      const std::string name = std::string(249, 'a' + level) + "d";
      ASSERT_EQ(::mkdirat(at, name.c_str(), 0700), 0) << level;
      const int next = ::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      ::close(at);
      ASSERT_GE(next, 0) << level;
      at = next;
      folder += (folder.empty() ? "" : "/") + name;
    }
    const int file = ::openat(at, kFile, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ::close(at);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, "hola", 4), 4);
    ::close(file);
  }

  void TearDown() override {
    // The temp folder's own removal takes paths whole: the deep chain goes from the bottom up.
    std::vector<int> way{::open(deep_root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
    std::vector<std::string> names;
    for (std::string_view rest = folder; !rest.empty();) {
      const auto end = std::min(rest.find('/'), rest.size());
      names.emplace_back(rest.substr(0, end));
      rest.remove_prefix(std::min(end + 1, rest.size()));
      way.push_back(::openat(way.back(), names.back().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    ::unlinkat(way.back(), kFile, 0);
    for (std::size_t i = names.size(); i-- > 0;) {
      ::close(way[i + 1]);
      ::unlinkat(way[i], names[i].c_str(), AT_REMOVEDIR);
    }
    ::close(way.front());
  }

  static constexpr const char* kFile = "note-1.txt";
  std::filesystem::path deep_root;
  std::string folder;  // the deepest folder, from the shared root
};

TEST_P(DeepSharedFolder, AnswersBeyondTheLongestDescriptorPath) {
  const auto& c = GetParam();
  const std::string file = folder + "/" + kFile;
  ASSERT_LE(file.size(), kMaxRequestPathBytes);
  ASSERT_GT(deep_root.string().size() + 1 + file.size(), static_cast<std::size_t>(PATH_MAX));
  const std::string action = c.action;
  Arguments arguments{.path = action == "read" ? file : folder};
  if (action == "search") {
    arguments.pattern = "note";
  }
  const auto answer = run_folder_request(deep_root.string(), action, arguments, stop);
  ASSERT_TRUE(answer.has_value()) << folder_error_code(answer.error());
  if (action == "read") {
    EXPECT_EQ((*answer)["path"], file);
    EXPECT_EQ((*answer)["data"], "hola");
  } else if (action == "list") {
    EXPECT_EQ((*answer)["path"], folder);
    ASSERT_EQ((*answer)["entries"].size(), 1U);
    EXPECT_EQ((*answer)["entries"][0]["name"], kFile);
  } else {
    ASSERT_EQ((*answer)["matches"].size(), 1U);
    EXPECT_EQ((*answer)["matches"][0]["path"], file);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DeepSharedFolder,
                         ::testing::Values(DeepCase{"read of the deepest file", "read"},
                                           DeepCase{"list of the deepest folder", "list"},
                                           DeepCase{"search from the deepest folder", "search"}),
                         velkor_test::case_name(&DeepCase::name));

// A folder `chain` bytes below the shared root (names of up to 250 bytes, "/"-joined), reached through
// hops: links at most 3,900 bytes long, each naming the next stretch of the chain, so that the request
// path stays short. At the bottom a link "up" climbs to "../sib", a sibling of the deepest folder holding
// "g.txt". Its parent lies deeper than the kernel opens in one path.
struct ClimbCase {
  const char* name;
  std::size_t chain;
  const char* action;
};

// Registration prints every row: its name is enough.
void PrintTo(const ClimbCase& c, std::ostream* os) {
  *os << c.name;
}

class ClimbingLinkInADeepFolder : public SharedFolderTest, public ::testing::WithParamInterface<ClimbCase> {
 protected:
  static constexpr std::size_t kLongestName = 250;
  static constexpr std::size_t kLongestHop = 3'900;

  void SetUp() override {
    SharedFolderTest::SetUp();
    // Names whose "/"-joined length is exactly `chain`.
    std::vector<std::string> names;
    for (std::size_t left = GetParam().chain; left > 0;) {
      const auto size = left <= kLongestName ? left : std::min(kLongestName, left - 2);
      names.push_back(std::string(size - 1, static_cast<char>('a' + names.size() % 26)) + "d");
      left -= size + (left > size ? 1 : 0);
    }
    // Made a level at a time from the folder above: the whole path is too long for one call. The hop
    // to the next stretch lies in the folder the last stretch ended at.
    way_.push_back(::open(shared.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(way_.back(), 0);
    std::string hop;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (!hop.empty() && hop.size() + 1 + names[i].size() > kLongestHop) {
        add_hop(hop);
      }
      hop += (hop.empty() ? "" : "/") + names[i];
      ASSERT_EQ(::mkdirat(way_.back(), names[i].c_str(), 0700), 0) << i;
      made_.push_back(names[i]);
      way_.push_back(::openat(way_.back(), names[i].c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      ASSERT_GE(way_.back(), 0) << i;
      if (i + 2 == names.size()) {
        // The sibling of the deepest folder, with the file the climbing link leads to.
        ASSERT_EQ(::mkdirat(way_.back(), "sib", 0700), 0);
        const int sib = ::openat(way_.back(), "sib", O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(sib, 0);
        const int file = ::openat(sib, "g.txt", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ::close(sib);
        ASSERT_GE(file, 0);
        ASSERT_EQ(::write(file, "hola", 4), 4);
        ::close(file);
      }
    }
    add_hop(hop);
    ASSERT_EQ(::symlinkat("../sib", way_.back(), "up"), 0);
    request_ += "up";
  }

  void TearDown() override {
    // The temp folder's own removal takes paths whole: the deep chain goes from the bottom up.
    for (std::size_t i = way_.size(); i-- > 0;) {
      ::unlinkat(way_[i], "up", 0);
      ::unlinkat(way_[i], "hop", 0);
      if (const int sib = ::openat(way_[i], "sib", O_PATH | O_DIRECTORY | O_CLOEXEC); sib >= 0) {
        ::unlinkat(sib, "g.txt", 0);
        ::close(sib);
        ::unlinkat(way_[i], "sib", AT_REMOVEDIR);
      }
      if (i < made_.size()) {
        ::unlinkat(way_[i], made_[i].c_str(), AT_REMOVEDIR);
      }
      ::close(way_[i]);
    }
  }

  // A link "hop" to `stretch`, in the folder where the stretch starts; the request goes through it.
  void add_hop(std::string& stretch) {
    const int from = way_[way_.size() - 1 - static_cast<std::size_t>(std::ranges::count(stretch, '/')) - 1];
    ASSERT_EQ(::symlinkat(stretch.c_str(), from, "hop"), 0);
    request_ += "hop/";
    stretch.clear();
  }

  std::vector<int> way_;           // the shared root, then each folder of the chain
  std::vector<std::string> made_;  // the chain's names, from the root down
  std::string request_;            // the request path to the link "up"
};

TEST_P(ClimbingLinkInADeepFolder, IsFollowedToItsTarget) {
  const auto& c = GetParam();
  const std::string action = c.action;
  const Arguments arguments{.path = action == "read" ? request_ + "/g.txt" : request_};
  const auto answer = run_folder_request(shared.string(), action, arguments, stop);
  ASSERT_TRUE(answer.has_value()) << folder_error_code(answer.error());
  if (action == "read") {
    EXPECT_EQ((*answer)["data"], "hola");
  } else {
    ASSERT_EQ((*answer)["entries"].size(), 1U);
    EXPECT_EQ((*answer)["entries"][0]["name"], "g.txt");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClimbingLinkInADeepFolder,
    ::testing::Values(ClimbCase{"read 3000", 3'000, "read"}, ClimbCase{"read 4352", 4'352, "read"},
                      ClimbCase{"list 4352", 4'352, "list"}, ClimbCase{"read 8001", 8'001, "read"},
                      ClimbCase{"list 8001", 8'001, "list"}, ClimbCase{"read 12000", 12'000, "read"},
                      ClimbCase{"list 12000", 12'000, "list"}),
    velkor_test::case_name(&ClimbCase::name));

}  // namespace
}  // namespace velkor_tarvo::local_folders
