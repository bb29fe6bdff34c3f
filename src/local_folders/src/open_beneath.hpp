#pragma once

#include <fcntl.h>
#include <linux/openat2.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace velkor_tarvo::local_folders {

// openat2(2) (glibc has no wrapper); -1 with errno on failure. O_CLOEXEC is always added.
int open_beneath(int dir, const char* path, std::uint64_t flags, std::uint64_t resolve);

// The absolute path the kernel holds for an open descriptor, or an errno value.
std::expected<std::string, int> descriptor_path(int fd);

// The longest path text one open takes from a shared folder; a longer way is opened a piece at a time.
inline constexpr std::size_t kMaxPathPiece = 4000;

inline constexpr std::uint64_t kBeneathNoLinks = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV;

// Opens the way `names` (a range of name texts, none empty) from the directory `root`, through no link
// and across no mount point, in pieces of at most kMaxPathPiece bytes, since the kernel opens no longer
// path text than PATH_MAX in one call. Every piece but the last is opened as a folder (O_PATH); the last
// with `flags` and O_NOFOLLOW. The descriptor, or -1 with errno; `opens` counts the opens made.
template <class Names>
int open_in_pieces(int root, const Names& names, std::uint64_t flags, std::uint64_t* opens = nullptr) {
  int at = -1;
  std::string piece;
  const auto open_piece = [&](std::uint64_t piece_flags) {
    if (opens != nullptr) {
      ++*opens;
    }
    const int next = open_beneath(at >= 0 ? at : root, piece.empty() ? "." : piece.c_str(),
                                  piece_flags | O_NOFOLLOW, kBeneathNoLinks);
    if (at >= 0) {
      const int error = errno;
      ::close(at);
      errno = error;
    }
    at = next;
    piece.clear();
    return at >= 0;
  };
  for (const auto& name : names) {
    const std::string_view text(name);
    if (!piece.empty() && piece.size() + 1 + text.size() > kMaxPathPiece &&
        !open_piece(O_PATH | O_DIRECTORY)) {
      return -1;
    }
    piece += piece.empty() ? "" : "/";
    piece += text;
  }
  return open_piece(flags) ? at : -1;
}

}  // namespace velkor_tarvo::local_folders
