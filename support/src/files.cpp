#include "support/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "support/crypto.hpp"
#include "support/write_lease.hpp"

namespace support::files {
namespace {

constexpr std::size_t kReadChunk = std::size_t{64} * 1024;
// Leaves room for the prefix and random suffix within the 255-byte name limit.
constexpr std::size_t kMaxNameInTemp = 200;

std::error_code last_error() {
  return {errno, std::system_category()};
}

std::expected<void, std::error_code> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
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

std::expected<std::string, std::error_code> temp_name(const std::string& name) {
  auto random = crypto::random_bytes(8);
  if (!random) {
    return std::unexpected(std::make_error_code(std::errc::io_error));
  }
  return "." + name.substr(0, kMaxNameInTemp) + ".tmp-" + crypto::to_hex(*random);
}

}  // namespace

void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0 && fd_ != fd) {
    // The descriptor is gone after close(2) even when it reports EINTR, so no retry.
    ::close(fd_);
  }
  fd_ = fd;
}

std::error_code UniqueFd::close() noexcept {
  if (fd_ < 0) {
    return {};
  }
  int result = ::close(release());
  return result == 0 ? std::error_code{} : last_error();
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : temp_(std::exchange(other.temp_, {})), target_(std::move(other.target_)) {}

StagedFile::~StagedFile() {
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
  }
}

std::expected<void, std::error_code> StagedFile::commit(std::error_code& folder_flush) {
  if (temp_.empty()) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    return std::unexpected(last_error());
  }
  temp_.clear();
  std::filesystem::path folder = target_.parent_path();
  UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  folder_flush = (!dir || ::fsync(dir.get()) != 0) ? last_error() : std::error_code{};
  return {};
}

std::expected<StagedFile, std::error_code> stage_file(const std::filesystem::path& target,
                                                      std::string_view temp_name,
                                                      std::span<const std::uint8_t> bytes, mode_t mode) {
  const std::string name = target.filename().string();
  if (name.empty() || name == "." || name == ".." || temp_name.empty() ||
      temp_name.find('/') != std::string_view::npos) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  const std::filesystem::path temp = target.parent_path() / temp_name;
  // O_EXCL with O_CREAT never opens an existing name, a link included.
  UniqueFd file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!file) {
    return std::unexpected(last_error());
  }
  StagedFile staged(temp, target);
  if (auto written = write_all(file.get(), bytes); !written) {
    return std::unexpected(written.error());
  }
  if (::fsync(file.get()) != 0) {
    return std::unexpected(last_error());
  }
  if (std::error_code closed = file.close(); closed) {
    return std::unexpected(closed);
  }
  return staged;
}

namespace {

// Stages the new file and renames it over `target`, under `lease` when there is one.
std::expected<void, std::error_code> replace(WriteLease* lease, const std::filesystem::path& target,
                                             std::span<const std::uint8_t> bytes, mode_t mode) {
  const std::string name = target.filename().string();
  if (name.empty() || name == "." || name == "..") {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  if (lease != nullptr && lease->closed()) {
    return std::unexpected(std::make_error_code(std::errc::operation_canceled));
  }
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto candidate = temp_name(name);
    if (!candidate) {
      return std::unexpected(candidate.error());
    }
    auto staged = stage_file(target, *candidate, bytes, mode);
    if (!staged && staged.error() == std::errc::file_exists) {
      continue;
    }
    if (!staged) {
      return std::unexpected(staged.error());
    }
    std::error_code folder_flush;
    auto committed =
        lease != nullptr ? commit_under(*lease, *staged, folder_flush) : staged->commit(folder_flush);
    if (!committed) {
      return committed;
    }
    if (folder_flush) {
      return std::unexpected(folder_flush);
    }
    return {};
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

}  // namespace

std::expected<void, std::error_code> atomic_replace(const std::filesystem::path& target,
                                                    std::span<const std::uint8_t> bytes, mode_t mode) {
  return replace(nullptr, target, bytes, mode);
}

std::expected<void, std::error_code> atomic_replace(WriteLease& lease, const std::filesystem::path& target,
                                                    std::string_view bytes, mode_t mode) {
  return replace(&lease, target, crypto::as_bytes(bytes), mode);
}

std::expected<void, std::error_code> atomic_replace(const std::filesystem::path& target,
                                                    std::string_view bytes, mode_t mode) {
  return atomic_replace(target, crypto::as_bytes(bytes), mode);
}

std::expected<UniqueFd, std::error_code> open_no_follow(const std::filesystem::path& path, int flags,
                                                        mode_t mode) {
  int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    return std::unexpected(last_error());
  }
  return UniqueFd(fd);
}

std::expected<std::vector<std::uint8_t>, std::error_code> read_file(const UniqueFd& file,
                                                                    std::size_t max_bytes) {
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) {
    return std::unexpected(last_error());
  }
  if (S_ISDIR(info.st_mode)) {
    return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  }
  std::vector<std::uint8_t> out;
  if (S_ISREG(info.st_mode)) {
    if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) {
      return std::unexpected(std::make_error_code(std::errc::file_too_large));
    }
    out.reserve(static_cast<std::size_t>(info.st_size));
  }
  while (true) {
    // One byte past the cap is enough to tell that the file outgrew it.
    const std::size_t room = max_bytes - out.size();
    const std::size_t want = room >= kReadChunk ? kReadChunk : room + 1;
    const std::size_t before = out.size();
    out.resize(before + want);
    ssize_t got = ::read(file.get(), out.data() + before, want);
    if (got < 0) {
      out.resize(before);
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(last_error());
    }
    out.resize(before + static_cast<std::size_t>(got));
    if (out.size() > max_bytes) {
      return std::unexpected(std::make_error_code(std::errc::file_too_large));
    }
    if (got == 0) {
      return out;
    }
  }
}

std::expected<std::vector<std::uint8_t>, std::error_code> read_file(const std::filesystem::path& path,
                                                                    std::size_t max_bytes) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) {
    return std::unexpected(last_error());
  }
  return read_file(file, max_bytes);
}

}  // namespace support::files
