#include "local_folders/safe_path.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>

#include "open_beneath.hpp"
#include "support/unicode.hpp"

namespace velkor_tarvo::local_folders {
namespace {

using support::files::UniqueFd;

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    if (end > start) {
      out.push_back(path.substr(start, end - start));
    }
    start = end + 1;
  }
  return out;
}

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

std::expected<std::string, int> descriptor_path(int fd) {
  std::array<char, 4096> buffer{};
  const auto link = "/proc/self/fd/" + std::to_string(fd);
  const auto size = ::readlink(link.c_str(), buffer.data(), buffer.size());
  if (size < 0) {
    return std::unexpected(errno);
  }
  if (static_cast<std::size_t>(size) >= buffer.size()) {
    return std::unexpected(ENAMETOOLONG);
  }
  return std::string(buffer.data(), static_cast<std::size_t>(size));
}

int open_beneath(int dir, const char* path, std::uint64_t flags, std::uint64_t resolve) {
  open_how how{};
  how.flags = flags | O_CLOEXEC;
  how.resolve = resolve;
  int fd = -1;
  do {
    fd = static_cast<int>(::syscall(SYS_openat2, dir, path, &how, sizeof how));
  } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
  return fd;
}

std::expected<OpenedLocation, FolderError> check_shared_root(std::string_view stored_root) {
  const std::string stored(stored_root);
  if (stored.empty() || stored.find('\0') != std::string::npos) {
    return std::unexpected(FolderError::folder_unavailable);
  }
  UniqueFd fd(::open(stored.c_str(), O_PATH | O_CLOEXEC));
  if (!fd) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) {
      return std::unexpected(FolderError::folder_unavailable);
    }
    return std::unexpected(folder_error_from_errno(error));
  }
  auto canonical = descriptor_path(fd.get());
  if (!canonical) {
    return std::unexpected(folder_error_from_errno(canonical.error()));
  }
  // A root that now resolves elsewhere (replaced by a link, or a folder on the way moved) is not the
  // folder that was shared.
  if (components(*canonical) != components(stored)) {
    return std::unexpected(FolderError::folder_unavailable);
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    return std::unexpected(folder_error_from_errno(errno));
  }
  if (!S_ISDIR(info.st_mode)) {
    return std::unexpected(FolderError::folder_unavailable);
  }
  return OpenedLocation{std::move(fd), std::move(*canonical)};
}

std::expected<std::vector<std::string_view>, FolderError> split_relative_path(std::string_view text) {
  const auto refused = std::unexpected(FolderError::invalid_path);
  if (text.size() > kMaxRequestPathBytes || text.find('\0') != std::string_view::npos ||
      text.find('\\') != std::string_view::npos || (text.size() >= 2 && text[1] == ':') ||
      text.starts_with('/')) {
    return refused;
  }
  std::vector<std::string_view> names;
  for (const auto piece : components(text)) {
    if (piece == ".") {
      continue;
    }
    if (piece == ".." || (piece.size() >= 2 && is_ascii_letter(piece[0]) && piece[1] == ':')) {
      return refused;
    }
    names.push_back(piece);
  }
  return names;
}

namespace {

// Links followed in one resolution, as the kernel allows: past it the path is taken for a loop.
constexpr int kMaxLinks = 40;

// One name opened beneath `dir`: a link is opened as itself, and a mount point is refused (EXDEV).
UniqueFd open_name(int dir, const std::string& name) {
  return UniqueFd(open_beneath(dir, name.c_str(), O_PATH | O_NOFOLLOW,
                               RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV));
}

// Resolves a request path one name at a time beneath the root's descriptor. Each name is opened from the
// directory reached so far, through no link and across no mount point, so nothing swapped in behind the
// walk is followed; a link's target is read and walked in its place. A target that leaves the folder is
// followed only along the root's own canonical path, back into the folder: leaving it for anywhere else is
// refused without looking there.
class Resolver {
 public:
  explicit Resolver(const OpenedLocation& root) : root_(root), root_names_(components(root.path)) {}

  // The target's descriptor; `walked()` then names it from the root.
  std::expected<UniqueFd, FolderError> resolve(const std::vector<std::string_view>& names) {
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
      pending_.emplace_back(*it);
    }
    while (!pending_.empty()) {
      auto name = std::move(pending_.back());
      pending_.pop_back();
      if (auto stepped = outside_ ? step_outside(name) : step(name); !stepped) {
        return std::unexpected(stepped.error());
      }
    }
    if (outside_) {
      return std::unexpected(FolderError::path_outside_folder);
    }
    if (!at_) {
      // The root itself, as a descriptor of its own.
      UniqueFd fd(open_beneath(root_.fd.get(), ".", O_PATH, RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS));
      if (!fd) {
        return std::unexpected(folder_error_from_errno(errno));
      }
      return fd;
    }
    return std::move(at_);
  }

  const std::vector<std::string>& walked() const { return walked_; }

 private:
  using Step = std::expected<void, FolderError>;

  int current() const { return at_ ? at_.get() : root_.fd.get(); }

  Step step(const std::string& name) {
    if (name == ".") {
      return {};
    }
    if (name == "..") {
      return up();
    }
    UniqueFd next = open_name(current(), name);
    if (!next) {
      const int error = errno;
      return std::unexpected(error == EXDEV ? FolderError::path_outside_folder
                                            : folder_error_from_errno(error));
    }
    struct stat info {};
    if (::fstat(next.get(), &info) != 0) {
      return std::unexpected(folder_error_from_errno(errno));
    }
    if (S_ISLNK(info.st_mode)) {
      return follow(next.get());
    }
    if (!pending_.empty() && !S_ISDIR(info.st_mode)) {
      return std::unexpected(FolderError::not_found);
    }
    at_ = std::move(next);
    walked_.push_back(name);
    return {};
  }

  // The parent of the current directory, reopened from the root along the names walked, none of them a
  // link; above the root the walk goes on outside.
  Step up() {
    if (walked_.empty()) {
      // The parent of "/" is "/" itself.
      leave(root_names_.empty() ? 0 : root_names_.size() - 1);
      return {};
    }
    walked_.pop_back();
    if (walked_.empty()) {
      at_.reset();
      return {};
    }
    UniqueFd parent(open_in_pieces(root_.fd.get(), walked_, O_PATH | O_DIRECTORY));
    if (!parent) {
      return std::unexpected(folder_error_from_errno(errno));
    }
    at_ = std::move(parent);
    return {};
  }

  Step follow(int link) {
    if (++links_ > kMaxLinks) {
      return std::unexpected(folder_error_from_errno(ELOOP));
    }
    std::array<char, PATH_MAX> target{};
    const auto size = ::readlinkat(link, "", target.data(), target.size());
    if (size < 0) {
      return std::unexpected(folder_error_from_errno(errno));
    }
    if (static_cast<std::size_t>(size) >= target.size()) {
      return std::unexpected(folder_error_from_errno(ENAMETOOLONG));
    }
    if (size == 0) {
      return std::unexpected(FolderError::not_found);
    }
    const std::string_view text(target.data(), static_cast<std::size_t>(size));
    const auto names = components(text);
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
      pending_.emplace_back(*it);
    }
    if (text.starts_with('/')) {
      leave(0);
    }
    return {};
  }

  // Goes on outside at `position` names down the root's path; all of them is the root again.
  void leave(std::size_t position) {
    outside_ = true;
    position_ = position;
    if (position_ == root_names_.size()) {
      enter_root();
    }
  }

  void enter_root() {
    outside_ = false;
    at_.reset();
    walked_.clear();
  }

  // Outside the folder only the root's canonical path is walked, by name: it holds no link, so ".."
  // there is its plain parent. Reaching the root again goes on beneath its descriptor.
  Step step_outside(const std::string& name) {
    if (name == "." || (name == ".." && position_ == 0)) {
      return {};
    }
    if (name == "..") {
      --position_;
      return {};
    }
    if (position_ >= root_names_.size() || root_names_[position_] != name) {
      return std::unexpected(FolderError::path_outside_folder);
    }
    if (++position_ == root_names_.size()) {
      enter_root();
    }
    return {};
  }

  const OpenedLocation& root_;
  std::vector<std::string_view> root_names_;
  std::vector<std::string> pending_;  // names still to walk, the next one last
  std::vector<std::string> walked_;   // the directories below the root that `at_` stands for
  UniqueFd at_;                       // the current directory; the root while empty
  bool outside_ = false;
  std::size_t position_ = 0;  // outside: how many names of the root's path are walked
  int links_ = 0;
};

// Whether `fd` is what stands at `names` beneath the root now: the way is opened again from the root's
// descriptor, through no link and across no mount point, and must end at the same device and inode.
// Nothing here asks the kernel for a path text, which it refuses for a location deeper than PATH_MAX.
bool found_at(int root, const std::vector<std::string>& names, int fd) {
  if (names.empty()) {
    return true;  // opened as the root itself
  }
  const UniqueFd at(open_in_pieces(root, names, O_PATH));
  if (!at) {
    return false;
  }
  struct stat found {};
  struct stat held {};
  return ::fstat(at.get(), &found) == 0 && ::fstat(fd, &held) == 0 && found.st_dev == held.st_dev &&
         found.st_ino == held.st_ino;
}

}  // namespace

std::expected<OpenedLocation, FolderError> resolve_shared_path(const OpenedLocation& root,
                                                               std::string_view text) {
  const auto names = split_relative_path(text);
  if (!names) {
    return std::unexpected(names.error());
  }
  Resolver resolver(root);
  auto fd = resolver.resolve(*names);
  if (!fd) {
    return std::unexpected(fd.error());
  }
  // The descriptor is what gets used; the name is for display and must agree with it. A folder on the
  // way moved meanwhile (out of the shared folder, say) leaves the descriptor elsewhere than its names.
  const auto& walked = resolver.walked();
  if (!found_at(root.fd.get(), walked, fd->get())) {
    return std::unexpected(FolderError::path_outside_folder);
  }
  std::string path = root.path;
  for (const auto& name : walked) {
    path += path.ends_with('/') ? "" : "/";
    path += name;
  }
  return OpenedLocation{std::move(*fd), std::move(path)};
}

std::expected<OpenedLocation, FolderError> resolve_shared_typed(const OpenedLocation& root,
                                                                std::string_view text, mode_t type,
                                                                FolderError wrong_type, struct stat* info) {
  auto target = resolve_shared_path(root, text);
  if (!target) {
    return target;
  }
  struct stat found {};
  if (::fstat(target->fd.get(), &found) != 0) {
    return std::unexpected(folder_error_from_errno(errno));
  }
  if ((found.st_mode & S_IFMT) != type) {
    return std::unexpected(wrong_type);
  }
  if (info != nullptr) {
    *info = found;
  }
  return target;
}

std::string lossy_utf8(std::string_view bytes) {
  if (support::unicode::is_valid_utf8(bytes)) {
    return std::string(bytes);
  }
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    const auto start = offset;
    if (support::unicode::decode_next(bytes, offset)) {
      out.append(bytes.substr(start, offset - start));
    } else {
      out += "\xEF\xBF\xBD";
      offset = start + 1;
    }
  }
  return out;
}

std::string relative_names(std::string_view root, std::string_view location) {
  const auto root_names = components(root);
  const auto names = components(location);
  std::string out;
  for (std::size_t i = root_names.size(); i < names.size(); ++i) {
    if (!out.empty()) {
      out += '/';
    }
    out += names[i];
  }
  return out;
}

// "/" is never part of a multi-byte sequence, so replacing over the joined text is replacing per name.
std::string relative_display_path(std::string_view root, std::string_view location) {
  return lossy_utf8(relative_names(root, location));
}

}  // namespace velkor_tarvo::local_folders
