#pragma once

// A FUSE pass-through of a folder on disk, served by a child process, as a network or cloud-drive
// share is served by a process of its own (so the server's descriptors are none of the caller's): each of its files and folders stands for one
// on the backing side, held by an O_PATH descriptor, so it keeps standing for it when that moves on
// the backing side, where this kernel sees no change of the share. Nothing is cached by the kernel
// (time-outs of 0): every look at a name asks the server. Root only; mount it in a mount namespace of
// the caller's own.

#define FUSE_USE_VERSION 34
#include <dirent.h>
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace velkor_test {

class PassThroughShare {
 public:
  PassThroughShare() = default;
  ~PassThroughShare() { unmount(); }
  PassThroughShare(const PassThroughShare&) = delete;
  PassThroughShare& operator=(const PassThroughShare&) = delete;

  // Serves `backing` at `mount`; an empty text when it is mounted, else what failed.
  std::string mount(const std::string& backing, const std::string& mount) {
    root_.fd = ::open(backing.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root_.fd < 0) {
      return "the backing folder did not open";
    }
    static const fuse_lowlevel_ops operations = make_operations();
    char program[] = "pass-through";
    char* argv[] = {program, nullptr};
    fuse_args args = FUSE_ARGS_INIT(1, argv);
    session_ = fuse_session_new(&args, &operations, sizeof operations, this);
    fuse_opt_free_args(&args);
    if (session_ == nullptr) {
      return "no FUSE session";
    }
    if (fuse_session_mount(session_, mount.c_str()) != 0) {
      fuse_session_destroy(session_);
      session_ = nullptr;
      return "the share did not mount";
    }
    mounted_ = true;
    mount_point_ = mount;
    server_ = ::fork();
    if (server_ == 0) {
      fuse_session_loop(session_);
      ::_exit(0);
    }
    if (server_ < 0) {
      unmount();
      return "the server did not start";
    }
    return {};
  }

  void unmount() {
    if (session_ == nullptr) {
      return;
    }
    if (server_ > 0) {
      // The mount goes first, so nothing new reaches the server, then the server itself: a kill
      // cannot wait on a request the kernel still holds.
      ::umount2(mount_point_.c_str(), MNT_DETACH);
      ::kill(server_, SIGKILL);
      int status = 0;
      ::waitpid(server_, &status, 0);
      server_ = -1;
      mounted_ = false;
    }
    if (mounted_) {
      fuse_session_unmount(session_);
      mounted_ = false;
    }
    fuse_session_destroy(session_);
    session_ = nullptr;
    for (auto& [key, node] : nodes_) {
      ::close(node.fd);
    }
    nodes_.clear();
    ::close(root_.fd);
    root_.fd = -1;
  }

 private:
  struct Node {
    int fd = -1;  // O_PATH, on the backing side
    std::uint64_t lookups = 0;
  };

  static PassThroughShare& self(fuse_req_t request) {
    return *static_cast<PassThroughShare*>(fuse_req_userdata(request));
  }
  Node& node(fuse_ino_t ino) { return ino == FUSE_ROOT_ID ? root_ : *reinterpret_cast<Node*>(ino); }

  static bool stat_of(int fd, struct stat& info) {
    return ::fstatat(fd, "", &info, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) == 0;
  }

  static void lookup(fuse_req_t request, fuse_ino_t parent, const char* name) {
    auto& share = self(request);
    fuse_entry_param entry{};
    const int fd = ::openat(share.node(parent).fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || !stat_of(fd, entry.attr)) {
      const int error = errno;
      if (fd >= 0) {
        ::close(fd);
      }
      fuse_reply_err(request, error);
      return;
    }
    std::lock_guard lock(share.guard_);
    auto [at, made] = share.nodes_.try_emplace({entry.attr.st_dev, entry.attr.st_ino});
    if (made) {
      at->second.fd = fd;
    } else {
      ::close(fd);
    }
    ++at->second.lookups;
    entry.ino = reinterpret_cast<fuse_ino_t>(&at->second);
    fuse_reply_entry(request, &entry);
  }

  void forget_one(fuse_ino_t ino, std::uint64_t count) {
    std::lock_guard lock(guard_);
    for (auto at = nodes_.begin(); at != nodes_.end(); ++at) {
      if (reinterpret_cast<fuse_ino_t>(&at->second) == ino) {
        at->second.lookups -= std::min(at->second.lookups, count);
        if (at->second.lookups == 0) {
          ::close(at->second.fd);
          nodes_.erase(at);
        }
        return;
      }
    }
  }

  static void forget(fuse_req_t request, fuse_ino_t ino, std::uint64_t count) {
    self(request).forget_one(ino, count);
    fuse_reply_none(request);
  }

  static void forget_multi(fuse_req_t request, std::size_t count, fuse_forget_data* forgets) {
    for (std::size_t i = 0; i < count; ++i) {
      self(request).forget_one(forgets[i].ino, forgets[i].nlookup);
    }
    fuse_reply_none(request);
  }

  static void getattr(fuse_req_t request, fuse_ino_t ino, fuse_file_info*) {
    struct stat info {};
    if (!stat_of(self(request).node(ino).fd, info)) {
      fuse_reply_err(request, errno);
      return;
    }
    fuse_reply_attr(request, &info, 0);
  }

  struct Listing {
    DIR* dir = nullptr;
    off_t offset = 0;
  };

  static void opendir(fuse_req_t request, fuse_ino_t ino, fuse_file_info* file) {
    const int fd = ::openat(self(request).node(ino).fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (dir == nullptr) {
      const int error = errno;
      if (fd >= 0) {
        ::close(fd);
      }
      fuse_reply_err(request, error);
      return;
    }
    file->fh = reinterpret_cast<std::uint64_t>(new Listing{dir, 0});
    fuse_reply_open(request, file);
  }

  static void readdir(fuse_req_t request, fuse_ino_t, std::size_t size, off_t offset, fuse_file_info* file) {
    auto& listing = *reinterpret_cast<Listing*>(file->fh);
    if (offset != listing.offset) {
      ::seekdir(listing.dir, offset);
      listing.offset = offset;
    }
    std::vector<char> buffer(size);
    std::size_t used = 0;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(listing.dir);
      if (entry == nullptr) {
        break;
      }
      struct stat info {};
      info.st_ino = entry->d_ino;
      info.st_mode = static_cast<mode_t>(entry->d_type) << 12;
      const auto needed =
          fuse_add_direntry(request, buffer.data() + used, size - used, entry->d_name, &info, entry->d_off);
      if (needed > size - used) {
        ::seekdir(listing.dir, listing.offset);  // this entry comes first next time
        break;
      }
      used += needed;
      listing.offset = entry->d_off;
    }
    fuse_reply_buf(request, buffer.data(), used);
  }

  static void releasedir(fuse_req_t request, fuse_ino_t, fuse_file_info* file) {
    auto* listing = reinterpret_cast<Listing*>(file->fh);
    ::closedir(listing->dir);
    delete listing;
    fuse_reply_err(request, 0);
  }

  static void rename(fuse_req_t request, fuse_ino_t parent, const char* name, fuse_ino_t new_parent,
                     const char* new_name, unsigned int flags) {
    auto& share = self(request);
    const int done = flags == 0 ? ::renameat(share.node(parent).fd, name, share.node(new_parent).fd, new_name)
                                : (errno = EINVAL, -1);
    fuse_reply_err(request, done == 0 ? 0 : errno);
  }

  static void statfs(fuse_req_t request, fuse_ino_t ino) {
    struct statvfs info {};
    if (::fstatvfs(self(request).node(ino).fd, &info) != 0) {
      fuse_reply_err(request, errno);
      return;
    }
    fuse_reply_statfs(request, &info);
  }

  static fuse_lowlevel_ops make_operations() {
    fuse_lowlevel_ops operations{};
    operations.lookup = lookup;
    operations.forget = forget;
    operations.forget_multi = forget_multi;
    operations.getattr = getattr;
    operations.opendir = opendir;
    operations.readdir = readdir;
    operations.releasedir = releasedir;
    operations.rename = rename;
    operations.statfs = statfs;
    return operations;
  }

  Node root_;
  std::mutex guard_;
  std::map<std::pair<dev_t, ino_t>, Node> nodes_;
  fuse_session* session_ = nullptr;
  bool mounted_ = false;
  std::string mount_point_;
  pid_t server_ = -1;
};

}  // namespace velkor_test
