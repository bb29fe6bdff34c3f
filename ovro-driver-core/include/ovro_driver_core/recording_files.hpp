#pragma once

// How every trajectory-recording file reaches the disk. Recordings can hold typed text, passwords
// included, so folders are made 0700 and files 0600; turn files are written by name inside a folder held
// open, created exclusively and never through a symbolic link, so a shared output folder cannot redirect
// them.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include "support/files.hpp"
#include "support/json.hpp"
#include "support/runtime.hpp"

namespace ovro_driver_core {

// Wall-clock milliseconds since the UNIX epoch; 0 when the clock reads before it.
std::uint64_t unix_time_millis(
    const support::runtime::Clock& clock = support::runtime::SystemClock::instance());

// Creates the folder and its missing parents, each new one 0700. An existing folder is fine. On failure
// the folders it made are removed again; on success they are added to `made` (outermost first) when
// given, so that a caller that refuses afterwards can remove them too.
std::expected<void, std::error_code> create_private_dirs(const std::filesystem::path& dir,
                                                         std::vector<std::filesystem::path>* made = nullptr);
// Removes the folders `made` lists, innermost first; one that is no longer empty stays.
void remove_made_dirs(const std::vector<std::filesystem::path>& made);

// An open recording folder.
class RecordingDir {
 public:
  // Makes a new 0700 folder (its missing parents too, again when they go meanwhile) and fails with
  // EEXIST when it already exists.
  static std::expected<RecordingDir, std::error_code> create_new(const std::filesystem::path& dir);
  // Opens an existing folder the host chose (a link to a folder is followed).
  static std::expected<RecordingDir, std::error_code> open_existing(const std::filesystem::path& dir);

  // A new 0600 file holding `bytes`; fails when the name exists.
  std::expected<void, std::error_code> write_new_file(std::string_view name,
                                                      std::span<const std::uint8_t> bytes) const;
  std::expected<void, std::error_code> write_new_file(std::string_view name, std::string_view bytes) const;
  // Writes `value` as indented JSON to the name with its extension replaced by "tmp", then renames it
  // over `name`. A temporary file left behind by an earlier failed rename is replaced.
  std::expected<void, std::error_code> write_json_atomically(std::string_view name,
                                                             const support::json::Value& value) const;

  int fd() const { return fd_.get(); }

 private:
  explicit RecordingDir(support::files::UniqueFd fd) : fd_(std::move(fd)) {}
  support::files::UniqueFd fd_;
};

// A recording's hold on its folder, from its start to its end. Two recordings in one folder would
// number their turns alike and write one session file over the other, so the folder is claimed with
// an exclusive lock on a file in it: a second recording, in this process or another, is refused the
// folder while the first holds it. The kernel drops the lock when its holder's process ends, so a
// recording that never finished blocks nobody. Letting go removes the file.
class RecordingFolderClaim {
 public:
  // Fails with `std::errc::device_or_resource_busy` while another recording holds the folder.
  static std::expected<RecordingFolderClaim, std::error_code> take(const std::filesystem::path& dir);

  RecordingFolderClaim(RecordingFolderClaim&&) noexcept = default;
  RecordingFolderClaim& operator=(RecordingFolderClaim&& other) noexcept;
  ~RecordingFolderClaim() { release(); }

  void release() noexcept;

 private:
  RecordingFolderClaim(support::files::UniqueFd dir, support::files::UniqueFd lock)
      : dir_(std::move(dir)), lock_(std::move(lock)) {}
  support::files::UniqueFd dir_;
  support::files::UniqueFd lock_;
};

inline constexpr std::string_view kRecordingClaimFile = ".recording.lock";

// The same for a file given by its path, making its folder and missing parents (0700) when they are
// gone: a recording's folder may be removed before its first file is in it.
std::expected<void, std::error_code> write_json_atomically(const std::filesystem::path& path,
                                                           const support::json::Value& value);

}  // namespace ovro_driver_core
