// A folder search over a share whose changes this machine's kernel does not all see: a FUSE
// pass-through of a folder on disk, changed on its backing side, as a network or cloud-drive share is
// changed on its server. The mount lives in a child process with a mount namespace of its own, so
// nothing of it outlives the test. Needs root and /dev/fuse.

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "case_name.hpp"
#include "local_folders/folder_operations.hpp"
#include "pass_through_share.hpp"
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

class PassThroughShareTest : public testing::TestWithParam<MoveRow> {};

std::string reason_to_skip() {
  if (::geteuid() != 0) {
    return "a mount namespace needs root";
  }
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    return "no /dev/fuse";
  }
  return {};
}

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

// Runs `work` in a child process and gives back the text it returns, or why the child failed.
std::string in_child(const std::function<std::string()>& work) {
  int told[2];
  if (::pipe2(told, O_CLOEXEC) != 0) {
    return "no pipe";
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(told[0]);
    const auto text = work();
    [[maybe_unused]] const auto wrote = ::write(told[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(told[1]);
  std::string text;
  char chunk[256];
  for (ssize_t got = 0; child > 0 && (got = ::read(told[0], chunk, sizeof chunk)) > 0;) {
    text.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(told[0]);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "the child ended by " + std::to_string(status);
  }
  return text;
}

// In the child: a mount namespace of its own, with `backing` served at `mount` by a pass-through; an
// empty text when it is mounted, else what failed.
std::string mount_share(velkor_test::PassThroughShare& share, const fs::path& backing,
                        const fs::path& mount) {
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("mount namespace: ") + std::strerror(errno);
  }
  if (auto failed = share.mount(backing.string(), mount.string()); !failed.empty()) {
    return failed;
  }
  struct statfs info {};
  if (::statfs(mount.c_str(), &info) != 0 || static_cast<std::uint64_t>(info.f_type) != FUSE_SUPER_MAGIC) {
    return "the share is not a FUSE mount";
  }
  return {};
}

// In the child: mounts the pass-through, searches it, moves the folder once the search has it open,
// and takes the mount down again.
Outcome search_in_own_namespace(const fs::path& backing, const fs::path& mount, bool on_backing_side) {
  Outcome outcome;
  velkor_test::PassThroughShare share;
  if (outcome.failed = mount_share(share, backing, mount); !outcome.failed.empty()) {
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
  if (const auto reason = reason_to_skip(); !reason.empty()) {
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

  auto text = in_child([&] {
    const auto outcome = search_in_own_namespace(backing, mount, GetParam().on_backing_side);
    return std::to_string(outcome.from_moved) + " " + std::to_string(outcome.from_kept) + " " +
           outcome.failed;
  });
  ASSERT_FALSE(text.starts_with("the child ended")) << text;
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
  if (const auto reason = reason_to_skip(); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  const velkor_test::TempDir dir("lf-share");
  const fs::path top = fs::canonical(dir.path());
  dir.write("backing/hit-on-the-share", "");
  dir.write("local/hit-local", "");
  fs::create_directories(top / "local" / "share");
  const auto text = in_child([&] {
    velkor_test::PassThroughShare share;
    if (auto failed = mount_share(share, top / "backing", top / "local" / "share"); !failed.empty()) {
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
  EXPECT_EQ(text, "hit-local;");
}

}  // namespace
}  // namespace velkor_tarvo::local_folders
