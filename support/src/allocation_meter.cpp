#include "support/allocation_meter.hpp"

#include <malloc.h>

#include <algorithm>

namespace support {
namespace {

// Constant-initialised, so reading them needs no set-up: operator new may run before anything else.
thread_local AllocationMeter* current_meter = nullptr;
thread_local int unrefused_depth = 0;

std::int64_t size_of(void* memory) noexcept {
  return static_cast<std::int64_t>(::malloc_usable_size(memory));
}

}  // namespace

AllocationMeter::AllocationMeter(std::uint64_t max_live_bytes)
    : max_(std::min<std::uint64_t>(max_live_bytes, INT64_MAX)), previous_(current_meter) {
  current_meter = this;
}

AllocationMeter::~AllocationMeter() {
  current_meter = previous_;
  if (previous_ != nullptr) {
    previous_->peak_ = std::max(previous_->peak_, previous_->live_ + peak_);
    previous_->live_ += live_;
  }
}

AllocationMeter* AllocationMeter::current() {
  return current_meter;
}

bool AllocationMeter::admit(void* memory) noexcept {
  AllocationMeter* m = current_meter;
  if (m == nullptr || memory == nullptr) {
    return true;
  }
  const std::int64_t n = size_of(memory);
  if (m->live_ + n > static_cast<std::int64_t>(m->max_) && unrefused_depth == 0) {
    return false;
  }
  m->live_ += n;
  m->peak_ = std::max(m->peak_, m->live_);
  return true;
}

void AllocationMeter::hold(std::uint64_t n) {
  const auto bytes = static_cast<std::int64_t>(std::min<std::uint64_t>(n, INT64_MAX / 2));
  if (live_ + bytes > static_cast<std::int64_t>(max_)) {
    throw AllocationLimitExceeded();
  }
  live_ += bytes;
  peak_ = std::max(peak_, live_);
}

void AllocationMeter::release(void* memory) noexcept {
  if (AllocationMeter* m = current_meter; m != nullptr && memory != nullptr) {
    m->live_ -= size_of(memory);
  }
}

UnrefusedAllocations::UnrefusedAllocations() {
  ++unrefused_depth;
}

UnrefusedAllocations::~UnrefusedAllocations() {
  --unrefused_depth;
}

}  // namespace support
