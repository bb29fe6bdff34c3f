#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>
#include <span>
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
// The longest path text one open takes; a longer one is opened a piece at a time.
constexpr std::size_t kMaxPathPiece = 4000;

// Beneath the folder it starts from, through no link and across no mount point: a folder swapped for a
// link after it was examined is skipped, not followed.
constexpr std::uint64_t kBeneath = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV;

struct LinuxDirent {
  std::uint64_t d_ino;
  std::int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

// A folder of the walk: its name on disk and the folder it was found in. Only the base holds no name.
struct Folder {
  std::shared_ptr<Folder> parent;
  std::string name;
  UniqueFd fd;                // open while subfolders found here wait to be opened
  std::uint32_t waiting = 0;  // subfolders found here and not opened yet
  std::uint32_t depth = 0;    // below the base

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

class Walk {
 public:
  Walk(const NamePattern& pattern, std::uint64_t cap, const std::atomic<bool>& stop, const SteadyClock& clock,
       int root, std::string base_names, std::string base_shown)
      : pattern_(pattern),
        cap_(cap),
        stop_(stop),
        clock_(clock),
        started_(now()),
        root_(root),
        base_names_(std::move(base_names)),
        base_shown_(std::move(base_shown)),
        buffer_(std::make_unique_for_overwrite<char[]>(kDirentBufferBytes)) {}

  WalkEnd run(UniqueFd base_fd) {
    auto base = std::make_shared<Folder>();
    base->fd = std::move(base_fd);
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

  // Examines every entry of an open folder; subfolders go on the stack in the order found. The folder
  // stays open for them, within the bound.
  WalkEnd enumerate(const std::shared_ptr<Folder>& folder, std::vector<std::shared_ptr<Folder>>& stack) {
    const int dir = folder->fd.get();
    for (bool reading = true; reading;) {
      const auto got = ::syscall(SYS_getdents64, dir, buffer_.get(), kDirentBufferBytes);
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
    if (folder->waiting == 0 || !folder->parent) {
      if (folder->parent) {
        folder->fd.reset();
      }
      return WalkEnd::more;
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
    const bool matched =
        support::unicode::is_valid_utf8(raw) ? pattern_.matches(raw) : pattern_.matches(lossy_utf8(raw));
    // Only a match or a directory needs its own metadata; the entry type says which names are neither.
    if (!matched && type != DT_DIR && type != DT_UNKNOWN) {
      return WalkEnd::more;
    }
    // A folder held open may have been moved meanwhile, out of the shared folder too: what it holds is
    // reported only while it is still at its path from the shared folder.
    if (matched && !confirmed_) {
      if (!still_in_place(*folder)) {
        return WalkEnd::left;
      }
      confirmed_ = true;
    }
    const auto meta = entry_metadata(folder->fd.get(), name, false);
    if (!meta) {
      return WalkEnd::more;
    }
    if (matched) {
      Value match = entry_value(*meta);
      match["path"] = shown_path(*folder, raw);
      matches_.push_back(std::move(match));
    }
    if (meta->kind == EntryKind::dir) {
      ++folder->waiting;
      auto found = std::make_shared<Folder>();
      found->parent = folder;
      found->name = raw;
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

  // Whether an open folder is still the one at its path from the shared folder: the path is opened
  // again beneath the shared folder, through no link, and must lead to the same device and inode.
  bool still_in_place(const Folder& folder) {
    ++place_checks_;
    struct stat held {};
    if (::fstat(folder.fd.get(), &held) != 0) {
      return false;
    }
    std::vector<const std::string*> names;
    for (const Folder* at = &folder; at->parent; at = at->parent.get()) {
      names.push_back(&at->name);
    }
    std::string path = base_names_;
    UniqueFd at;
    int dir = root_;
    const auto open_piece = [&] {
      auto next = open_step(dir, path.empty() ? "." : path, O_PATH);
      at = std::move(next);
      dir = at.get();
      path.clear();
      return dir >= 0;
    };
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
      if (!path.empty() && path.size() + 1 + (*it)->size() > kMaxPathPiece && !open_piece()) {
        return false;
      }
      path += path.empty() ? "" : "/";
      path += **it;
    }
    struct stat found {};
    return open_piece() && ::fstat(dir, &found) == 0 && found.st_dev == held.st_dev &&
           found.st_ino == held.st_ino;
  }

  void close_shallowest() {
    open_.front()->fd.reset();
    open_.pop_front();
  }

  // A folder is kept open only while subfolders found in it still wait.
  void release_parent(const Folder& folder) {
    Folder& parent = *folder.parent;
    if (--parent.waiting == 0 && parent.parent && parent.fd) {
      parent.fd.reset();
      std::erase(open_, &parent);
    }
  }

  // The location shown for an entry: from the shared root, names in UTF-8.
  std::string shown_path(const Folder& folder, std::string_view name) const {
    std::vector<const std::string*> names;
    for (const Folder* at = &folder; at->parent; at = at->parent.get()) {
      names.push_back(&at->name);
    }
    std::string out = base_shown_;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
      out += out.empty() ? "" : "/";
      out += lossy_utf8(**it);
    }
    out += out.empty() ? "" : "/";
    out += lossy_utf8(name);
    return out;
  }

  const NamePattern& pattern_;
  std::uint64_t cap_;
  const std::atomic<bool>& stop_;
  const SteadyClock& clock_;
  std::chrono::steady_clock::time_point started_;
  int root_;                // the shared folder
  std::string base_names_;  // the base's path from the shared folder, as on disk
  std::string base_shown_;
  std::unique_ptr<char[]> buffer_;
  std::deque<Folder*> open_;  // the folders kept open, the shallowest first
  std::uint64_t examined_ = 0;
  std::uint64_t folder_opens_ = 0;
  std::uint64_t place_checks_ = 0;
  bool confirmed_ = false;  // the folder being read was seen in place since its last read of names
  Value matches_ = Value::array();
};

}  // namespace

FolderResult search_shared_folder(const OpenedLocation& root, std::string_view path, std::string_view pattern,
                                  std::uint64_t limit, const std::atomic<bool>& stop,
                                  const SteadyClock& clock, SearchCounters* counters) {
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
            relative_names(root.path, base->path), relative_display_path(root.path, base->path));
  // A base that cannot be enumerated gives no matches.
  UniqueFd base_fd(open_beneath(base->fd.get(), ".", O_RDONLY | O_DIRECTORY, kBeneath));
  const auto end = base_fd ? walk.run(std::move(base_fd)) : WalkEnd::more;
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
