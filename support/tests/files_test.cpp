#include "support/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using support::files::UniqueFd;

class FilesTest : public ::testing::Test {
 protected:
  std::set<std::string> listing() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  static void write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
  }

  velkor_test::TempDir temp_{"files-test"};
  const fs::path dir_ = temp_.path();
};

TEST_F(FilesTest, AtomicReplaceWritesExactContentAndLeavesNoTemporary) {
  const std::string contents[] = {"", "x", "first version\n", std::string(1 << 20, '\x7f')};
  const fs::path target = dir_ / "settings.json";
  for (const auto& content : contents) {
    SCOPED_TRACE(content.size());
    auto result = support::files::atomic_replace(target, content);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(velkor_test::read_file(target), content);
    EXPECT_EQ(listing(), std::set<std::string>{"settings.json"});
  }
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0077, 0u);
}

TEST_F(FilesTest, AtomicReplaceSwapsALinkInsteadOfWritingThroughIt) {
  write_text(dir_ / "elsewhere", "must stay");
  fs::create_symlink(dir_ / "elsewhere", dir_ / "target");
  ASSERT_TRUE(support::files::atomic_replace(dir_ / "target", "new").has_value());
  EXPECT_FALSE(fs::is_symlink(dir_ / "target"));
  EXPECT_EQ(velkor_test::read_file(dir_ / "target"), "new");
  EXPECT_EQ(velkor_test::read_file(dir_ / "elsewhere"), "must stay");
}

TEST_F(FilesTest, AtomicReplaceFailuresLeaveTheFolderAsItWas) {
  fs::create_directory(dir_ / "occupied");
  write_text(dir_ / "occupied" / "inside", "kept");
  struct Case {
    std::string name;
    fs::path target;
    std::errc error;
  };
  const Case cases[] = {
      {"target_is_directory", dir_ / "occupied", std::errc::is_a_directory},
      {"missing_folder", dir_ / "missing" / "file", std::errc::no_such_file_or_directory},
      {"no_file_name", dir_ / "occupied" / "", std::errc::invalid_argument},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = support::files::atomic_replace(c.target, "content");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error) << result.error().message();
    EXPECT_EQ(listing(), std::set<std::string>{"occupied"});
    EXPECT_EQ(velkor_test::read_file(dir_ / "occupied" / "inside"), "kept");
    EXPECT_EQ(fs::directory_iterator(dir_ / "occupied")->path().filename(), "inside");
  }
}

TEST_F(FilesTest, AtomicReplaceWriteFailureRemovesTheTemporary) {
  write_text(dir_ / "target", "old");
  // A file size limit makes write(2) fail part-way; it is process-wide, so it runs in a child.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto result = support::files::atomic_replace(dir_ / "target", std::string(100000, 'n'));
    ::_exit(!result && result.error() == std::errc::file_too_large ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(listing(), std::set<std::string>{"target"});
  EXPECT_EQ(velkor_test::read_file(dir_ / "target"), "old");
}

TEST_F(FilesTest, StagedFileIsFlushedBesideItsTargetAndGoesWhenDroppedUncommitted) {
  const std::string bytes = "staged";
  const auto span = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  {
    auto staged = support::files::stage_file(dir_ / "target", ".stage-1", span, 0600);
    ASSERT_TRUE(staged.has_value());
    EXPECT_EQ(velkor_test::read_file(dir_ / ".stage-1"), "staged");
    EXPECT_FALSE(fs::exists(dir_ / "target"));
  }
  EXPECT_TRUE(listing().empty());

  auto staged = support::files::stage_file(dir_ / "target", ".stage-2", span, 0600);
  ASSERT_TRUE(staged.has_value());
  std::error_code folder_flush;
  ASSERT_TRUE(staged->commit(folder_flush).has_value());
  EXPECT_FALSE(folder_flush);
  EXPECT_EQ(listing(), std::set<std::string>{"target"});
  EXPECT_EQ(velkor_test::read_file(dir_ / "target"), "staged");
}

TEST_F(FilesTest, StageFileNeverOpensAnExistingNameOrALink) {
  write_text(dir_ / "elsewhere", "must stay");
  fs::create_symlink(dir_ / "elsewhere", dir_ / ".stage");
  const std::uint8_t byte = 'x';
  auto staged = support::files::stage_file(dir_ / "target", ".stage", std::span(&byte, 1), 0600);
  ASSERT_FALSE(staged.has_value());
  EXPECT_EQ(staged.error(), std::errc::file_exists);
  EXPECT_EQ(velkor_test::read_file(dir_ / "elsewhere"), "must stay");
  EXPECT_TRUE(fs::is_symlink(dir_ / ".stage"));
}

TEST_F(FilesTest, OpenNoFollow) {
  write_text(dir_ / "plain", "data");
  fs::create_symlink(dir_ / "plain", dir_ / "link");
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  fs::create_directory(dir_ / "real_folder");
  write_text(dir_ / "real_folder" / "inner", "inner");
  fs::create_directory_symlink(dir_ / "real_folder", dir_ / "folder_link");
  struct Case {
    std::string name;
    int flags;
    std::errc error;  // std::errc{} for success
  };
  const Case cases[] = {
      {"plain", O_RDONLY, std::errc{}},
      {"link", O_RDONLY, std::errc::too_many_symbolic_link_levels},
      {"dangling", O_WRONLY | O_CREAT, std::errc::too_many_symbolic_link_levels},
      {"missing", O_RDONLY, std::errc::no_such_file_or_directory},
      {"created", O_WRONLY | O_CREAT | O_EXCL, std::errc{}},
      {"folder_link/inner", O_RDONLY, std::errc{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fd = support::files::open_no_follow(dir_ / c.name, c.flags);
    if (c.error != std::errc{}) {
      ASSERT_FALSE(fd.has_value());
      EXPECT_EQ(fd.error(), c.error) << fd.error().message();
      continue;
    }
    ASSERT_TRUE(fd.has_value()) << fd.error().message();
    ASSERT_TRUE(fd->valid());
    EXPECT_TRUE(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC);
  }
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
  EXPECT_TRUE(fs::is_regular_file(dir_ / "created"));
}

TEST_F(FilesTest, UniqueFdClosesOnceAndMoves) {
  int raw = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    UniqueFd a(raw);
    UniqueFd b(std::move(a));
    EXPECT_FALSE(a.valid());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(b.get(), raw);
    UniqueFd c;
    c = std::move(b);
    EXPECT_EQ(c.get(), raw);
    EXPECT_FALSE(c.close());
    EXPECT_FALSE(c.valid());
  }
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST_F(FilesTest, ReadFileHonoursTheCap) {
  fs::create_directory(dir_ / "folder");
  struct Case {
    std::string name;
    std::size_t size;  // bytes written; SIZE_MAX writes nothing
    std::size_t cap;
    std::errc error;
  };
  const Case cases[] = {
      {"empty", 0, 0, std::errc{}},
      {"exactly_cap", 10, 10, std::errc{}},
      {"one_over", 11, 10, std::errc::file_too_large},
      {"many_chunks", 200000, 200000, std::errc{}},
      {"many_chunks_over", 200001, 200000, std::errc::file_too_large},
      {"no_cap", 5000, SIZE_MAX, std::errc{}},
      {"missing", SIZE_MAX, 100, std::errc::no_such_file_or_directory},
      {"folder", SIZE_MAX, 100, std::errc::is_a_directory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string content;
    if (c.size != SIZE_MAX) {
      for (std::size_t i = 0; i < c.size; ++i) {
        content.push_back(static_cast<char>(i * 7));
      }
      write_text(dir_ / c.name, content);
    }
    auto bytes = support::files::read_file(dir_ / c.name, c.cap);
    if (c.error != std::errc{}) {
      ASSERT_FALSE(bytes.has_value());
      EXPECT_EQ(bytes.error(), c.error) << bytes.error().message();
      continue;
    }
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), content);
  }
}

TEST_F(FilesTest, ReadFileRefusesAnOversizedFileWithoutReadingIt) {
  const fs::path big = dir_ / "big";
  {
    UniqueFd out(::open(big.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(out.valid());
    ASSERT_EQ(::ftruncate(out.get(), off_t{1} << 30), 0);  // sparse: no gigabyte written
  }
  auto opened = support::files::open_no_follow(big, O_RDONLY);
  ASSERT_TRUE(opened.has_value());
  auto bytes = support::files::read_file(*opened, 1 << 20);
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(bytes.error(), std::errc::file_too_large);
  EXPECT_EQ(::lseek(opened->get(), 0, SEEK_CUR), 0);
}

TEST_F(FilesTest, ReadFileStopsAStreamThatOutgrowsTheCap) {
  for (std::size_t cap : {std::size_t{99}, std::size_t{100}}) {
    SCOPED_TRACE(cap);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    UniqueFd reader(ends[0]);
    {
      UniqueFd writer(ends[1]);
      ASSERT_EQ(::write(writer.get(), std::string(100, 'p').data(), 100), 100);
    }
    auto bytes = support::files::read_file(reader, cap);
    if (cap < 100) {
      ASSERT_FALSE(bytes.has_value());
      EXPECT_EQ(bytes.error(), std::errc::file_too_large);
    } else {
      ASSERT_TRUE(bytes.has_value());
      EXPECT_EQ(bytes->size(), 100u);
    }
  }
}

}  // namespace
