#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "entry_kind.hpp"
#include "local_folders/folder_operations.hpp"
#include "support/base64.hpp"
#include "support/unicode.hpp"

namespace velkor_tarvo::local_folders {
namespace {

using support::files::UniqueFd;
using support::json::Value;

constexpr std::size_t kReadChunk = 65'536;

// A directory stream for enumeration, opened from a resolved location.
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

void SearchSoFar::add(const Value& match) {
  std::lock_guard lock(guard_);
  matches_.push_back(match);
}

Value SearchSoFar::matches() const {
  std::lock_guard lock(guard_);
  return matches_;
}

FolderResult run_folder_request(std::string_view stored_root, std::string_view action,
                                const Arguments& arguments, const std::atomic<bool>& stop,
                                SearchSoFar* so_far) {
  auto root = check_shared_root(stored_root);
  if (!root) {
    return std::unexpected(root.error());
  }
  if (action == "list") {
    return list_shared_dir(*root, arguments.path);
  }
  if (action == "read") {
    return read_shared_file(*root, arguments.path, arguments.offset.value_or(0),
                            arguments.length.value_or(kDefaultReadBytes), stop);
  }
  if (action == "search") {
    return search_shared_folder(*root, arguments.path, arguments.pattern.value_or(""),
                                arguments.limit.value_or(kDefaultSearchLimit), stop, {}, nullptr, so_far);
  }
  return std::unexpected(FolderError::invalid_path);
}

FolderResult list_shared_dir(const OpenedLocation& root, std::string_view path) {
  auto target = resolve_shared_typed(root, path, S_IFDIR, FolderError::not_a_directory);
  if (!target) {
    return std::unexpected(target.error());
  }
  const int fd = ::openat(target->fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected(folder_error_from_errno(errno));
  }
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  if (!dir) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(folder_error_from_errno(error));
  }
  struct Listed {
    std::string name;
    Value entry;
  };
  std::vector<Listed> listed;
  bool truncated = false;
  // Entries left out count as much as those listed: a folder whose server names entries without end,
  // each gone when looked at, ends the list as a long one does.
  std::size_t examined = 0;
  while (const auto* item = ::readdir(dir.get())) {
    const std::string_view raw(item->d_name);
    if (raw == "." || raw == "..") {
      continue;
    }
    if (examined == kMaxListEntries) {
      truncated = true;
      break;
    }
    ++examined;
    const auto meta = entry_metadata(::dirfd(dir.get()), item->d_name, true);
    if (!meta) {
      continue;
    }
    auto name = lossy_utf8(raw);
    Value entry = entry_value(*meta);
    entry["name"] = name;
    entry["modified"] = meta->modified ? Value(*meta->modified) : Value(nullptr);
    listed.push_back({std::move(name), std::move(entry)});
  }
  std::ranges::stable_sort(listed, {}, &Listed::name);
  Value entries = Value::array();
  for (auto& item : listed) {
    entries.push_back(std::move(item.entry));
  }
  Value result = Value::object();
  result["path"] = relative_display_path(root.path, target->path);
  result["entries"] = std::move(entries);
  result["truncated"] = truncated;
  return result;
}

FolderResult read_shared_file(const OpenedLocation& root, std::string_view path, std::uint64_t offset,
                              std::uint64_t length, const std::atomic<bool>& stop) {
  // The type is checked on the unopened location, so a FIFO or device is never opened for reading.
  struct stat info {};
  auto target = resolve_shared_typed(root, path, S_IFREG, FolderError::not_a_file, &info);
  if (!target) {
    return std::unexpected(target.error());
  }
  const auto reopen = "/proc/self/fd/" + std::to_string(target->fd.get());
  UniqueFd file(::open(reopen.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file) {
    return std::unexpected(folder_error_from_errno(errno));
  }
  struct stat opened {};
  if (::fstat(file.get(), &opened) != 0) {
    return std::unexpected(folder_error_from_errno(errno));
  }
  if (!S_ISREG(opened.st_mode) || opened.st_ino != info.st_ino || opened.st_dev != info.st_dev) {
    return std::unexpected(FolderError::not_a_file);
  }
  const auto size = static_cast<std::uint64_t>(opened.st_size);
  const auto start = std::min(offset, size);
  const auto want =
      std::min(offset <= size ? size - offset : 0, std::clamp<std::uint64_t>(length, 1, kMaxReadBytes));

  std::string gathered;
  gathered.reserve(want);
  std::vector<char> chunk(kReadChunk, '\0');
  while (gathered.size() < want) {
    if (stop.load(std::memory_order_relaxed)) {
      return std::unexpected(FolderError::cancelled);
    }
    const auto step = std::min<std::uint64_t>(kReadChunk, want - gathered.size());
    const auto got = ::pread(file.get(), chunk.data(), step, static_cast<off_t>(start + gathered.size()));
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(folder_error_from_errno(errno));
    }
    if (got == 0) {
      break;  // the file got shorter
    }
    gathered.append(chunk.data(), static_cast<std::size_t>(got));
  }
  const bool at_end = start + gathered.size() >= size;
  auto slice = choose_text_encoding(gathered, at_end);

  Value result = Value::object();
  result["path"] = relative_display_path(root.path, target->path);
  result["offset"] = offset;
  result["length"] = slice.length;
  result["size"] = size;
  result["eof"] = start + slice.length >= size;
  result["encoding"] = slice.encoding;
  result["data"] = std::move(slice.data);
  return result;
}

TextSlice choose_text_encoding(std::string_view bytes, bool at_end) {
  const auto base64 = [&] {
    return TextSlice{"base64", support::base64::encode_standard(bytes), bytes.size()};
  };
  if (bytes.find('\0') != std::string_view::npos) {
    return base64();
  }
  const auto valid = support::unicode::validate_utf8(bytes);
  if (valid) {
    return TextSlice{"utf-8", std::string(bytes), bytes.size()};
  }
  // A character cut at the end of a slice in the middle of the file: the next read finds it whole.
  const auto& fault = valid.error();
  if (fault.kind == support::unicode::Utf8ErrorKind::truncated && !at_end && fault.offset > 0 &&
      bytes.size() - fault.offset < 4) {
    return TextSlice{"utf-8", std::string(bytes.substr(0, fault.offset)), fault.offset};
  }
  return base64();
}

}  // namespace velkor_tarvo::local_folders
