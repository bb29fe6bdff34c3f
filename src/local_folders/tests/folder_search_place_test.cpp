// A folder search placing its matches deep in real trees: what placing a folder costs as the tree gets
// deeper, and what a change that lasts one moment, made as the first match of a folder is placed, costs.
// Paths here are longer than one call takes, so trees are made and removed by descriptors.

#include <dirent.h>
#include <fcntl.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <iostream>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "case_name.hpp"
#include "held_calls.hpp"
#include "permission_override.hpp"
#include "shared_folder_fixture.hpp"
#include "support/json.hpp"

namespace velkor_tarvo::local_folders {
namespace {

// Folders the search holds open for their waiting subfolders, and what it may hold beside them.
constexpr std::size_t kHeldFolders = 64;
constexpr std::size_t kBesideHeld = 4;

int open_below(int dir, const std::string& name, int flags = O_RDONLY) {
  return ::openat(dir, name.c_str(), flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int make_folder(int dir, const std::string& name) {
  EXPECT_EQ(::mkdirat(dir, name.c_str(), 0700), 0) << name.substr(0, 40);
  return open_below(dir, name);
}

void make_file(int dir, const std::string& name) {
  const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0) << name.substr(0, 40);
  ::close(fd);
}

std::vector<std::pair<std::string, bool>> entries(int dir) {
  std::vector<std::pair<std::string, bool>> out;
  DIR* listing = ::fdopendir(::dup(dir));
  while (const dirent* entry = listing != nullptr ? ::readdir(listing) : nullptr) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") {
      out.emplace_back(name, entry->d_type == DT_DIR);
    }
  }
  if (listing != nullptr) {
    ::closedir(listing);
  }
  return out;
}

// Removes what `top` holds however deep, with two descriptors at most: down to a folder with no folder
// in it, empty it, back up by "..".
void remove_below(int top) {
  std::vector<std::string> names;  // the way down from `top`
  int at = ::dup(top);
  while (at >= 0) {
    bool went_down = false;
    for (const auto& [name, folder] : entries(at)) {
      if (folder) {
        const int below = open_below(at, name);
        if (below >= 0) {
          ::close(at);
          at = below;
          names.push_back(name);
          went_down = true;
          break;
        }
      }
      ::unlinkat(at, name.c_str(), 0);
    }
    if (went_down) {
      continue;
    }
    if (names.empty()) {
      ::close(at);
      return;
    }
    const int up = open_below(at, "..");
    ::close(at);
    at = up;
    ::unlinkat(at, names.back().c_str(), AT_REMOVEDIR);
    names.pop_back();
  }
}

std::size_t open_descriptors() {
  DIR* listing = ::opendir("/proc/self/fd");
  std::size_t count = 0;
  while (listing != nullptr && ::readdir(listing) != nullptr) {
    ++count;
  }
  if (listing != nullptr) {
    ::closedir(listing);
  }
  return count;
}

std::set<std::string> paths(const support::json::Value& result) {
  std::set<std::string> out;
  for (const auto& match : result["matches"]) {
    out.insert(match["path"].get<std::string>());
  }
  return out;
}

class DeepTreeTest : public SharedFolderTest {
 protected:
  void SetUp() override {
    SharedFolderTest::SetUp();
    shared_fd_ = ::open(shared.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(shared_fd_, 0);
  }
  void TearDown() override {
    remove_below(shared_fd_);
    ::close(shared_fd_);
  }

  int shared_fd_ = -1;
};

// ---- Placing a folder costs the same at any depth ----

struct DeepShape {
  const char* name;
  int levels;
  std::size_t name_bytes;  // of each level
  int sides;               // folders beside each level, half made before it and half after
  int with_matches;        // the deepest levels holding a match
};

// Registration prints every row: its name is enough.
void PrintTo(const DeepShape& c, std::ostream* os) {
  *os << c.name;
}

class DeepMatchTest : public DeepTreeTest, public testing::WithParamInterface<DeepShape> {};

TEST_P(DeepMatchTest, PlacesEachMatchAtACostThatDoesNotGrowWithItsDepth) {
  const auto& shape = GetParam();
  std::set<std::string> expected;
  std::uint64_t folders = 1;  // the shared folder itself
  std::string path;           // of the level, from the shared folder, with a trailing "/"
  const std::string next(shape.name_bytes, 'n');
  int at = ::dup(shared_fd_);
  for (int level = 0; level < shape.levels; ++level) {
    for (int side = 0; side < shape.sides / 2; ++side) {
      ::close(make_folder(at, "s" + std::to_string(side)));
    }
    const int below = level + 1 < shape.levels ? make_folder(at, next) : -1;
    for (int side = shape.sides / 2; side < shape.sides; ++side) {
      ::close(make_folder(at, "s" + std::to_string(side)));
    }
    folders += static_cast<std::uint64_t>(shape.sides) + (below >= 0 ? 1 : 0);
    if (level >= shape.levels - shape.with_matches) {
      const auto name = "Hit-" + std::to_string(level);
      make_file(at, name);
      expected.insert(path + name);
    }
    ::close(at);
    at = below;
    path += next + "/";
  }
  ASSERT_FALSE(HasFailure());

  const auto opened = root();
  const auto before = open_descriptors();
  std::size_t most = before;
  std::uint64_t looks = 0;
  const SteadyClock clock = [&] {
    if (++looks % 8 == 0) {
      most = std::max(most, open_descriptors());
    }
    return std::chrono::steady_clock::time_point{};
  };
  SearchCounters counters;
  const auto found = search_shared_folder(opened, "", "hit-", kMaxSearchLimit, stop, clock, &counters);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ((*found)["truncated"], false);
  const auto reported = paths(*found);
  EXPECT_EQ(reported.size(), expected.size());
  EXPECT_TRUE(reported == expected);
  const double per_folder = static_cast<double>(counters.folder_opens) / static_cast<double>(folders);
  EXPECT_LE(per_folder, 2.0) << counters.folder_opens << " opens for " << folders << " folders";
  EXPECT_LE(most - before, kHeldFolders + kBesideHeld);
  std::cout << shape.name << ": " << per_folder << " opens per folder, " << counters.place_checks
            << " looks at a way, " << most - before << " descriptors at most\n";
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, DeepMatchTest,
    testing::Values(DeepShape{"comb of 600 levels of 200-byte names, matches in its deepest 150 levels", 600,
                              200, 2, 150},
                    DeepShape{"255-byte names 600 deep, matches in the deepest 100 levels", 600, 255, 0,
                              100}),
    velkor_test::case_name(&DeepShape::name));

// ---- A change lasting one moment costs only the entry it touched ----

// Answers the reads of names and of notices that one thread makes, through a seccomp listener: each goes
// on, except the first one after `interrupt` on a descriptor it names, which fails with EINTR.
class ReadInterrupter {
 public:
  ReadInterrupter() : answering_([this] { answer(); }) {}
  ~ReadInterrupter() {
    if (!installed_.load()) {
      listener_.set_value(-1);
    }
    answering_.join();
  }

  // On the thread whose reads are answered, before it reads; the filter ends with the thread.
  bool install() {
    const int listener = velkor_test::hold_calls({__NR_getdents64, __NR_read});
    installed_ = true;
    listener_.set_value(listener);
    return listener >= 0;
  }

  void interrupt(std::vector<int> descriptors) {
    for (std::size_t i = 0; i < targets_.size(); ++i) {
      targets_[i] = i < descriptors.size() ? descriptors[i] : -1;
    }
    armed_ = true;
  }
  bool interrupted() const { return interrupted_.load(); }

 private:
  void answer() {
    const int listener = listener_future_.get();
    if (listener < 0) {
      return;
    }
    for (;;) {
      pollfd wait{listener, POLLIN, 0};
      if (::poll(&wait, 1, -1) < 0 || (wait.revents & POLLIN) == 0) {
        break;  // the thread ended
      }
      velkor_test::answer_held_call(listener, [&](const seccomp_data& call) {
        const int fd = static_cast<int>(call.args[0]);
        if (armed_.load() && std::find(targets_.begin(), targets_.end(), fd) != targets_.end()) {
          armed_ = false;
          interrupted_ = true;
          return EINTR;
        }
        return 0;
      });
    }
    ::close(listener);
  }

  std::promise<int> listener_;
  std::future<int> listener_future_ = listener_.get_future();
  std::atomic<bool> installed_{false};
  std::atomic<bool> armed_{false};
  std::atomic<bool> interrupted_{false};
  std::array<std::atomic<int>, 4> targets_{};
  std::thread answering_;
};

enum class Moment { descriptors_out, renamed_away_and_back, made_unsearchable_and_back, read_interrupted };

struct PassingRow {
  const char* name;
  std::size_t name_bytes;  // of each level above the folder
  Moment moment;
};

void PrintTo(const PassingRow& c, std::ostream* os) {
  *os << c.name;
}

constexpr int kLevels = 41;
constexpr int kChangedLevel = 20;
constexpr int kMatchingFolders = 150;

class PassingFailureTest : public DeepTreeTest, public testing::WithParamInterface<PassingRow> {
 protected:
  // The levels down to the folder with the matches, by descriptors: the folder that changes and its
  // parent are kept.
  void build(std::size_t name_bytes) {
    int at = ::dup(shared_fd_);
    std::string path;
    for (int level = 1; level <= kLevels; ++level) {
      const auto name = std::string(name_bytes - 2, 'a' + level % 26) + std::to_string(level % 100 + 10);
      const int below = make_folder(at, name);
      if (level == kChangedLevel) {
        changed_parent_ = ::dup(at);
        changed_name_ = name;
      }
      ::close(at);
      at = below;
      path += name + "/";
    }
    struct stat info {};
    ::fstat(at, &info);
    inode_ = info.st_ino;
    // Long names, so that one read of names does not take them all.
    for (int i = 0; i < kMatchingFolders; ++i) {
      auto name = "hit-" + std::to_string(1000 + i) + "-";
      name += std::string(240 - name.size(), 'x');
      const int folder = make_folder(at, name);
      make_file(folder, "hit");
      ::close(folder);
      expected_.insert(path + name);
      expected_.insert(path + name + "/hit");
    }
    ::close(at);
  }

  void TearDown() override {
    ::close(changed_parent_);
    DeepTreeTest::TearDown();
  }

  // The descriptor the search reads the folder with the matches by, once it is open; -1 before.
  int reading_descriptor() const {
    DIR* listing = ::opendir("/proc/self/fd");
    int found = -1;
    while (const dirent* entry = listing != nullptr ? ::readdir(listing) : nullptr) {
      struct stat info {};
      if (entry->d_name[0] != '.' && ::fstatat(::dirfd(listing), entry->d_name, &info, 0) == 0 &&
          S_ISDIR(info.st_mode) && info.st_ino == inode_ && std::atoi(entry->d_name) != ::dirfd(listing)) {
        const int fd = std::atoi(entry->d_name);
        const int mode = ::fcntl(fd, F_GETFL);
        found = (mode & O_PATH) == 0 ? fd : found;
      }
    }
    if (listing != nullptr) {
      ::closedir(listing);
    }
    return found;
  }

  // The search's own watch descriptors, where it has some.
  static std::vector<int> notice_descriptors() {
    std::vector<int> out;
    DIR* listing = ::opendir("/proc/self/fd");
    while (const dirent* entry = listing != nullptr ? ::readdir(listing) : nullptr) {
      std::array<char, 64> target{};
      const auto link = "/proc/self/fd/" + std::string(entry->d_name);
      const auto size = ::readlink(link.c_str(), target.data(), target.size() - 1);
      if (size > 0 &&
          std::string_view(target.data(), static_cast<std::size_t>(size)) == "anon_inode:inotify") {
        out.push_back(std::atoi(entry->d_name));
      }
    }
    if (listing != nullptr) {
      ::closedir(listing);
    }
    return out;
  }

  void apply(Moment moment) {
    switch (moment) {
      case Moment::descriptors_out: {
        // Every descriptor number from the lowest free one on is refused until restored.
        const int probe = ::dup(0);
        ::close(probe);
        ::getrlimit(RLIMIT_NOFILE, &limit_);
        rlimit lowered = limit_;
        lowered.rlim_cur = static_cast<rlim_t>(probe);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
        break;
      }
      case Moment::renamed_away_and_back:
        ASSERT_EQ(::renameat(changed_parent_, changed_name_.c_str(), changed_parent_, "away"), 0);
        break;
      case Moment::made_unsearchable_and_back:
        ASSERT_EQ(::fchmodat(changed_parent_, changed_name_.c_str(), 0, 0), 0);
        break;
      case Moment::read_interrupted: {
        auto targets = notice_descriptors();
        targets.push_back(reading_);
        interrupter_.interrupt(std::move(targets));
        break;
      }
    }
  }

  void undo(Moment moment) {
    switch (moment) {
      case Moment::descriptors_out:
        ::setrlimit(RLIMIT_NOFILE, &limit_);
        break;
      case Moment::renamed_away_and_back:
        ::renameat(changed_parent_, "away", changed_parent_, changed_name_.c_str());
        break;
      case Moment::made_unsearchable_and_back:
        ::fchmodat(changed_parent_, changed_name_.c_str(), 0700, 0);
        break;
      case Moment::read_interrupted:
        break;
    }
  }

  int changed_parent_ = -1;
  std::string changed_name_;
  ino_t inode_ = 0;
  int reading_ = -1;
  std::set<std::string> expected_;
  rlimit limit_{};
  ReadInterrupter interrupter_;
};

// Runs `work` on a thread of its own that the folder permissions bind, also as root, and whose reads
// the interrupter answers when one is given.
void on_a_bound_thread(ReadInterrupter* interrupter, const std::function<void()>& work) {
  std::thread([&] {
    drop_permission_override();
    ASSERT_TRUE(interrupter == nullptr || interrupter->install());
    work();
  }).join();
}

TEST_P(PassingFailureTest, CostsOnlyTheEntryItTouched) {
  const auto& row = GetParam();
  build(row.name_bytes);
  ASSERT_FALSE(HasFatalFailure());
  const auto opened = root();
  // The first look at the clock once the folder with the matches is open comes as its first entry, a
  // match, is placed; the change is undone at the next.
  enum { before, made, undone } state = before;
  const SteadyClock clock = [&] {
    if (state == made) {
      undo(row.moment);
      state = undone;
    } else if (state == before && (reading_ = reading_descriptor()) >= 0) {
      apply(row.moment);
      state = made;
    }
    return std::chrono::steady_clock::time_point{};
  };
  FolderResult found;
  const bool interrupting = row.moment == Moment::read_interrupted;
  on_a_bound_thread(interrupting ? &interrupter_ : nullptr,
                    [&] { found = search_shared_folder(opened, "", "hit", kMaxSearchLimit, stop, clock); });
  if (state == made) {
    undo(row.moment);
  }
  ASSERT_NE(state, before) << "the folder with the matches was never read";
  if (interrupting) {
    EXPECT_TRUE(interrupter_.interrupted());
  }
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ((*found)["truncated"], false);
  const auto reported = paths(*found);
  std::size_t outside = 0;
  for (const auto& path : reported) {
    outside += expected_.contains(path) ? 0 : 1;
  }
  EXPECT_EQ(outside, 0U);
  // One matching folder and the match in it, at most.
  EXPECT_GE(reported.size(), expected_.size() - 2);
  std::cout << row.name << ": " << reported.size() << " of " << expected_.size() << "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Moments, PassingFailureTest,
    testing::Values(PassingRow{"short names, descriptors run out", 3, Moment::descriptors_out},
                    PassingRow{"short names, a folder above renamed away and back", 3,
                               Moment::renamed_away_and_back},
                    PassingRow{"short names, a folder above made unsearchable and back", 3,
                               Moment::made_unsearchable_and_back},
                    PassingRow{"short names, a read interrupted", 3, Moment::read_interrupted},
                    PassingRow{"255-byte names, descriptors run out", 255, Moment::descriptors_out},
                    PassingRow{"255-byte names, a folder above renamed away and back", 255,
                               Moment::renamed_away_and_back},
                    PassingRow{"255-byte names, a folder above made unsearchable and back", 255,
                               Moment::made_unsearchable_and_back},
                    PassingRow{"255-byte names, a read interrupted", 255, Moment::read_interrupted}),
    velkor_test::case_name(&PassingRow::name));

}  // namespace
}  // namespace velkor_tarvo::local_folders
