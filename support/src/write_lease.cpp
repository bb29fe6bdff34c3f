#include "support/write_lease.hpp"

namespace support::files {

WriteLease::Hold::~Hold() {
  if (lease_ != nullptr) {
    lease_->let_go();
  }
}

std::optional<WriteLease::Hold> WriteLease::hold() {
  std::lock_guard lock(mutex_);
  if (closed_) {
    return std::nullopt;
  }
  ++holds_;
  return std::optional<Hold>(std::in_place, *this);
}

void WriteLease::let_go() {
  std::lock_guard lock(mutex_);
  if (--holds_ == 0) {
    holds_ended_.notify_all();
  }
}

bool WriteLease::close(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  closed_ = true;
  if (holds_ended_.wait_for(lock, bound, [this] { return holds_ == 0; })) {
    return true;
  }
  abandoned_ = true;
  return false;
}

bool WriteLease::abandoned() const {
  std::lock_guard lock(mutex_);
  return abandoned_;
}

std::expected<void, std::error_code> commit_held(const WriteLease::Hold& held, StagedFile& staged,
                                                 std::error_code& folder_flush) {
  if (held.lease().abandoned()) {
    return std::unexpected(std::make_error_code(std::errc::operation_canceled));
  }
  return staged.commit(folder_flush);
}

bool WriteLease::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::expected<void, std::error_code> commit_under(WriteLease& lease, StagedFile& staged,
                                                  std::error_code& folder_flush) {
  auto held = lease.hold();
  if (!held) {
    return std::unexpected(std::make_error_code(std::errc::operation_canceled));
  }
  return staged.commit(folder_flush);
}

}  // namespace support::files
