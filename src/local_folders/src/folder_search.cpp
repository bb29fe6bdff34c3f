#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "entry_kind.hpp"
#include "local_folders/folder_operations.hpp"
#include "open_beneath.hpp"
#include "support/unicode.hpp"

namespace velkor_tarvo::local_folders {
namespace {

using support::files::UniqueFd;
using support::json::Value;

// A directory still to walk: its path from the shared root as bytes on disk and as shown.
struct Pending {
  std::string raw;
  std::string shown;
};

struct LinuxDirent {
  std::uint64_t d_ino;
  std::int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

enum class WalkEnd { more, truncated, cancelled };

std::string join(std::string_view base, std::string_view name) {
  std::string out;
  out.reserve(base.size() + 1 + name.size());
  if (!base.empty()) {
    out.append(base);
    out += '/';
  }
  out.append(name);
  return out;
}

class Walk {
 public:
  Walk(const NamePattern& pattern, std::uint64_t cap, const std::atomic<bool>& stop, const SteadyClock& clock)
      : pattern_(pattern), cap_(cap), stop_(stop), clock_(clock), started_(now()) {}

  // Examines every entry of one open directory; subdirectories go on the stack in the order found.
  WalkEnd enumerate(int dir, const Pending& at, std::vector<Pending>& stack) {
    alignas(LinuxDirent) std::array<char, 32768> buffer{};
    for (;;) {
      const auto got = ::syscall(SYS_getdents64, dir, buffer.data(), buffer.size());
      if (got <= 0) {
        return WalkEnd::more;  // the end, or an error the walk skips
      }
      for (long offset = 0; offset < got;) {
        const auto* item = reinterpret_cast<const LinuxDirent*>(buffer.data() + offset);
        offset += item->d_reclen;
        const std::string_view raw(item->d_name);
        if (raw == "." || raw == "..") {
          continue;
        }
        if (auto end = examine(dir, item->d_name, item->d_type, at, stack); end != WalkEnd::more) {
          return end;
        }
      }
    }
  }

  Value matches() && { return std::move(matches_); }

 private:
  std::chrono::steady_clock::time_point now() const {
    return clock_ ? clock_() : std::chrono::steady_clock::now();
  }

  WalkEnd examine(int dir, const char* name, unsigned char type, const Pending& at,
                  std::vector<Pending>& stack) {
    if (stop_.load(std::memory_order_relaxed)) {
      return WalkEnd::cancelled;
    }
    if (matches_.size() == cap_ || ++examined_ > kMaxSearchExamined || now() - started_ > kMaxSearchTime) {
      return WalkEnd::truncated;
    }
    const std::string_view raw(name);
    const bool valid = support::unicode::is_valid_utf8(raw);
    const std::string converted = valid ? std::string() : lossy_utf8(raw);
    const std::string_view shown = valid ? raw : std::string_view(converted);
    const bool matched = pattern_.matches(shown);
    // Only a match or a directory needs its own metadata; the entry type says which names are neither.
    if (!matched && type != DT_DIR && type != DT_UNKNOWN) {
      return WalkEnd::more;
    }
    const auto meta = entry_metadata(dir, name, false);
    if (!meta) {
      return WalkEnd::more;
    }
    if (matched) {
      Value match = entry_value(*meta);
      match["path"] = join(at.shown, shown);
      matches_.push_back(std::move(match));
    }
    if (meta->kind == EntryKind::dir) {
      stack.push_back({join(at.raw, raw), join(at.shown, shown)});
    }
    return WalkEnd::more;
  }

  const NamePattern& pattern_;
  std::uint64_t cap_;
  const std::atomic<bool>& stop_;
  const SteadyClock& clock_;
  std::chrono::steady_clock::time_point started_;
  std::uint64_t examined_ = 0;
  Value matches_ = Value::array();
};

}  // namespace

FolderResult search_shared_folder(const OpenedLocation& root, std::string_view path, std::string_view pattern,
                                  std::uint64_t limit, const std::atomic<bool>& stop,
                                  const SteadyClock& clock) {
  const auto scalars = support::unicode::count_scalars(pattern);
  if (pattern.empty() || !scalars || *scalars > kMaxPatternScalars) {
    return std::unexpected(FolderError::invalid_path);
  }
  auto base = resolve_shared_typed(root, path, S_IFDIR, FolderError::not_a_directory);
  if (!base) {
    return std::unexpected(base.error());
  }
  const NamePattern compiled(pattern);
  Walk walk(compiled, std::clamp<std::uint64_t>(limit, 1, kMaxSearchLimit), stop, clock);

  const auto shown_base = relative_display_path(root.path, base->path);
  const auto raw_base = base->path.substr(std::min(base->path.size(), root.path.size() + 1));
  std::vector<Pending> stack{{raw_base, shown_base}};
  bool truncated = false;
  while (!stack.empty()) {
    const auto at = std::move(stack.back());
    stack.pop_back();
    // Beneath the root, through no link and across no mount point: a folder swapped for a link
    // after it was examined is skipped, not followed.
    UniqueFd dir(open_beneath(root.fd.get(), at.raw.empty() ? "." : at.raw.c_str(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW,
                              RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV));
    if (!dir) {
      continue;
    }
    const auto end = walk.enumerate(dir.get(), at, stack);
    if (end == WalkEnd::cancelled) {
      return std::unexpected(FolderError::cancelled);
    }
    if (end == WalkEnd::truncated) {
      truncated = true;
      break;
    }
  }
  Value result = Value::object();
  result["matches"] = std::move(walk).matches();
  result["truncated"] = truncated;
  return result;
}

}  // namespace velkor_tarvo::local_folders
