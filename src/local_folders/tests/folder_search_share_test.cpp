// A folder search over a share whose changes this machine's kernel does not all see: a FUSE
// pass-through of a folder on disk, changed on its backing side, as a network or cloud-drive share is
// changed on its server. The mount lives in a child process with a mount namespace of its own, so
// nothing of it outlives the test. Needs root and /dev/fuse.

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "case_name.hpp"
#include "local_folders/folder_operations.hpp"
#include "pass_through_share.hpp"
#include "share_child.hpp"
#include "support/json.hpp"
#include "temp_dir.hpp"

namespace velkor_tarvo::local_folders {
namespace {

namespace fs = std::filesystem;

// ---- Which file systems' change notices the search trusts ----

struct TypeRow {
  const char* name;
  std::uint64_t type;  // statfs f_type
  bool trusted;
};

// Registration prints every row: its name is enough.
void PrintTo(const TypeRow& c, std::ostream* os) {
  *os << c.name;
}

class NoticesTrustTest : public testing::TestWithParam<TypeRow> {};

TEST_P(NoticesTrustTest, TrustsOnlyFileSystemsThisKernelAloneChanges) {
  EXPECT_EQ(notices_tell_every_change(GetParam().type), GetParam().trusted);
}

INSTANTIATE_TEST_SUITE_P(
    Types, NoticesTrustTest,
    testing::Values(
        TypeRow{"ext2, ext3 and ext4", EXT4_SUPER_MAGIC, true}, TypeRow{"xfs", XFS_SUPER_MAGIC, true},
        TypeRow{"btrfs", BTRFS_SUPER_MAGIC, true}, TypeRow{"f2fs", F2FS_SUPER_MAGIC, true},
        TypeRow{"nilfs2", NILFS_SUPER_MAGIC, true}, TypeRow{"tmpfs", TMPFS_MAGIC, true},
        TypeRow{"ramfs", RAMFS_MAGIC, true}, TypeRow{"vfat and msdos", MSDOS_SUPER_MAGIC, true},
        TypeRow{"exfat", EXFAT_SUPER_MAGIC, true}, TypeRow{"fuse and fuseblk", FUSE_SUPER_MAGIC, false},
        TypeRow{"nfs", NFS_SUPER_MAGIC, false}, TypeRow{"cifs", CIFS_SUPER_MAGIC, false},
        TypeRow{"smb2", SMB2_SUPER_MAGIC, false}, TypeRow{"9p", V9FS_MAGIC, false},
        TypeRow{"ceph", CEPH_SUPER_MAGIC, false}, TypeRow{"overlay", OVERLAYFS_SUPER_MAGIC, false},
        TypeRow{"ecryptfs", ECRYPTFS_SUPER_MAGIC, false},
        TypeRow{"virtiofs, which reports as fuse", FUSE_SUPER_MAGIC, false},
        TypeRow{"gfs2", 0x01161970, false}, TypeRow{"ocfs2", 0x7461636f, false},
        TypeRow{"an unknown type", 0x12345678, false}, TypeRow{"no type", 0, false}),
    velkor_test::case_name(&TypeRow::name));

// ---- A folder moved out of a pass-through share ----

constexpr int kMatches = 150;
constexpr int kKept = 5;

struct MoveRow {
  const char* name;
  bool on_backing_side;  // else through the mount, where this kernel sees it
};

void PrintTo(const MoveRow& c, std::ostream* os) {
  *os << c.name;
}

class PassThroughShareTest : public testing::TestWithParam<MoveRow> {};

std::set<std::string> paths(const support::json::Value& result) {
  std::set<std::string> out;
  for (const auto& match : result["matches"]) {
    out.insert(match["path"].get<std::string>());
  }
  return out;
}

// The descriptor the search reads the folder by, once it is open: a directory opened for reading
// that stands for `inode`.
bool reading(ino_t inode) {
  DIR* listing = ::opendir("/proc/self/fd");
  bool found = false;
  while (const dirent* entry = listing != nullptr ? ::readdir(listing) : nullptr) {
    const int fd = std::atoi(entry->d_name);
    struct stat info {};
    if (entry->d_name[0] != '.' && fd != ::dirfd(listing) && (::fcntl(fd, F_GETFL) & O_PATH) == 0 &&
        ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_ino == inode) {
      found = true;
    }
  }
  if (listing != nullptr) {
    ::closedir(listing);
  }
  return found;
}

// What the child tells: the search's names from the moved folder and from the folder left in place,
// or why it could not search.
struct Outcome {
  int from_moved = -1;
  int from_kept = -1;
  std::string failed;
};

// In the child: mounts the pass-through, searches it, moves the folder once the search has it open,
// and takes the mount down again.
Outcome search_in_own_namespace(const fs::path& backing, const fs::path& mount, bool on_backing_side) {
  Outcome outcome;
  velkor_test::PassThroughShare share;
  if (outcome.failed = velkor_test::mount_share(share, backing, mount); !outcome.failed.empty()) {
    return outcome;
  }
  struct stat moved {};
  ::stat((mount / "root" / "a" / "moved").c_str(), &moved);
  const fs::path side = on_backing_side ? backing : mount;
  bool done = false;
  const SteadyClock clock = [&] {
    if (!done && reading(moved.st_ino)) {
      done = true;
      if (::rename((side / "root" / "a" / "moved").c_str(), (side / "outside" / "moved").c_str()) != 0) {
        outcome.failed = std::string("move: ") + std::strerror(errno);
      }
    }
    return std::chrono::steady_clock::time_point{};
  };
  const std::atomic<bool> stop{false};
  if (const auto opened = check_shared_root((mount / "root").string()); !opened) {
    outcome.failed = "the share did not open";
  } else if (const auto found = search_shared_folder(*opened, "", "hit", kMaxSearchLimit, stop, clock);
             !found) {
    outcome.failed = "the search failed";
  } else if (!done) {
    outcome.failed = "the moved folder was never read";
  } else {
    outcome.from_moved = outcome.from_kept = 0;
    for (const auto& path : paths(*found)) {
      outcome.from_moved += path.starts_with("a/moved/") ? 1 : 0;
      outcome.from_kept += path.starts_with("kept/") ? 1 : 0;
    }
  }
  return outcome;
}

TEST_P(PassThroughShareTest, AFolderMovedOutYieldsNothing) {
  if (const auto reason = velkor_test::reason_to_skip_shares(); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  const velkor_test::TempDir dir("lf-share");
  const fs::path top = fs::canonical(dir.path());
  const fs::path backing = top / "backing";
  const fs::path mount = top / "mount";
  fs::create_directories(backing / "root" / "a" / "moved");
  fs::create_directories(backing / "root" / "kept");
  fs::create_directories(backing / "outside");
  fs::create_directories(mount);
  // Long names, so that the moved folder takes more than one read of names.
  for (int i = 0; i < kMatches; ++i) {
    auto name = "hit-" + std::to_string(1000 + i) + "-";
    name += std::string(200 - name.size(), 'x');
    dir.write(fs::path("backing/root/a/moved") / name, "");
  }
  for (int i = 0; i < kKept; ++i) {
    dir.write("backing/root/kept/hit-" + std::to_string(i), "");
  }

  const auto told = velkor_test::in_child([&] {
    const auto outcome = search_in_own_namespace(backing, mount, GetParam().on_backing_side);
    return std::to_string(outcome.from_moved) + " " + std::to_string(outcome.from_kept) + " " +
           outcome.failed;
  });
  ASSERT_TRUE(told) << told.error();
  auto text = *told;
  Outcome outcome;
  std::size_t used = 0;
  outcome.from_moved = std::stoi(text, &used);
  text.erase(0, used);
  outcome.from_kept = std::stoi(text, &used);
  outcome.failed = text.substr(std::min(text.size(), used + 1));
  ASSERT_EQ(outcome.failed, "");
  EXPECT_EQ(outcome.from_moved, 0) << "names reported from the moved folder, of " << kMatches;
  EXPECT_EQ(outcome.from_kept, kKept);
}

INSTANTIATE_TEST_SUITE_P(Moves, PassThroughShareTest,
                         testing::Values(MoveRow{"moved on the backing side", true},
                                         MoveRow{"moved through the mount", false}),
                         velkor_test::case_name(&MoveRow::name));

// The search trusts the notices of the shared folder's own file system for every folder it walks, as it
// crosses no mount point: a share mounted inside a local shared folder is not walked at all.
TEST(ShareInsideALocalFolder, IsNotWalked) {
  if (const auto reason = velkor_test::reason_to_skip_shares(); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  const velkor_test::TempDir dir("lf-share");
  const fs::path top = fs::canonical(dir.path());
  dir.write("backing/hit-on-the-share", "");
  dir.write("local/hit-local", "");
  fs::create_directories(top / "local" / "share");
  const auto told = velkor_test::in_child([&] {
    velkor_test::PassThroughShare share;
    if (auto failed = velkor_test::mount_share(share, top / "backing", top / "local" / "share");
        !failed.empty()) {
      return failed;
    }
    const std::atomic<bool> stop{false};
    const auto opened = check_shared_root((top / "local").string());
    const auto found = opened ? search_shared_folder(*opened, "", "hit", kMaxSearchLimit, stop)
                              : FolderResult(std::unexpected(opened.error()));
    if (!found) {
      return std::string("the search failed");
    }
    std::string names;
    for (const auto& path : paths(*found)) {
      names += path + ";";
    }
    return names;
  });
  ASSERT_TRUE(told) << told.error();
  EXPECT_EQ(*told, "hit-local;");
}

// ---- A share whose process dies ----

using Clock = velkor_test::TestChild::Clock;

// For the time of a test, the processes its children leave orphaned are its own, so it sees them end
// (and their ids are not taken again before it has).
class OrphansComeHere {
 public:
  OrphansComeHere() {
    ::prctl(PR_GET_CHILD_SUBREAPER, &before_);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  }
  ~OrphansComeHere() { ::prctl(PR_SET_CHILD_SUBREAPER, before_); }
  OrphansComeHere(const OrphansComeHere&) = delete;
  OrphansComeHere& operator=(const OrphansComeHere&) = delete;

 private:
  int before_ = 0;
};

// A process of the test's descendants, watched through a pidfd: whether it ends by a deadline, and, as
// it is the test's to reap, killed and reaped by the test when it has not.
class Watched {
 public:
  explicit Watched(pid_t pid) : pid_(pid), fd_(velkor_test::pidfd_of(pid)) {}
  ~Watched() {
    if (fd_ >= 0) {
      ::syscall(SYS_pidfd_send_signal, fd_, SIGKILL, nullptr, 0U);
      ::waitpid(pid_, nullptr, 0);
      ::close(fd_);
    }
  }
  Watched(const Watched&) = delete;
  Watched& operator=(const Watched&) = delete;

  bool watched() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  bool ends_by(Clock::time_point deadline) const {
    for (;;) {
      pollfd ended{fd_, POLLIN, 0};
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      const int got = ::poll(&ended, 1, static_cast<int>(std::clamp<long long>(left, 0, 60'000)));
      if (got != 0 || left <= 0) {
        return got > 0;
      }
    }
  }

 private:
  pid_t pid_;
  int fd_;
};

// What `pid` holds of the pipes and sockets this process holds: a reader of any of them waits for its
// end of file.
std::vector<std::string> held_of_ours(pid_t pid) {
  const auto links = [](const fs::path& folder) {
    std::set<std::string> out;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
      const auto target = fs::read_symlink(entry.path(), error);
      if (!error) {
        out.insert(target.string());
      }
    }
    return out;
  };
  const auto ours = links("/proc/self/fd");
  std::vector<std::string> held;
  for (const auto& target : links("/proc/" + std::to_string(pid) + "/fd")) {
    if ((target.starts_with("pipe:") || target.starts_with("socket:")) && ours.contains(target)) {
      held.push_back(target);
    }
  }
  return held;
}

// A namespace held open through its file under /proc, so that it lives, and keeps its number, as long as
// this does.
class HeldNamespace {
 public:
  explicit HeldNamespace(const std::string& file) : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ >= 0 && ::fstat(fd_, &identity_) != 0) {
      ::close(std::exchange(fd_, -1));
    }
  }
  ~HeldNamespace() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  HeldNamespace(const HeldNamespace&) = delete;
  HeldNamespace& operator=(const HeldNamespace&) = delete;

  bool held() const { return fd_ >= 0; }
  const struct stat& identity() const { return identity_; }

 private:
  int fd_;
  struct stat identity_ {};
};

// The processes whose mount namespace is the one `namespace_of` stands for.
std::vector<pid_t> processes_in(const struct stat& namespace_of) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const auto name = entry.path().filename().string();
    struct stat ns {};
    if (!name.empty() && std::all_of(name.begin(), name.end(), ::isdigit) &&
        ::stat((entry.path() / "ns" / "mnt").c_str(), &ns) == 0 && ns.st_dev == namespace_of.st_dev &&
        ns.st_ino == namespace_of.st_ino) {
      found.push_back(std::stoi(name));
    }
  }
  return found;
}

// Whether something is mounted at `point` in this process's mount namespace.
bool mounted_at(const fs::path& point) {
  std::ifstream mounts("/proc/self/mountinfo");
  for (std::string line; std::getline(mounts, line);) {
    // ID, parent ID, major:minor, root, then the mount point.
    std::istringstream fields(line);
    std::string field;
    for (int i = 0; i < 5 && fields >> field; ++i) {
    }
    if (field == point.string()) {
      return true;
    }
  }
  return false;
}

// A pipe by which the test tells its child when to go on; the child closes the end it does not read.
struct Orders {
  Orders() {
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      ends[0] = ends[1] = -1;
    }
  }
  ~Orders() {
    for (const int fd : ends) {
      if (fd >= 0) {
        ::close(fd);
      }
    }
  }
  Orders(const Orders&) = delete;
  Orders& operator=(const Orders&) = delete;

  // In the child: the order the test gives, or 0 when it gives none.
  char next() {
    ::close(std::exchange(ends[1], -1));
    char order = 0;
    while (::read(ends[0], &order, 1) < 0 && errno == EINTR) {
    }
    return order;
  }
  void give(char order) { velkor_test::write_all(ends[1], std::string(1, order)); }

  int ends[2];
};

struct DeathRow {
  const char* name;
  char order;  // what the test tells the child to do; none: the test kills it
};

void PrintTo(const DeathRow& c, std::ostream* os) {
  *os << c.name;
}

class DyingChildTest : public testing::TestWithParam<DeathRow> {};

// The child that mounted a share dies while it is served: the test hears of it at once, and nothing of
// the share is left, not its server nor its mount.
TEST_P(DyingChildTest, TakesItsShareAlong) {
  if (const auto reason = velkor_test::reason_to_skip_shares(); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  const velkor_test::TempDir dir("lf-share");
  const fs::path top = fs::canonical(dir.path());
  dir.write("backing/hit", "");
  fs::create_directories(top / "mount");
  const OrphansComeHere orphans;
  Orders orders;
  ASSERT_GE(orders.ends[0], 0);
  velkor_test::TestChild child([&](int tell) {
    velkor_test::PassThroughShare share;
    const auto failed = velkor_test::mount_share(share, top / "backing", top / "mount");
    velkor_test::write_all(tell, failed.empty() ? std::to_string(share.server()) + "\n" : failed + "\n");
    const char order = orders.next();
    if (order == 'S') {
      ::raise(SIGSEGV);
    } else if (order == 'A') {
      std::abort();
    }
  });
  const auto deadline = Clock::now() + velkor_test::scaled(velkor_test::kChildPatience);
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.wait_for("\n", deadline)) << child.told();
  const pid_t server_pid = std::atoi(child.told().c_str());
  ASSERT_GT(server_pid, 0) << child.told();
  const Watched server(server_pid);
  ASSERT_TRUE(server.watched());
  // A namespace's number names it only while it lives: the test holds the share's namespace open, so that
  // no namespace made later takes its number.
  const HeldNamespace share_namespace("/proc/" + std::to_string(child.pid()) + "/ns/mnt");
  ASSERT_TRUE(share_namespace.held());
  const struct stat own_namespace = share_namespace.identity();
  EXPECT_EQ(held_of_ours(server_pid), std::vector<std::string>{}) << "the server holds the test's pipes";

  if (GetParam().order != 0) {
    orders.give(GetParam().order);
  } else {
    ::kill(child.pid(), SIGKILL);
  }
  const auto status = child.wait(deadline);
  ASSERT_TRUE(status) << "the child did not end";
  EXPECT_FALSE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "the child ended well";
  EXPECT_TRUE(server.ends_by(Clock::now() + velkor_test::scaled(velkor_test::kEndPatience)))
      << "the server outlived the child that started it";
  // Another test's process may take a mount namespace of its own at any time; while the test looks, one
  // lives beside it.
  Orders bystander_orders;
  ASSERT_GE(bystander_orders.ends[0], 0);
  velkor_test::TestChild bystander([&](int tell) {
    velkor_test::write_all(tell, ::unshare(CLONE_NEWNS) == 0 ? "ready\n" : "no namespace\n");
    bystander_orders.next();
  });
  ASSERT_TRUE(bystander.started());
  ASSERT_TRUE(bystander.wait_for("\n", Clock::now() + velkor_test::scaled(velkor_test::kChildPatience)));
  ASSERT_EQ(bystander.told(), "ready\n");
  EXPECT_EQ(processes_in(own_namespace), std::vector<pid_t>{}) << "processes left in the share's namespace";
  EXPECT_FALSE(mounted_at(top / "mount"));
  bystander_orders.give('E');
  EXPECT_TRUE(bystander.wait(Clock::now() + velkor_test::scaled(velkor_test::kChildPatience)));
}

INSTANTIATE_TEST_SUITE_P(Deaths, DyingChildTest,
                         testing::Values(DeathRow{"crashes", 'S'}, DeathRow{"aborts", 'A'},
                                         DeathRow{"is killed", 0}),
                         velkor_test::case_name(&DeathRow::name));

// The server dies while its share is mounted: a look at the share fails at once, where it would wait
// for an answer for ever if anyone but the server held the share's connection.
TEST(DeadServer, FailsTheShareAtOnce) {
  if (const auto reason = velkor_test::reason_to_skip_shares(); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  const velkor_test::TempDir dir("lf-share");
  const fs::path top = fs::canonical(dir.path());
  dir.write("backing/hit", "");
  fs::create_directories(top / "mount");
  Orders orders;
  ASSERT_GE(orders.ends[0], 0);
  velkor_test::TestChild child([&](int tell) {
    velkor_test::PassThroughShare share;
    if (const auto failed = velkor_test::mount_share(share, top / "backing", top / "mount");
        !failed.empty()) {
      velkor_test::write_all(tell, failed + "\n");
      return;
    }
    velkor_test::write_all(tell, std::to_string(share.server()) + "\n");
    orders.next();
    struct stat info {};
    velkor_test::write_all(tell, ::stat((top / "mount" / "hit").c_str(), &info) == 0 ? std::string("found")
                                                                                     : std::strerror(errno));
  });
  const auto deadline = Clock::now() + velkor_test::scaled(velkor_test::kChildPatience);
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.wait_for("\n", deadline)) << child.told();
  const pid_t server_pid = std::atoi(child.told().c_str());
  ASSERT_GT(server_pid, 0) << child.told();
  {
    const Watched server(server_pid);
    ASSERT_TRUE(server.watched());
    ::syscall(SYS_pidfd_send_signal, server.fd(), SIGKILL, nullptr, 0U);
    ASSERT_TRUE(server.ends_by(Clock::now() + velkor_test::scaled(velkor_test::kEndPatience)));
  }
  orders.give('L');
  const auto status = child.wait(deadline);
  ASSERT_TRUE(status) << "the look at the share did not end";
  EXPECT_EQ(child.told(), std::to_string(server_pid) + "\n" + std::strerror(ENOTCONN));
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << velkor_test::TestChild::ending(*status);
}

}  // namespace
}  // namespace velkor_tarvo::local_folders
