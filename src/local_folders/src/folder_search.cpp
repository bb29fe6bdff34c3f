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
  UniqueFd fd;              // open while subfolders found here wait to be opened
  std::size_t waiting = 0;  // subfolders found here and not opened yet
  bool lost = false;        // could not be opened again: what waits below it is skipped

  // A chain as deep as the tree is let go of one folder at a time, not by recursion.
  ~Folder() {
    auto above = std::move(parent);
    while (above && above.use_count() == 1) {
      above = std::move(above->parent);
    }
  }
};

enum class WalkEnd { more, truncated, cancelled };

class Walk {
 public:
  Walk(const NamePattern& pattern, std::uint64_t cap, const std::atomic<bool>& stop, const SteadyClock& clock,
       std::string base_shown)
      : pattern_(pattern),
        cap_(cap),
        stop_(stop),
        clock_(clock),
        started_(now()),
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

 private:
  std::chrono::steady_clock::time_point now() const {
    return clock_ ? clock_() : std::chrono::steady_clock::now();
  }

  // Examines every entry of an open folder; subfolders go on the stack in the order found. The folder
  // stays open for them, within the bound.
  WalkEnd enumerate(const std::shared_ptr<Folder>& folder, std::vector<std::shared_ptr<Folder>>& stack) {
    const int dir = folder->fd.get();
    for (;;) {
      const auto got = ::syscall(SYS_getdents64, dir, buffer_.get(), kDirentBufferBytes);
      if (got <= 0) {
        break;  // the end, or an error the walk skips
      }
      for (long offset = 0; offset < got;) {
        const auto* item = reinterpret_cast<const LinuxDirent*>(buffer_.get() + offset);
        offset += item->d_reclen;
        const std::string_view raw(item->d_name);
        if (raw == "." || raw == "..") {
          continue;
        }
        if (auto end = examine(folder, item->d_name, item->d_type, stack); end != WalkEnd::more) {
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
  // per folder rather than one per folder and level.
  bool reopen(Folder& target) {
    std::vector<Folder*> chain;  // from `target` up to the open folder, that one excluded
    Folder* from = &target;
    for (; !from->fd; from = from->parent.get()) {
      if (from->lost) {
        return false;
      }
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
    UniqueFd passing;
    auto kept = keep.rbegin();  // the shallowest still to reach first, as the chain is walked down
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      Folder& step = **it;
      auto next = open_step(dir, step.name, O_PATH);
      if (!next) {
        step.lost = true;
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
    }
    return true;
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
  std::string base_shown_;
  std::unique_ptr<char[]> buffer_;
  std::deque<Folder*> open_;  // the folders kept open, the shallowest first
  std::uint64_t examined_ = 0;
  std::uint64_t folder_opens_ = 0;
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
  Walk walk(compiled, std::clamp<std::uint64_t>(limit, 1, kMaxSearchLimit), stop, clock,
            relative_display_path(root.path, base->path));
  // A base that cannot be enumerated gives no matches.
  UniqueFd base_fd(open_beneath(base->fd.get(), ".", O_RDONLY | O_DIRECTORY, kBeneath));
  const auto end = base_fd ? walk.run(std::move(base_fd)) : WalkEnd::more;
  if (counters != nullptr) {
    counters->folder_opens = 1 + walk.folder_opens();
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
