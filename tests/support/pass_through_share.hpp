#pragma once

// A FUSE pass-through of a folder on disk, served by a process of its own, as a network or cloud-drive
// share is (so the server's descriptors are none of the caller's): each of its files and folders stands
// for one on the backing side, held by an O_PATH descriptor, so it keeps standing for it when that moves
// on the backing side, where this kernel sees no change of the share. Nothing is cached by the kernel
// (time-outs of 0): every look at a name asks the server. New files may be created, written, flushed,
// renamed and removed through it. Root only; mount it in a mount namespace of
// the caller's own, so the mount goes with the last process in it.

#define FUSE_USE_VERSION 34
#include <dirent.h>
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkor_test {

// What a share's server may do besides passing through, as a server that stopped answering does.
struct ShareQuirks {
  std::string stalled;  // a name whose lookup is never answered, wherever it is looked up
  std::string endless;  // a folder name whose listing never ends: names no lookup finds, one after another
};

class PassThroughShare {
 public:
  PassThroughShare() = default;
  ~PassThroughShare() { unmount(); }
  PassThroughShare(const PassThroughShare&) = delete;
  PassThroughShare& operator=(const PassThroughShare&) = delete;

  // Serves `backing` at `mount`; an empty text when it is mounted, else what failed. The server ends
  // with the thread that calls this, however that ends, so call it from the one that uses the share.
  std::string mount(const std::string& backing, const std::string& mount, const ShareQuirks& quirks = {}) {
    unmount();
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
      return "no pipe to the server";
    }
    const pid_t caller = ::getpid();
    server_ = ::fork();
    if (server_ == 0) {
      ::close(ready[0]);
      ::_exit(serve(caller, ready[1], backing, mount, quirks));
    }
    ::close(ready[1]);
    if (server_ < 0) {
      ::close(ready[0]);
      return "the server did not start";
    }
    mount_point_ = mount;
    std::string told;
    char chunk[256];
    for (ssize_t got = 0; (got = ::read(ready[0], chunk, sizeof chunk)) != 0;) {
      if (got > 0) {
        told.append(chunk, static_cast<std::size_t>(got));
      } else if (errno != EINTR) {
        break;
      }
    }
    ::close(ready[0]);
    mounted_ = told == kMounted;
    if (!mounted_) {
      unmount();
      return told.empty() ? "the server ended before it mounted" : told;
    }
    return {};
  }

  void unmount() {
    if (server_ <= 0) {
      return;
    }
    // The mount goes first, so nothing new reaches the server, then the server itself: a kill
    // cannot wait on a request the kernel still holds.
    if (mounted_) {
      ::umount2(mount_point_.c_str(), MNT_DETACH);
      mounted_ = false;
    }
    ::kill(server_, SIGKILL);
    int status = 0;
    while (::waitpid(server_, &status, 0) < 0 && errno == EINTR) {
    }
    server_ = -1;
  }

  // The server's process while the share is mounted, else -1.
  pid_t server() const { return mounted_ ? server_ : -1; }

 private:
  static constexpr std::string_view kMounted = "mounted";

  // In the server's process: mounts the share, tells the caller through `ready`, and serves it until
  // it is unmounted. Gives the process's exit code.
  static int serve(pid_t caller, int ready, const std::string& backing, const std::string& mount,
                   const ShareQuirks& quirks) {
    // Ends with the caller's thread, crash or kill included; the check covers a caller gone before.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != caller) {
      return 1;
    }
    // None of the caller's descriptors stays open here: a pipe someone reads to its end, or a
    // descriptor a test looks for, is the caller's alone.
    ready = keep_only(ready);
    if (ready < 0) {
      return 1;
    }
    Server server(quirks);
    const auto failed = server.start(backing, mount);
    const std::string told = failed.empty() ? std::string(kMounted) : failed;
    [[maybe_unused]] const auto wrote = ::write(ready, told.data(), told.size());
    ::close(ready);
    if (!failed.empty()) {
      return 1;
    }
    server.loop();
    return 0;
  }

  // Closes every descriptor but `kept` and puts /dev/null in the standard ones; gives where `kept` is
  // now, or -1.
  static int keep_only(int kept) {
    if (kept <= STDERR_FILENO) {
      kept = ::fcntl(kept, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    }
    const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (kept < 0 || nothing < 0) {
      return -1;
    }
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
      if (fd != nothing && ::dup2(nothing, fd) != fd) {
        return -1;
      }
    }
    const auto first = static_cast<unsigned>(STDERR_FILENO + 1);
    const auto at = static_cast<unsigned>(kept);
    if ((at > first && ::close_range(first, at - 1, 0) != 0) || ::close_range(at + 1, ~0U, 0) != 0) {
      return -1;
    }
    return kept;
  }

  // What the server process holds: the backing side's descriptors and the FUSE session.
  class Server {
   public:
    explicit Server(ShareQuirks quirks) : quirks_(std::move(quirks)) {}
    ~Server() {
      if (session_ != nullptr) {
        if (mounted_) {
          // A loop that ended by itself leaves no dead mount to the caller; lazily, as the caller may
          // still hold something on it.
          fuse_session_unmount(session_);
        }
        fuse_session_destroy(session_);
      }
      for (auto& [key, node] : nodes_) {
        ::close(node.fd);
      }
      if (root_.fd >= 0) {
        ::close(root_.fd);
      }
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // An empty text when `backing` is mounted at `mount`, else what failed.
    std::string start(const std::string& backing, const std::string& mount) {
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
        return "the share did not mount";
      }
      mounted_ = true;
      return {};
    }

    void loop() { fuse_session_loop(session_); }

   private:
    struct Node {
      int fd = -1;  // O_PATH, on the backing side
      std::uint64_t lookups = 0;
      bool endless = false;
    };

    static Server& self(fuse_req_t request) { return *static_cast<Server*>(fuse_req_userdata(request)); }
    Node& node(fuse_ino_t ino) { return ino == FUSE_ROOT_ID ? root_ : *reinterpret_cast<Node*>(ino); }

    static bool stat_of(int fd, struct stat& info) {
      return ::fstatat(fd, "", &info, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) == 0;
    }

    // Takes `name` in `parent` as a node the kernel looked up once more; 0, or the errno that failed.
    int enter(fuse_ino_t parent, const char* name, fuse_entry_param& entry) {
      const int fd = ::openat(node(parent).fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0 || !stat_of(fd, entry.attr)) {
        const int error = errno;
        if (fd >= 0) {
          ::close(fd);
        }
        return error;
      }
      std::lock_guard lock(guard_);
      auto [at, made] = nodes_.try_emplace({entry.attr.st_dev, entry.attr.st_ino});
      if (made) {
        at->second.fd = fd;
      } else {
        ::close(fd);
      }
      ++at->second.lookups;
      at->second.endless = !quirks_.endless.empty() && quirks_.endless == name;
      entry.ino = reinterpret_cast<fuse_ino_t>(&at->second);
      return 0;
    }

    static void lookup(fuse_req_t request, fuse_ino_t parent, const char* name) {
      auto& share = self(request);
      if (!share.quirks_.stalled.empty() && share.quirks_.stalled == name) {
        return;  // never answered: the caller waits until the share goes
      }
      fuse_entry_param entry{};
      if (const int error = share.enter(parent, name, entry); error != 0) {
        fuse_reply_err(request, error);
        return;
      }
      fuse_reply_entry(request, &entry);
    }

    // A new file written through the share: created, written and flushed on the backing side.
    static void create(fuse_req_t request, fuse_ino_t parent, const char* name, mode_t mode,
                       fuse_file_info* file) {
      auto& share = self(request);
      const int flags = file->flags & (O_ACCMODE | O_CREAT | O_EXCL | O_TRUNC | O_APPEND);
      const int fd = ::openat(share.node(parent).fd, name, flags | O_NOFOLLOW | O_CLOEXEC, mode);
      fuse_entry_param entry{};
      if (fd < 0) {
        fuse_reply_err(request, errno);
        return;
      }
      if (const int error = share.enter(parent, name, entry); error != 0) {
        ::close(fd);
        fuse_reply_err(request, error);
        return;
      }
      file->fh = static_cast<std::uint64_t>(fd);
      fuse_reply_create(request, &entry, file);
    }

    static void write(fuse_req_t request, fuse_ino_t, const char* bytes, std::size_t size, off_t offset,
                      fuse_file_info* file) {
      const ssize_t wrote = ::pwrite(static_cast<int>(file->fh), bytes, size, offset);
      if (wrote < 0) {
        fuse_reply_err(request, errno);
        return;
      }
      fuse_reply_write(request, static_cast<std::size_t>(wrote));
    }

    // A file read through the share: opened again on the backing side from the node's O_PATH descriptor.
    static void open(fuse_req_t request, fuse_ino_t ino, fuse_file_info* file) {
      const auto own = "/proc/self/fd/" + std::to_string(self(request).node(ino).fd);
      const int fd = ::open(own.c_str(), (file->flags & O_ACCMODE) | O_CLOEXEC);
      if (fd < 0) {
        fuse_reply_err(request, errno);
        return;
      }
      file->fh = static_cast<std::uint64_t>(fd);
      fuse_reply_open(request, file);
    }

    static void read(fuse_req_t request, fuse_ino_t, std::size_t size, off_t offset, fuse_file_info* file) {
      std::vector<char> bytes(size);
      const ssize_t got = ::pread(static_cast<int>(file->fh), bytes.data(), size, offset);
      if (got < 0) {
        fuse_reply_err(request, errno);
        return;
      }
      fuse_reply_buf(request, bytes.data(), static_cast<std::size_t>(got));
    }

    static void fsync(fuse_req_t request, fuse_ino_t, int, fuse_file_info* file) {
      fuse_reply_err(request, ::fsync(static_cast<int>(file->fh)) == 0 ? 0 : errno);
    }

    static void flush(fuse_req_t request, fuse_ino_t, fuse_file_info*) { fuse_reply_err(request, 0); }

    static void release(fuse_req_t request, fuse_ino_t, fuse_file_info* file) {
      ::close(static_cast<int>(file->fh));
      fuse_reply_err(request, 0);
    }

    static void unlink(fuse_req_t request, fuse_ino_t parent, const char* name) {
      fuse_reply_err(request, ::unlinkat(self(request).node(parent).fd, name, 0) == 0 ? 0 : errno);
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
      DIR* dir = nullptr;  // none for an endless listing
      off_t offset = 0;
    };

    static void opendir(fuse_req_t request, fuse_ino_t ino, fuse_file_info* file) {
      if (self(request).node(ino).endless) {
        file->fh = reinterpret_cast<std::uint64_t>(new Listing{});
        fuse_reply_open(request, file);
        return;
      }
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

    static void readdir(fuse_req_t request, fuse_ino_t, std::size_t size, off_t offset,
                        fuse_file_info* file) {
      auto& listing = *reinterpret_cast<Listing*>(file->fh);
      if (listing.dir == nullptr) {
        endless_names(request, size, offset);
        return;
      }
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

    // A buffer full of names from `offset` on, each one that no lookup finds.
    static void endless_names(fuse_req_t request, std::size_t size, off_t offset) {
      std::vector<char> buffer(size);
      std::size_t used = 0;
      for (off_t at = offset;; ++at) {
        const auto name = "gone-" + std::to_string(at);
        struct stat info {};
        info.st_ino = static_cast<ino_t>(at + 1000);
        info.st_mode = S_IFREG;
        const auto needed =
            fuse_add_direntry(request, buffer.data() + used, size - used, name.c_str(), &info, at + 1);
        if (needed > size - used) {
          break;
        }
        used += needed;
      }
      fuse_reply_buf(request, buffer.data(), used);
    }

    static void releasedir(fuse_req_t request, fuse_ino_t, fuse_file_info* file) {
      auto* listing = reinterpret_cast<Listing*>(file->fh);
      if (listing->dir != nullptr) {
        ::closedir(listing->dir);
      }
      delete listing;
      fuse_reply_err(request, 0);
    }

    static void rename(fuse_req_t request, fuse_ino_t parent, const char* name, fuse_ino_t new_parent,
                       const char* new_name, unsigned int flags) {
      auto& share = self(request);
      const int done = flags == 0
                           ? ::renameat(share.node(parent).fd, name, share.node(new_parent).fd, new_name)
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
      operations.create = create;
      operations.write = write;
      operations.open = open;
      operations.read = read;
      operations.fsync = fsync;
      operations.flush = flush;
      operations.release = release;
      operations.unlink = unlink;
      return operations;
    }

    ShareQuirks quirks_;
    Node root_;
    std::mutex guard_;
    std::map<std::pair<dev_t, ino_t>, Node> nodes_;
    fuse_session* session_ = nullptr;
    bool mounted_ = false;
  };

  std::string mount_point_;
  pid_t server_ = -1;
  bool mounted_ = false;
};

}  // namespace velkor_test
