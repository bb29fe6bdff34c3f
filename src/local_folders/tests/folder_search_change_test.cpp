// A folder search over real trees that change while it walks them: the search's clock is read once per
// entry and once before each folder is opened, and each read here may change the tree. The moment is
// chosen from what the walk has opened so far (inotify, on every folder of the tree): the folders still
// to come below the changed folder are all leaves holding one match each, so what a change may cost is
// countable.

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <iostream>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "case_name.hpp"
#include "shared_folder_fixture.hpp"
#include "support/json.hpp"

namespace velkor_tarvo::local_folders {
namespace {

constexpr std::uint32_t kSeed = 53'115;
// The search holds at most this many folders open for their waiting subfolders, beside the base and
// the folder it reads.
constexpr std::size_t kHeldFolders = 64;
// Clock reads a passing change lasts; each lets the walk open one folder or examine one entry.
constexpr int kWindow = 2;

enum class Shape { deep, comb, wide };
enum class Change {
  renamed_away_and_back,
  removed,
  replaced_by_link,
  moved_out,
  moved_inside,
  out_of_descriptors
};

struct Row {
  const char* name;
  Shape shape;
  Change change;
  bool held;  // the folder changes while the walk holds it open, else while it is closed
};

// Registration prints every row: its name is enough.
void PrintTo(const Row& c, std::ostream* os) {
  *os << c.name;
}

bool passing(Change change) {
  return change == Change::renamed_away_and_back || change == Change::out_of_descriptors;
}

// A folder of the tree, by its names from the shared folder.
struct Node {
  std::vector<std::string> names;
  std::string path;
  int parent = -1;
  std::vector<int> children;
  bool leaf = true;
  int waiting_below = 0;  // folders below it the walk has not opened yet
  ino_t inode = 0;
};

int open_below(int dir, const std::string& name, int flags = O_RDONLY) {
  return ::openat(dir, name.c_str(), flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Removes what a folder holds, however deep: by descriptors, as no path to the bottom fits in one call.
void empty_folder(int dir) {
  DIR* listing = ::fdopendir(::dup(dir));
  ASSERT_NE(listing, nullptr);
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") {
      names.push_back(name);
    }
  }
  ::closedir(listing);
  for (const auto& name : names) {
    const int below = open_below(dir, name);
    if (below >= 0) {
      empty_folder(below);
      ::close(below);
      ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
    } else {
      ::unlinkat(dir, name.c_str(), 0);
    }
  }
}

std::size_t open_descriptors() {
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) {
    return 0;
  }
  std::size_t count = 0;
  while (::readdir(listing) != nullptr) {
    ++count;
  }
  ::closedir(listing);
  return count;
}

void touch(int dir, const std::string& name) {
  const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << name;
  ::close(fd);
}

class SearchChangeTest : public SharedFolderTest, public testing::WithParamInterface<Row> {
 protected:
  void SetUp() override {
    SharedFolderTest::SetUp();
    watch_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch_, 0);
    shared_fd_ = ::open(shared.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(shared_fd_, 0);
  }

  void TearDown() override {
    restore_descriptors();
    const int top = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top >= 0) {
      empty_folder(top);
      ::close(top);
    }
    ::close(shared_fd_);
    ::close(watch_);
  }

  // A folder made below `parent` (open as `parent_fd`), watched for the walk's opens; its descriptor is
  // the caller's to close.
  int make(int parent, int parent_fd, const std::string& name, bool hit = false) {
    EXPECT_EQ(::mkdirat(parent_fd, name.c_str(), 0700), 0) << name;
    const int fd = open_below(parent_fd, name);
    EXPECT_GE(fd, 0) << name;
    Node node;
    node.parent = parent;
    if (parent >= 0) {
      node.names = nodes_[parent].names;
      nodes_[parent].children.push_back(static_cast<int>(nodes_.size()));
      nodes_[parent].leaf = false;
    }
    node.names.push_back(name);
    struct stat info {};
    EXPECT_EQ(::fstat(fd, &info), 0);
    node.inode = info.st_ino;
    node.path = parent >= 0 ? nodes_[parent].path + "/" + name : name;
    if (hit) {
      touch(fd, "hit");
      initial_.insert(node.path + "/hit");
    }
    const int wd =
        ::inotify_add_watch(watch_, ("/proc/self/fd/" + std::to_string(fd)).c_str(), IN_OPEN | IN_ONLYDIR);
    EXPECT_GE(wd, 0);
    by_watch_[wd] = static_cast<int>(nodes_.size());
    nodes_.push_back(std::move(node));
    for (int above = parent; above >= 0; above = nodes_[above].parent) {
      ++nodes_[above].waiting_below;
    }
    return fd;
  }

  // deep: 300 levels of 60-byte names, a path longer than one open takes seventy levels down; comb:
  // 300 levels of one-letter names. Each level holds the next between three leaves made before it and
  // three after, so that whichever order the system lists them in, leaves wait while the levels below
  // are walked; the leaves of the first eighty levels hold one match each. wide: 30 folders of 12
  // leaves, each holding one match.
  void build(Shape shape) {
    int at = make(-1, shared_fd_, "t", false);
    if (shape == Shape::wide) {
      for (int i = 0; i < 30; ++i) {
        const int folder = make(0, at, "w" + std::to_string(i), false);
        const int index = static_cast<int>(nodes_.size()) - 1;
        for (int leaf = 0; leaf < 12; ++leaf) {
          ::close(make(index, folder, "l" + std::to_string(leaf), true));
        }
        ::close(folder);
      }
      ::close(at);
      return;
    }
    constexpr int levels = 300;
    constexpr int with_matches = 80;
    const std::string next = shape == Shape::deep ? std::string(60, 'd') : "n";
    for (int level = 0, index = 0; level < levels; ++level) {
      for (const auto* leaf : {"l0", "l1", "l2"}) {
        ::close(make(index, at, leaf, level < with_matches));
      }
      int below = -1;
      if (level + 1 < levels) {
        below = make(index, at, next, false);
        chain_.push_back(static_cast<int>(nodes_.size()) - 1);
      }
      for (const auto* leaf : {"l3", "l4", "l5"}) {
        ::close(make(index, at, leaf, level < with_matches));
      }
      ::close(at);
      at = below;
      index = below >= 0 ? chain_.back() : index;
    }
  }

  // The walk's opens so far, from the watch.
  void read_opens() {
    alignas(inotify_event) std::array<char, 16384> buffer{};
    for (;;) {
      const auto got = ::read(watch_, buffer.data(), buffer.size());
      if (got <= 0) {
        return;
      }
      for (long offset = 0; offset < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + offset);
        offset += static_cast<long>(sizeof(inotify_event) + event->len);
        // Events naming an entry are about what a folder holds, not the folder.
        if (event->len == 0 && (event->mask & IN_OPEN) != 0) {
          if (const auto found = by_watch_.find(event->wd);
              found != by_watch_.end() && opened_.insert(found->second).second) {
            for (int above = nodes_[found->second].parent; above >= 0; above = nodes_[above].parent) {
              --nodes_[above].waiting_below;
            }
          }
        }
      }
    }
  }

  int waiting_leaves(int node) const {
    int count = 0;
    for (const int child : nodes_[node].children) {
      count += nodes_[child].leaf && !opened_.contains(child) ? 1 : 0;
    }
    return count;
  }

  // A folder whose turn is next for its leaves: it was read, every folder below it that is not one of
  // its leaves was walked, and at least kWindow of its leaves still wait (one was read already where
  // it has nothing else below it).
  bool ready(int node) const {
    if (!opened_.contains(node) || waiting_leaves(node) < kWindow) {
      return false;
    }
    bool only_leaves = true;
    for (const int child : nodes_[node].children) {
      if (!nodes_[child].leaf) {
        only_leaves = false;
        if (!opened_.contains(child) || nodes_[child].waiting_below > 0) {
          return false;
        }
      }
    }
    if (only_leaves) {
      for (const int child : nodes_[node].children) {
        if (opened_.contains(child)) {
          return true;
        }
      }
      return false;
    }
    return true;
  }

  // Whether the walk holds the folder open: one of this process's descriptors stands for it.
  bool held(int node) const {
    DIR* listing = ::opendir("/proc/self/fd");
    bool found = false;
    while (const dirent* entry = listing != nullptr ? ::readdir(listing) : nullptr) {
      struct stat info {};
      if (entry->d_name[0] != '.' && ::fstatat(::dirfd(listing), entry->d_name, &info, 0) == 0 &&
          S_ISDIR(info.st_mode) && info.st_ino == nodes_[node].inode) {
        found = true;
      }
    }
    if (listing != nullptr) {
      ::closedir(listing);
    }
    return found;
  }

  // The folder's parent, opened along its names from the shared folder.
  int open_parent(int node) {
    int at = ::dup(shared_fd_);
    const auto& names = nodes_[node].names;
    for (std::size_t i = 0; i + 1 < names.size() && at >= 0; ++i) {
      const int next = open_below(at, names[i], O_PATH);
      ::close(at);
      at = next;
    }
    return at;
  }

  void apply(Change change, int node) {
    if (change == Change::out_of_descriptors) {
      // Every descriptor number from the lowest free one on is refused until restored.
      const int probe = ::dup(0);
      ASSERT_GE(probe, 0);
      ::close(probe);
      ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit_), 0);
      rlimit lowered = limit_;
      lowered.rlim_cur = static_cast<rlim_t>(probe);
      ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
      lowered_ = true;
      return;
    }
    const int parent = open_parent(node);
    ASSERT_GE(parent, 0);
    const auto& name = nodes_[node].names.back();
    const int outside = ::open((base / "outside").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(outside, 0);
    switch (change) {
      case Change::renamed_away_and_back:
        ASSERT_EQ(::renameat(parent, name.c_str(), parent, "away"), 0);
        break;
      case Change::removed: {
        const int folder = open_below(parent, name);
        empty_folder(folder);
        ::close(folder);
        ASSERT_EQ(::unlinkat(parent, name.c_str(), AT_REMOVEDIR), 0);
        break;
      }
      case Change::replaced_by_link:
      case Change::moved_out:
        ASSERT_EQ(::renameat(parent, name.c_str(), outside, "moved"), 0);
        if (change == Change::replaced_by_link) {
          ASSERT_EQ(::symlinkat((base / "outside" / "moved").c_str(), parent, name.c_str()), 0);
        }
        made_after(outside, "moved", node);
        break;
      case Change::moved_inside:
        ASSERT_EQ(::renameat(parent, name.c_str(), shared_fd_, "moved-here"), 0);
        made_after(shared_fd_, "moved-here", node);
        break;
      case Change::out_of_descriptors:
        break;
    }
    ::close(outside);
    ::close(parent);
  }

  void undo(Change change, int node) {
    if (change == Change::out_of_descriptors) {
      restore_descriptors();
      return;
    }
    const int parent = open_parent(node);
    ASSERT_GE(parent, 0);
    ASSERT_EQ(::renameat(parent, "away", parent, nodes_[node].names.back().c_str()), 0);
    ::close(parent);
  }

  void restore_descriptors() {
    if (lowered_) {
      ::setrlimit(RLIMIT_NOFILE, &limit_);
      lowered_ = false;
    }
  }

  // Names made in the moved folder's waiting leaves and in the folder itself after it moved.
  void made_after(int where, const char* name, int node) {
    const int folder = open_below(where, name);
    ASSERT_GE(folder, 0);
    for (const int child : nodes_[node].children) {
      if (nodes_[child].leaf && !opened_.contains(child)) {
        const int leaf = open_below(folder, nodes_[child].names.back());
        ASSERT_GE(leaf, 0);
        touch(leaf, "hit-made-after");
        ::close(leaf);
      }
    }
    ASSERT_EQ(::mkdirat(folder, "made-after", 0700), 0);
    const int made = open_below(folder, "made-after");
    touch(made, "hit-made-after");
    ::close(made);
    ::close(folder);
  }

  int watch_ = -1;
  int shared_fd_ = -1;
  std::vector<Node> nodes_;  // the base first
  std::vector<int> chain_;   // deep and comb: the levels below the base
  std::map<int, int> by_watch_;
  std::set<int> opened_;
  std::set<std::string> initial_;  // every match the tree holds before it changes
  rlimit limit_{};
  bool lowered_ = false;
};

TEST_P(SearchChangeTest, ReportsNothingOutsideAndSkipsOnlyWhatCannotBeReached) {
  const auto& row = GetParam();
  const std::uint32_t seed = kSeed + static_cast<std::uint32_t>(row.shape) * 16 +
                             static_cast<std::uint32_t>(row.change) * 2 + (row.held ? 1 : 0);
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  build(row.shape);
  if (HasFatalFailure()) {
    return;
  }
  // The changed folder: one of the first levels, far enough up that the walk keeps few of them open
  // on its way back up, or one of the wide tree's folders.
  std::vector<int> candidates;
  if (row.shape == Shape::wide) {
    candidates = nodes_[0].children;
  } else {
    const int deepest = std::uniform_int_distribution<int>(30, 60)(random);
    candidates.assign(chain_.begin(), chain_.begin() + deepest);
  }
  const int skip = std::uniform_int_distribution<int>(0, 3)(random);
  // What building the tree opened is not the walk's.
  alignas(inotify_event) std::array<char, 16384> events{};
  while (::read(watch_, events.data(), events.size()) > 0) {
  }

  const auto opened = root();
  std::size_t first_count = 0;
  std::size_t most_open = 0;
  int ready_seen = 0;
  int changed = -1;
  int ticks_since = -1;
  const auto start = std::chrono::steady_clock::time_point{};
  const SteadyClock clock = [&] {
    if (!lowered_) {
      const auto count = open_descriptors();
      first_count = first_count == 0 ? count : first_count;
      most_open = std::max(most_open, count);
    }
    read_opens();
    if (changed < 0) {
      // The deepest that is ready; the first few ready ones, as the seed says, are let pass.
      for (std::size_t i = candidates.size(); i-- > 0;) {
        if (!ready(candidates[i]) || held(candidates[i]) != row.held) {
          continue;
        }
        if (ready_seen++ < skip) {
          candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
          changed = candidates[i];
          apply(row.change, changed);
          ticks_since = 0;
        }
        break;
      }
    } else if (passing(row.change) && ticks_since >= 0 && ++ticks_since == kWindow) {
      undo(row.change, changed);
      ticks_since = -1;
    }
    return start;
  };

  SearchCounters counters;
  const auto found = search_shared_folder(opened, "t", "hit", kMaxSearchLimit, stop, clock, &counters);
  restore_descriptors();
  ASSERT_TRUE(found.has_value());
  ASSERT_GE(changed, 0) << "no folder came to its leaves' turn";
  EXPECT_EQ((*found)["truncated"], false);

  const auto& changed_path = nodes_[changed].path;
  const auto away = changed_path.substr(0, changed_path.rfind('/') + 1) + "away/";
  std::set<std::string> reported;
  for (const auto& match : (*found)["matches"]) {
    const auto path = match["path"].get<std::string>();
    reported.insert(path);
    // Only what lay inside the shared folder, at the path shown, while the walk ran.
    const bool renamed = row.change == Change::renamed_away_and_back && path.starts_with(away);
    EXPECT_TRUE(initial_.contains(path) || renamed) << path.substr(0, 200);
  }
  std::size_t lost = 0;
  for (const auto& path : initial_) {
    if (!reported.contains(path)) {
      ++lost;
      if (row.change != Change::out_of_descriptors) {
        EXPECT_TRUE(path.starts_with(changed_path + "/")) << path.substr(0, 200);
      }
    }
  }
  // One clock read lets the walk open one leaf or read its one entry.
  if (passing(row.change)) {
    EXPECT_LE(lost, static_cast<std::size_t>(kWindow));
  }

  // The base's descriptor, the folders held open and the one being read.
  EXPECT_LE(most_open - first_count, kHeldFolders + 2);
  const auto folders = nodes_.size();
  EXPECT_LE(counters.place_checks, folders);
  const std::uint64_t pieces = row.shape == Shape::deep ? 2 : 1;
  EXPECT_LE(counters.folder_opens, 2 * folders + kWindow + pieces * counters.place_checks);
  std::cout << row.name << " (seed " << seed << "): changed " << changed_path.substr(0, 40) << "… ("
            << nodes_[changed].names.size() << " levels), lost " << lost << " of " << initial_.size() << ", "
            << counters.folder_opens << " opens for " << folders << " folders, " << counters.place_checks
            << " place checks, " << most_open - first_count << " descriptors at most\n";
}

std::vector<Row> rows() {
  static const std::pair<const char*, Shape> shapes[] = {
      {"deep", Shape::deep}, {"comb", Shape::comb}, {"wide", Shape::wide}};
  static const std::pair<const char*, Change> changes[] = {
      {"renamed away and back", Change::renamed_away_and_back},
      {"removed", Change::removed},
      {"replaced by a link", Change::replaced_by_link},
      {"moved out", Change::moved_out},
      {"moved inside", Change::moved_inside},
      {"out of descriptors", Change::out_of_descriptors}};
  static std::vector<std::string> names;
  std::vector<Row> out;
  names.reserve(2 * std::size(shapes) * std::size(changes));
  for (const auto& [shape_name, shape] : shapes) {
    for (const auto& [change_name, change] : changes) {
      // The wide tree's folders are never many enough to be closed while their leaves wait.
      for (const bool held : {true, false}) {
        if (held || shape != Shape::wide) {
          names.push_back(std::string(shape_name) + (held ? " held, " : " closed, ") + change_name);
          out.push_back({names.back().c_str(), shape, change, held});
        }
      }
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Trees, SearchChangeTest, testing::ValuesIn(rows()),
                         velkor_test::case_name(&Row::name));

}  // namespace
}  // namespace velkor_tarvo::local_folders
