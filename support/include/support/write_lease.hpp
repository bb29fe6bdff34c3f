#pragma once

// The right to publish files in a folder that one process at a time owns. Writers take a hold across the
// step that makes their write visible (the rename over the target); the owner closes the lease when it
// hands the folder on, and from then on no write is published, however late it comes back.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "support/files.hpp"

namespace support::files {

class WriteLease {
 public:
  // Keeps the lease from closing while it lives.
  class Hold {
   public:
    explicit Hold(WriteLease& lease) noexcept : lease_(&lease) {}
    Hold(Hold&& other) noexcept : lease_(std::exchange(other.lease_, nullptr)) {}
    Hold& operator=(Hold&&) = delete;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold();
    WriteLease& lease() const noexcept { return *lease_; }

   private:
    WriteLease* lease_;
  };

  // A hold, or none once the lease is closed.
  std::optional<Hold> hold();
  // Closes the lease for good and waits at most `bound` for the holds under way to end (a write stalled
  // on the disk must not keep the hand-over waiting); true when none is left.
  bool close(std::chrono::milliseconds bound);
  bool closed() const;
  // A close gave up waiting for the holds: nothing is published from now on, even under a hold.
  bool abandoned() const;

 private:
  void let_go();

  mutable std::mutex mutex_;
  std::condition_variable holds_ended_;
  std::size_t holds_ = 0;
  bool closed_ = false;
  bool abandoned_ = false;
};

// Renames `staged` over its target while holding `lease`: once the lease is closed nothing is renamed,
// the staged file is dropped with `staged` and this fails with std::errc::operation_canceled.
std::expected<void, std::error_code> commit_under(WriteLease& lease, StagedFile& staged,
                                                  std::error_code& folder_flush);

// Renames `staged` over its target under a hold taken earlier, when the write was decided (so that a
// close waits for it, queued or under way): refused with std::errc::operation_canceled once a close
// gave up waiting.
std::expected<void, std::error_code> commit_held(const WriteLease::Hold& held, StagedFile& staged,
                                                 std::error_code& folder_flush);

// atomic_replace whose rename happens only under `lease` (see commit_under).
std::expected<void, std::error_code> atomic_replace(WriteLease& lease, const std::filesystem::path& target,
                                                    std::string_view bytes, mode_t mode = 0600);

}  // namespace support::files
