#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <memory>
#include <ranges>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "entry_kind.hpp"
#include "local_folders/folder_operations.hpp"
#include "open_beneath.hpp"
#include "support/unicode.hpp"

namespace velkor_tarvo::local_folders {
namespace {

using support::files::UniqueFd;
using support::json::Value;

// Folders held open at once for the subfolders found in them; past it the shallowest is closed. A closed
// folder is opened again once for all its waiting subfolders, from the nearest folder still open.
constexpr std::size_t kMaxOpenFolders = 64;
constexpr std::size_t kDirentBufferBytes = 32'768;
// Beneath the folder it starts from, through no link and across no mount point: a folder swapped for a
// link after it was examined is skipped, not followed.
constexpr std::uint64_t kBeneath = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV;

// What a watch on a folder of the way reports: a name leaving it or arriving in it. A second watch on a
// folder already watched is refused, as the same folder met twice was moved during the walk.
constexpr std::uint32_t kWatchedChanges =
    IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_ONLYDIR | IN_MASK_CREATE;
// Watches let go of before the notices are read: each leaves one in the queue, which must never fill.
constexpr std::size_t kForgottenBeforeReading = 1024;
constexpr std::size_t kNone = SIZE_MAX;

struct LinuxDirent {
  std::uint64_t d_ino;
  std::int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

// A folder of the walk, or one on the way from the shared folder down to the base: its name on disk
// and the folder it was found in. Only the shared folder holds no name.
struct Folder {
  std::shared_ptr<Folder> parent;
  std::string name;
  bool plain = true;          // its name is valid UTF-8, shown as it is
  UniqueFd fd;                // open while subfolders found here wait to be opened
  std::uint32_t waiting = 0;  // subfolders found here and not opened yet
  std::uint32_t depth = 0;    // below the shared folder
  int watch = -1;             // reports names moving in it while it lies on the way to the folder read
  bool known = false;         // its device and inode are known: set once subfolders are found in it
  dev_t dev = 0;
  ino_t ino = 0;

  // A chain as deep as the tree is let go of one folder at a time, not by recursion.
  ~Folder() {
    auto above = std::move(parent);
    while (above && above.use_count() == 1) {
      above = std::move(above->parent);
    }
  }
};

// `left`: the folder being read is no longer where the walk found it; it yields nothing more.
enum class WalkEnd { more, truncated, cancelled, left };

// Where the folder being read is: at its path from the shared folder; not to be seen there just now
// (a name on the way missing for the moment, descriptors out, a folder on the way unsearchable...); or
// elsewhere, as another folder, a link or a mount stands at its place or on the way to it.
enum class Place { here, unseen, elsewhere };

// The watches' notices, where they tell of every move on the shared folder's file system; none
// elsewhere, nor when its type cannot be read, so that each folder is placed by the look from the
// shared folder (exact, and slower). One fstatfs per walk: every folder the walk opens lies on that
// same file system, as it enters no mount point (a mount inside is no folder to it, and RESOLVE_NO_XDEV
// refuses one met on the way). Through a FUSE share that look sees the names as the kernel holds them,
// which its server may let it keep for a time-out of its own.
UniqueFd notices_for(int root) {
  struct statfs info {};
  if (::fstatfs(root, &info) != 0 || !notices_tell_every_change(static_cast<std::uint64_t>(info.f_type))) {
    return {};
  }
  return UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
}

class Walk {
 public:
  Walk(const NamePattern& pattern, std::uint64_t cap, const std::atomic<bool>& stop, const SteadyClock& clock,
       int root, SearchSoFar* so_far)
      : so_far_(so_far),
        notices_(notices_for(root)),
        pattern_(pattern),
        cap_(cap),
        stop_(stop),
        clock_(clock),
        started_(now()),
        root_(root),
        buffer_(std::make_unique_for_overwrite<char[]>(kDirentBufferBytes)) {}

  // `base_names`: the base's path from the shared folder, as on disk.
  WalkEnd run(UniqueFd base_fd, std::string_view base_names) {
    auto base = settle_base(std::move(base_fd), base_names);
    std::vector<std::shared_ptr<Folder>> stack;
    if (auto end = enumerate(base, stack); end != WalkEnd::more) {
      return end;
    }
    while (!stack.empty()) {
      auto folder = std::move(stack.back());
      stack.pop_back();
      // A folder with nothing in it has no entry to look at the flag and the clock for.
      if (stop_.load(std::memory_order_relaxed)) {
        return WalkEnd::cancelled;
      }
      if (now() - started_ > kMaxSearchTime) {
        return WalkEnd::truncated;
      }
      let_go_below(*folder->parent);
      folder->fd = open_folder(*folder);
      release_parent(*folder);
      if (!folder->fd) {
        continue;
      }
      enter(folder);
      if (auto end = enumerate(folder, stack); end != WalkEnd::more) {
        return end;
      }
    }
    return WalkEnd::more;
  }

  Value matches() && { return std::move(matches_); }
  std::uint64_t folder_opens() const { return folder_opens_; }
  std::uint64_t place_checks() const { return place_checks_; }

 private:
  std::chrono::steady_clock::time_point now() const {
    return clock_ ? clock_() : std::chrono::steady_clock::now();
  }

  // The way from the shared folder down to the base, opened name by name, each folder watched before the
  // next is opened, so that from then on a move on the way is reported. The base is the folder found
  // at the end of it, or the way is in doubt from there.
  std::shared_ptr<Folder> settle_base(UniqueFd base_fd, std::string_view names) {
    auto at = std::make_shared<Folder>();
    chain_.push_back(at);
    UniqueFd step;
    int dir = root_;
    for (std::size_t start = 0; !names.empty() && start <= names.size();) {
      const auto end = std::min(names.find('/', start), names.size());
      auto next = std::make_shared<Folder>();
      next->parent = at;
      next->name = names.substr(start, end - start);
      next->plain = support::unicode::is_valid_utf8(next->name);
      next->depth = at->depth + 1;
      start = end + 1;
      if (dir >= 0 && know(*at, dir) && watch(*at, dir)) {
        step = open_step(dir, next->name, O_PATH);
        dir = step.get();
      } else {
        blind_from_ = std::min<std::size_t>(blind_from_, next->depth);
        dir = -1;
      }
      at = std::move(next);
      chain_.push_back(at);
    }
    struct stat reached {};
    const bool was_reached = dir >= 0 && ::fstat(dir, &reached) == 0;
    step.reset();
    at->fd = std::move(base_fd);
    if (!know(*at, at->fd.get()) || !watch(*at, at->fd.get())) {
      blind_from_ = std::min<std::size_t>(blind_from_, at->depth + 1);
    }
    if (at->depth > 0 && (!was_reached || !same(*at, reached))) {
      doubt(at->depth);
    }
    base_ = at.get();
    return at;
  }

  // Examines every entry of an open folder; subfolders go on the stack in the order found. The folder
  // stays open for them, within the bound, and watched while they are walked.
  WalkEnd enumerate(const std::shared_ptr<Folder>& folder, std::vector<std::shared_ptr<Folder>>& stack) {
    const int dir = folder->fd.get();
    for (bool reading = true; reading;) {
      long got = 0;
      do {
        got = ::syscall(SYS_getdents64, dir, buffer_.get(), kDirentBufferBytes);
      } while (got < 0 && errno == EINTR);
      if (got <= 0) {
        break;  // the end, or an error the walk skips
      }
      // Each read of names is from wherever the folder is now: its first match waits until the folder is
      // seen still in place.
      confirmed_ = false;
      for (long offset = 0; offset < got;) {
        const auto* item = reinterpret_cast<const LinuxDirent*>(buffer_.get() + offset);
        offset += item->d_reclen;
        const std::string_view raw(item->d_name);
        if (raw == "." || raw == "..") {
          continue;
        }
        const auto end = examine(folder, item->d_name, item->d_type, stack);
        if (end == WalkEnd::left) {
          reading = false;
          break;
        }
        if (end != WalkEnd::more) {
          return end;
        }
      }
    }
    if (folder->waiting == 0 || folder.get() == base_) {
      if (folder.get() != base_) {
        folder->fd.reset();
      }
      return WalkEnd::more;
    }
    if (!know(*folder, dir) || !watch(*folder, dir)) {
      folder->watch = -1;
    }
    if (open_.size() == kMaxOpenFolders) {
      close_shallowest();
    }
    open_.push_back(folder.get());
    return WalkEnd::more;
  }

  WalkEnd examine(const std::shared_ptr<Folder>& folder, const char* name, unsigned char type,
                  std::vector<std::shared_ptr<Folder>>& stack) {
    if (stop_.load(std::memory_order_relaxed)) {
      return WalkEnd::cancelled;
    }
    if (matches_.size() == cap_ || ++examined_ > kMaxSearchExamined || now() - started_ > kMaxSearchTime) {
      return WalkEnd::truncated;
    }
    const std::string_view raw(name);
    const bool plain = support::unicode::is_valid_utf8(raw);
    const bool matched = plain ? pattern_.matches(raw) : pattern_.matches(lossy_utf8(raw));
    // Only a match or a directory needs its own metadata; the entry type says which names are neither.
    if (!matched && type != DT_DIR && type != DT_UNKNOWN) {
      return WalkEnd::more;
    }
    // A folder held open may have been moved meanwhile, out of the shared folder too: what it holds is
    // reported only while it is still at its path from the shared folder. While it cannot be seen there,
    // each entry is left out, a subfolder too, and the next entry looks again.
    if (!confirmed_ && (matched || unseen_)) {
      const auto place = where(*folder);
      if (place == Place::elsewhere) {
        return WalkEnd::left;
      }
      unseen_ = place == Place::unseen;
      if (unseen_) {
        return WalkEnd::more;
      }
      confirmed_ = true;
    }
    const auto meta = entry_metadata(folder->fd.get(), name, false);
    if (!meta) {
      return WalkEnd::more;
    }
    if (matched) {
      Value match = entry_value(*meta);
      match["path"] = shown_path(*folder, plain ? std::string(raw) : lossy_utf8(raw));
      if (so_far_ != nullptr) {
        so_far_->add(match);
      }
      matches_.push_back(std::move(match));
    }
    if (meta->kind == EntryKind::dir) {
      ++folder->waiting;
      auto found = std::make_shared<Folder>();
      found->parent = folder;
      found->name = raw;
      found->plain = plain;
      found->depth = folder->depth + 1;
      stack.push_back(std::move(found));
    }
    return WalkEnd::more;
  }

  // Opened from the folder it was found in, which is opened again first when it was closed meanwhile.
  UniqueFd open_folder(const Folder& folder) {
    Folder& parent = *folder.parent;
    if (!parent.fd && !reopen(parent)) {
      return {};
    }
    return open_step(parent.fd.get(), folder.name, O_RDONLY);
  }

  UniqueFd open_step(int dir, const std::string& name, int mode) {
    ++folder_opens_;
    return UniqueFd(open_beneath(dir, name.c_str(), mode | O_DIRECTORY | O_NOFOLLOW, kBeneath));
  }

  // Opens a closed folder that subfolders wait in by name from the nearest folder above that is still
  // open. The folders it passes that also wait are needed next, the deepest first; as many as the
  // bound allows stay open, denser near `target`, so that going back up the tree costs about one open
  // per folder rather than one per folder and level. When a folder on the way cannot be opened (moved
  // away for a while, out of descriptors), the one above it stays open: the next subfolder waiting
  // below tries again from there, at the cost of one open.
  bool reopen(Folder& target) {
    std::vector<Folder*> chain;  // from `target` up to the open folder, that one excluded
    Folder* from = &target;
    for (; !from->fd; from = from->parent.get()) {
      chain.push_back(from);
    }
    if (open_.size() == kMaxOpenFolders) {
      close_shallowest();
    }
    std::vector<Folder*> waiting_above;
    for (auto* passed : std::span(chain).subspan(1)) {
      if (passed->waiting > 0) {
        waiting_above.push_back(passed);
      }
    }
    const auto slots = std::min(kMaxOpenFolders - open_.size() - 1, waiting_above.size());
    std::vector<Folder*> keep{&target};
    for (std::size_t i = 0; i < slots; ++i) {
      const auto at = slots == waiting_above.size() ? i : waiting_above.size() * i * i / (slots * slots);
      if (keep.back() != waiting_above[at]) {
        keep.push_back(waiting_above[at]);
      }
    }
    int dir = from->fd.get();
    Folder* reached = from;
    UniqueFd passing;
    auto kept = keep.rbegin();  // the shallowest still to reach first, as the chain is walked down
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      Folder& step = **it;
      auto next = open_step(dir, step.name, O_PATH);
      if (!next) {
        // The target was not reached, so its place in the bound is free.
        if (passing) {
          reached->fd = std::move(passing);
          open_.push_back(reached);
        }
        return false;
      }
      if (kept != keep.rend() && *kept == &step) {
        ++kept;
        step.fd = std::move(next);
        dir = step.fd.get();
        passing.reset();
        // Deeper than every folder kept open: they all lie above the chain.
        open_.push_back(&step);
      } else {
        passing = std::move(next);
        dir = passing.get();
      }
      reached = &step;
    }
    return true;
  }

  // Folders kept open below the parent of the next folder to open have nothing left waiting below
  // them: all the walk holds open lies on the way down to that parent.
  void let_go_below(const Folder& parent) {
    while (!open_.empty() && open_.back()->depth > parent.depth) {
      open_.back()->fd.reset();
      open_.pop_back();
    }
  }

  // The folder about to be read becomes the end of the way; the folders below its parent that were on
  // the way are done with, and so are their watches. Its own link was seen as it was opened by name.
  void enter(const std::shared_ptr<Folder>& folder) {
    const std::size_t depth = folder->depth;
    while (chain_.size() > depth) {
      forget(*chain_.back());
      chain_.pop_back();
    }
    chain_.push_back(folder);
    if (doubt_from_ >= depth) {
      doubt_from_ = kNone;
      missing_ = false;
    }
    if (blind_from_ >= depth) {
      blind_from_ = folder->parent->watch < 0 ? depth : kNone;
    }
    if (forgotten_ >= kForgottenBeforeReading) {
      read_notices();
    }
  }

  // Its device and inode, from an open descriptor, once.
  static bool know(Folder& folder, int fd) {
    struct stat info {};
    if (!folder.known && ::fstat(fd, &info) == 0) {
      folder.known = true;
      folder.dev = info.st_dev;
      folder.ino = info.st_ino;
    }
    return folder.known;
  }

  // A folder on the way, watched before any folder below it is opened from it.
  bool watch(Folder& folder, int fd) {
    if (!notices_) {
      return false;
    }
    const auto path = "/proc/self/fd/" + std::to_string(fd);
    const int watch = ::inotify_add_watch(notices_.get(), path.c_str(), kWatchedChanges);
    if (watch < 0) {
      return false;
    }
    folder.watch = watch;
    watched_[watch] = &folder;
    return true;
  }

  void forget(Folder& folder) {
    if (folder.watch >= 0) {
      ::inotify_rm_watch(notices_.get(), folder.watch);
      watched_.erase(folder.watch);
      folder.watch = -1;
      ++forgotten_;
    }
  }

  void doubt(std::size_t depth) {
    doubt_from_ = std::min(doubt_from_, depth);
    news_ = true;
  }

  // What the watches reported since last read: a name moving in a folder of the way, where the next
  // folder of the way is found by that name, puts the way in doubt from there; lost notices, all of it.
  // False when they could not be read.
  bool read_notices() {
    forgotten_ = 0;
    if (!notices_) {
      return true;
    }
    for (;;) {
      const auto got = ::read(notices_.get(), notices_buffer_.data(), notices_buffer_.size());
      if (got <= 0) {
        return got < 0 && errno == EAGAIN;
      }
      for (long offset = 0; offset < got;) {
        const auto* notice = reinterpret_cast<const inotify_event*>(notices_buffer_.data() + offset);
        offset += static_cast<long>(sizeof(inotify_event) + notice->len);
        noted(*notice);
      }
    }
  }

  void noted(const inotify_event& notice) {
    if ((notice.mask & IN_Q_OVERFLOW) != 0) {
      doubt(1);
      return;
    }
    const auto found = watched_.find(notice.wd);
    if (found == watched_.end()) {
      return;
    }
    Folder& folder = *found->second;
    const std::size_t below = folder.depth + 1;
    const bool on_the_way = folder.depth < chain_.size() && chain_[folder.depth].get() == &folder;
    if ((notice.mask & IN_IGNORED) != 0) {
      // Its watch went with the folder or its file system: nothing tells of moves in it any more.
      watched_.erase(found);
      folder.watch = -1;
      if (on_the_way) {
        blind_from_ = std::min(blind_from_, below);
        doubt(below);
      }
      return;
    }
    if (on_the_way && below < chain_.size() && notice.len > 0 && chain_[below]->name == notice.name) {
      doubt(below);
    }
  }

  // Whether the folder being read (the end of the way) is still at its path from the shared folder. While
  // nothing on the way was reported moving since it was seen, it is, at the cost of one read of notices.
  // Otherwise the way is opened again from the last folder not in doubt; a name missing on it is looked
  // for again only once something more moves on the way.
  Place where(Folder& folder) {
    if (!read_notices()) {
      return Place::unseen;
    }
    if (doubt_from_ == kNone && blind_from_ == kNone) {
      return Place::here;
    }
    if (blind_from_ == kNone && missing_ && !news_) {
      return Place::unseen;
    }
    ++place_checks_;
    if (!know(folder, folder.fd.get())) {
      return Place::unseen;
    }
    // Two descriptors at once on the way down, within the bound.
    if (open_.size() == kMaxOpenFolders) {
      close_shallowest();
    }
    if (blind_from_ != kNone) {
      return look_from_root(folder);
    }
    news_ = false;
    missing_ = false;
    const auto place = look_down(folder);
    if (place == Place::here) {
      doubt_from_ = kNone;
    }
    return place;
  }

  // What a failed open on the way says: nothing there for now (or it cannot be looked at now), or
  // something else standing there.
  Place after_failed_open(int error) {
    if (error == ENOTDIR || error == ELOOP || error == EXDEV) {
      return Place::elsewhere;
    }
    missing_ = error == ENOENT;
    return Place::unseen;
  }

  static bool same(const Folder& folder, const struct stat& info) {
    return folder.dev == info.st_dev && folder.ino == info.st_ino;
  }

  // The way opened again name by name from the deepest folder open above the first link in doubt; each
  // folder reached must be the one found there before.
  Place look_down(const Folder& folder) {
    std::size_t from = doubt_from_ - 1;
    while (from > 0 && !chain_[from]->fd) {
      --from;
    }
    int dir = chain_[from]->fd ? chain_[from]->fd.get() : root_;
    UniqueFd at;
    for (std::size_t depth = from + 1; depth <= folder.depth; ++depth) {
      const Folder& step = *chain_[depth];
      auto next = open_step(dir, step.name, O_PATH);
      if (!next) {
        return after_failed_open(errno);
      }
      struct stat info {};
      if (::fstat(next.get(), &info) != 0) {
        return Place::unseen;
      }
      if (!same(step, info)) {
        return Place::elsewhere;
      }
      at = std::move(next);
      dir = at.get();
    }
    return Place::here;
  }

  // Where a folder on the way is not watched: its whole path is opened again beneath the shared folder,
  // in pieces, and must lead to the same device and inode.
  Place look_from_root(const Folder& folder) {
    const auto names = std::views::iota(std::size_t{1}, std::size_t{folder.depth} + 1) |
                       std::views::transform(
                           [this](std::size_t depth) -> const std::string& { return chain_[depth]->name; });
    const UniqueFd at(open_in_pieces(root_, names, O_PATH | O_DIRECTORY, &folder_opens_));
    if (!at) {
      return after_failed_open(errno);
    }
    struct stat found {};
    if (::fstat(at.get(), &found) != 0) {
      return Place::unseen;
    }
    return same(folder, found) ? Place::here : Place::elsewhere;
  }

  void close_shallowest() {
    open_.front()->fd.reset();
    open_.pop_front();
  }

  // A folder is kept open only while subfolders found in it still wait.
  void release_parent(const Folder& folder) {
    Folder& parent = *folder.parent;
    if (--parent.waiting == 0 && &parent != base_ && parent.fd) {
      parent.fd.reset();
      std::erase(open_, &parent);
    }
  }

  // The location shown for an entry: from the shared root, names in UTF-8. Paths deep down are long:
  // made in one piece.
  static std::string shown_path(const Folder& folder, std::string_view shown_name) {
    std::vector<const Folder*> way;
    std::size_t size = shown_name.size();
    for (const Folder* at = &folder; at->parent; at = at->parent.get()) {
      way.push_back(at);
      size += at->name.size() + 1;
    }
    std::string out;
    out.reserve(size);
    for (auto it = way.rbegin(); it != way.rend(); ++it) {
      if ((*it)->plain) {
        out += (*it)->name;
      } else {
        out += lossy_utf8((*it)->name);
      }
      out += '/';
    }
    out += shown_name;
    return out;
  }

  SearchSoFar* so_far_;
  UniqueFd notices_;  // the watches' notices, where trusted; made before the walk starts
  const NamePattern& pattern_;
  std::uint64_t cap_;
  const std::atomic<bool>& stop_;
  const SteadyClock& clock_;
  std::chrono::steady_clock::time_point started_;
  int root_;  // the shared folder
  std::unique_ptr<char[]> buffer_;
  alignas(inotify_event) std::array<char, 4096> notices_buffer_{};
  std::deque<Folder*> open_;  // the folders kept open, the shallowest first
  Folder* base_ = nullptr;
  // The way from the shared folder to the folder being read, by depth.
  std::vector<std::shared_ptr<Folder>> chain_;
  std::unordered_map<int, Folder*> watched_;
  std::size_t doubt_from_ = kNone;  // the shallowest folder of the way that may have moved since seen
  std::size_t blind_from_ = kNone;  // the shallowest folder of the way whose moves nothing reports
  bool news_ = false;               // something moved on the way since it was last looked at
  bool missing_ = false;            // a name of the way was missing when last looked at
  std::size_t forgotten_ = 0;
  std::uint64_t examined_ = 0;
  std::uint64_t folder_opens_ = 0;
  std::uint64_t place_checks_ = 0;
  bool confirmed_ = false;  // the folder being read was seen in place since its last read of names
  bool unseen_ = false;     // the last look could not see the folder being read in place
  Value matches_ = Value::array();
};

}  // namespace

bool notices_tell_every_change(std::uint64_t file_system_type) {
  switch (file_system_type) {
    // Disks that one kernel alone has mounted while it writes them (a second writer would wreck
    // them), and this kernel's own memory.
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case NILFS_SUPER_MAGIC:
    case MSDOS_SUPER_MAGIC:  // vfat too
    case EXFAT_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
      return true;
    // Not: FUSE (a server process of its own, often for a network or cloud drive; virtiofs too),
    // network and cluster file systems (nfs, cifs, smb2, 9p, ceph, gfs2, ocfs2), whose changes come
    // from other machines, and layered ones (overlay, ecryptfs), whose lower folders change beneath
    // them. A local type missing here only costs the slower check.
    default:
      return false;
  }
}

FolderResult search_shared_folder(const OpenedLocation& root, std::string_view path, std::string_view pattern,
                                  std::uint64_t limit, const std::atomic<bool>& stop,
                                  const SteadyClock& clock, SearchCounters* counters, SearchSoFar* so_far) {
  const auto scalars = support::unicode::count_scalars(pattern);
  if (pattern.empty() || !scalars || *scalars > kMaxPatternScalars) {
    return std::unexpected(FolderError::invalid_path);
  }
  auto base = resolve_shared_typed(root, path, S_IFDIR, FolderError::not_a_directory);
  if (!base) {
    return std::unexpected(base.error());
  }
  const NamePattern compiled(pattern);
  Walk walk(compiled, std::clamp<std::uint64_t>(limit, 1, kMaxSearchLimit), stop, clock, root.fd.get(),
            so_far);
  // A base that cannot be enumerated gives no matches.
  UniqueFd base_fd(open_beneath(base->fd.get(), ".", O_RDONLY | O_DIRECTORY, kBeneath));
  const auto base_names = relative_names(root.path, base->path);
  base->fd.reset();
  const auto end = base_fd ? walk.run(std::move(base_fd), base_names) : WalkEnd::more;
  if (counters != nullptr) {
    counters->folder_opens = 1 + walk.folder_opens();
    counters->place_checks = walk.place_checks();
  }
  if (end == WalkEnd::cancelled) {
    return std::unexpected(FolderError::cancelled);
  }
  Value result = Value::object();
  result["matches"] = std::move(walk).matches();
  result["truncated"] = end == WalkEnd::truncated;
  return result;
}

}  // namespace velkor_tarvo::local_folders
