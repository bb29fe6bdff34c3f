#include "local_folders/safe_path.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>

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

std::expected<OpenedLocation, FolderError> resolve_shared_path(const OpenedLocation& root,
                                                               std::string_view text) {
  const auto names = split_relative_path(text);
  if (!names) {
    return std::unexpected(names.error());
  }
  std::string joined;
  for (const auto name : *names) {
    if (!joined.empty()) {
      joined += '/';
    }
    joined += name;
  }
  if (joined.empty()) {
    joined = ".";
  }
  UniqueFd fd(open_beneath(root.fd.get(), joined.c_str(), O_PATH,
                           RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV));
  if (!fd) {
    const int error = errno;
    // EXDEV: the walk would leave the folder (a link out, an absolute link, or a mount point inside).
    return std::unexpected(error == EXDEV ? FolderError::path_outside_folder
                                          : folder_error_from_errno(error));
  }
  auto canonical = descriptor_path(fd.get());
  if (!canonical) {
    return std::unexpected(folder_error_from_errno(canonical.error()));
  }
  // The descriptor is what gets used; the name is for display and must agree with it.
  const auto root_names = components(root.path);
  const auto names_found = components(*canonical);
  if (names_found.size() < root_names.size() ||
      !std::equal(root_names.begin(), root_names.end(), names_found.begin())) {
    return std::unexpected(FolderError::path_outside_folder);
  }
  return OpenedLocation{std::move(fd), std::move(*canonical)};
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

std::string relative_display_path(std::string_view root, std::string_view location) {
  const auto root_names = components(root);
  const auto names = components(location);
  std::string out;
  for (std::size_t i = root_names.size(); i < names.size(); ++i) {
    if (!out.empty()) {
      out += '/';
    }
    out += lossy_utf8(names[i]);
  }
  return out;
}

}  // namespace velkor_tarvo::local_folders
