#pragma once

// File operations with the safety properties the product relies on: replacing a file so that readers see
// the old or the new content and never a mix, opening without following a symbolic link, and reading with
// a size cap. Failures are std::error_code values (errno codes).

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

namespace support::files {

// Owns a file descriptor and closes it once.
class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset(other.release());
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  explicit operator bool() const noexcept { return valid(); }
  int release() noexcept {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) noexcept;
  // Closes now and reports what close(2) said (a late write error shows up here).
  std::error_code close() noexcept;

 private:
  int fd_ = -1;
};

// A new file written and flushed to disk beside its target, not yet in place. Dropping it before its
// commit removes it, so no temporary file outlives a failure.
class StagedFile {
 public:
  StagedFile(std::filesystem::path temp, std::filesystem::path target) noexcept
      : temp_(std::move(temp)), target_(std::move(target)) {}
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  const std::filesystem::path& temp_path() const noexcept { return temp_; }
  // Renames the file over the target (removed again when that fails) and then flushes the folder. A
  // failed folder flush comes back in `folder_flush`: the new content is in place by then.
  std::expected<void, std::error_code> commit(std::error_code& folder_flush);

 private:
  std::filesystem::path temp_;
  std::filesystem::path target_;
};

// Creates `temp_name` in the target's folder exclusively (never through a link, `mode` less the umask),
// writes `bytes` and flushes them. Nothing remains on failure.
std::expected<StagedFile, std::error_code> stage_file(const std::filesystem::path& target,
                                                      std::string_view temp_name,
                                                      std::span<const std::uint8_t> bytes, mode_t mode);

// Writes `bytes` to a new file beside `target` (created exclusively under a random name, with `mode`
// less the umask), flushes it to disk, renames it over `target` and flushes the folder. On failure no
// temporary file remains and the target is untouched, except when only the final folder flush fails:
// the new content is then in place but its rename may not have reached the disk.
std::expected<void, std::error_code> atomic_replace(const std::filesystem::path& target,
                                                    std::span<const std::uint8_t> bytes, mode_t mode = 0600);
std::expected<void, std::error_code> atomic_replace(const std::filesystem::path& target,
                                                    std::string_view bytes, mode_t mode = 0600);

// open(2) with O_NOFOLLOW | O_CLOEXEC added to `flags`: a symbolic link as the last component fails with
// ELOOP. Links in the folders above are followed. `mode` applies when `flags` has O_CREAT.
std::expected<UniqueFd, std::error_code> open_no_follow(const std::filesystem::path& path, int flags,
                                                        mode_t mode = 0600);

// Reads a whole file of at most `max_bytes` (following links; open with open_no_follow and use the
// descriptor form where that matters). A larger file fails with EFBIG (std::errc::file_too_large) without
// being read; so does a file that grows past the cap while it is read.
std::expected<std::vector<std::uint8_t>, std::error_code> read_file(const std::filesystem::path& path,
                                                                    std::size_t max_bytes);
// The same from an open descriptor, reading from its current position to the end.
std::expected<std::vector<std::uint8_t>, std::error_code> read_file(const UniqueFd& file,
                                                                    std::size_t max_bytes);

}  // namespace support::files
