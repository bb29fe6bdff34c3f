#include "ovro_driver_core/recording_files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

namespace ovro_driver_core {
namespace {

std::error_code last_error() {
  return {errno, std::generic_category()};
}

std::expected<void, std::error_code> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(last_error());
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<void, std::error_code> write_exclusive(int dir_fd, const std::string& name,
                                                     std::span<const std::uint8_t> bytes) {
  support::files::UniqueFd file(
      ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) {
    return std::unexpected(last_error());
  }
  if (auto written = write_all(file.get(), bytes); !written) {
    return written;
  }
  if (auto closed = file.close()) {
    return std::unexpected(closed);
  }
  return {};
}

// Another recording's refused start removes the empty folders it made, and a recording that started in
// one of them meanwhile finds its folder gone before it has written a file there. Its writes make the
// folder again; each refused start removes a folder once, so a few attempts outlast them.
constexpr int kFolderAttempts = 3;

// Each holder that lets go between our opening and our locking costs one attempt.
constexpr int kClaimAttempts = 3;

std::string temporary_name(std::string_view name) {
  const std::filesystem::path target(name);
  return target.stem().string() + ".tmp";
}

}  // namespace

std::uint64_t unix_time_millis(const support::runtime::Clock& clock) {
  const auto since_epoch = clock.now_wall().time_since_epoch();
  if (since_epoch.count() < 0) {
    return 0;
  }
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

std::expected<void, std::error_code> create_private_dirs(const std::filesystem::path& dir,
                                                         std::vector<std::filesystem::path>* made) {
  std::vector<std::filesystem::path> mine;
  const auto fail = [&mine](std::error_code error) {
    remove_made_dirs(mine);
    return std::unexpected(error);
  };
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) == 0) {
      mine.push_back(partial);
      continue;
    }
    if (errno != EEXIST) {
      return fail(last_error());
    }
  }
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0) {
    return fail(last_error());
  }
  if (!S_ISDIR(info.st_mode)) {
    return fail(std::make_error_code(std::errc::not_a_directory));
  }
  if (made != nullptr) {
    made->insert(made->end(), mine.begin(), mine.end());
  }
  return {};
}

void remove_made_dirs(const std::vector<std::filesystem::path>& made) {
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    (void)::rmdir(it->c_str());
  }
}

std::expected<RecordingDir, std::error_code> RecordingDir::create_new(const std::filesystem::path& dir) {
  for (int attempt = 1;; ++attempt) {
    std::vector<std::filesystem::path> made;
    if (dir.has_parent_path()) {
      if (auto parents = create_private_dirs(dir.parent_path(), &made); !parents) {
        return std::unexpected(parents.error());
      }
    }
    if (::mkdir(dir.c_str(), 0700) == 0) {
      break;
    }
    const std::error_code error = last_error();
    remove_made_dirs(made);
    if (error != std::errc::no_such_file_or_directory || attempt == kFolderAttempts) {
      return std::unexpected(error);
    }
  }
  // The folder just made must still be ours: a link swapped in meanwhile is refused.
  support::files::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    return std::unexpected(last_error());
  }
  return RecordingDir(std::move(fd));
}

std::expected<RecordingDir, std::error_code> RecordingDir::open_existing(const std::filesystem::path& dir) {
  support::files::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    return std::unexpected(last_error());
  }
  return RecordingDir(std::move(fd));
}

std::expected<void, std::error_code> RecordingDir::write_new_file(std::string_view name,
                                                                  std::span<const std::uint8_t> bytes) const {
  return write_exclusive(fd_.get(), std::string(name), bytes);
}

std::expected<void, std::error_code> RecordingDir::write_new_file(std::string_view name,
                                                                  std::string_view bytes) const {
  return write_new_file(
      name, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::expected<void, std::error_code> RecordingDir::write_json_atomically(
    std::string_view name, const support::json::Value& value) const {
  const std::string text = support::json::write_pretty(value);
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  const std::string temporary = temporary_name(name);
  auto written = write_exclusive(fd_.get(), temporary, bytes);
  if (!written && written.error() == std::errc::file_exists) {
    // Left by an earlier failed rename; unlinking removes a planted link itself, never its target.
    if (::unlinkat(fd_.get(), temporary.c_str(), 0) != 0) {
      return std::unexpected(last_error());
    }
    written = write_exclusive(fd_.get(), temporary, bytes);
  }
  if (!written) {
    return written;
  }
  if (::renameat(fd_.get(), temporary.c_str(), fd_.get(), std::string(name).c_str()) != 0) {
    return std::unexpected(last_error());
  }
  return {};
}

std::expected<RecordingFolderClaim, std::error_code> RecordingFolderClaim::take(
    const std::filesystem::path& dir) {
  support::files::UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) {
    return std::unexpected(last_error());
  }
  const char* name = kRecordingClaimFile.data();  // a literal's view: NUL-terminated
  // A holder letting go removes the file after we opened it: the lock we then get is on a file nobody
  // else will open, so we look again.
  for (int attempt = 1; attempt <= kClaimAttempts; ++attempt) {
    support::files::UniqueFd lock(
        ::openat(folder.get(), name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock) {
      return std::unexpected(last_error());
    }
    int locked = 0;
    do {
      locked = ::flock(lock.get(), LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      if (errno == EWOULDBLOCK) {
        return std::unexpected(std::make_error_code(std::errc::device_or_resource_busy));
      }
      return std::unexpected(last_error());
    }
    struct stat held {};
    struct stat named {};
    if (::fstat(lock.get(), &held) != 0) {
      return std::unexpected(last_error());
    }
    if (::fstatat(folder.get(), name, &named, AT_SYMLINK_NOFOLLOW) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      return RecordingFolderClaim(std::move(folder), std::move(lock));
    }
  }
  return std::unexpected(std::make_error_code(std::errc::device_or_resource_busy));
}

RecordingFolderClaim& RecordingFolderClaim::operator=(RecordingFolderClaim&& other) noexcept {
  if (this != &other) {
    release();
    dir_ = std::move(other.dir_);
    lock_ = std::move(other.lock_);
  }
  return *this;
}

void RecordingFolderClaim::release() noexcept {
  if (!lock_) {
    return;
  }
  // Removed while still locked, so that nobody takes the lock on a file that is about to go.
  (void)::unlinkat(dir_.get(), kRecordingClaimFile.data(), 0);
  lock_.reset();
  dir_.reset();
}

std::expected<void, std::error_code> write_json_atomically(const std::filesystem::path& path,
                                                           const support::json::Value& value) {
  const auto parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  for (int attempt = 1;; ++attempt) {
    std::expected<void, std::error_code> written = create_private_dirs(parent);
    if (written) {
      auto dir = RecordingDir::open_existing(parent);
      written =
          dir ? dir->write_json_atomically(path.filename().string(), value) : std::unexpected(dir.error());
    }
    if (written || written.error() != std::errc::no_such_file_or_directory || attempt == kFolderAttempts) {
      return written;
    }
  }
}

}  // namespace ovro_driver_core
