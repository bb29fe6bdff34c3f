#pragma once

// What a stretch of work on one thread allocates through operator new, counted where it is allocated:
// by the work's own code and by every library it calls alike. While a meter is open on a thread, each
// allocation adds the size the allocator gave and each release takes it back, so the meter knows what
// the work holds now and at most; an allocation that would take it past its bound is refused with
// AllocationLimitExceeded, a std::bad_alloc, before the memory is handed out.
//
// The program's operator new reports here (support/src/counted_new.cpp, or a test program's own
// replacement); malloc called directly, as C libraries do, is not seen.

#include <cstddef>
#include <cstdint>
#include <new>

namespace support {

struct AllocationLimitExceeded : std::bad_alloc {
  const char* what() const noexcept override { return "allocation past the meter's bound"; }
};

class AllocationMeter {
 public:
  // Opens a meter on this thread; a meter already open there stands aside until this one closes, and
  // then takes over what this one still holds.
  explicit AllocationMeter(std::uint64_t max_live_bytes);
  ~AllocationMeter();
  AllocationMeter(const AllocationMeter&) = delete;
  AllocationMeter& operator=(const AllocationMeter&) = delete;

  // Bytes allocated since the meter opened and not yet released (negative when the work released
  // more than it allocated), and the most it held at once.
  std::int64_t live() const { return live_; }
  std::int64_t peak() const { return peak_; }
  std::uint64_t bound() const { return max_; }
  // Whether it has held more than its bound at any time (possible only through allocations made
  // unrefused): what a library call held at its height counts, not only what it kept.
  bool over() const { return peak_ > static_cast<std::int64_t>(max_); }

  // Counts `n` more bytes as held that no allocation shows yet: memory the work keeps the right to (a
  // cache a library grows later, up to a bound set now). Past the bound it throws
  // AllocationLimitExceeded, as an allocation would be refused.
  void hold(std::uint64_t n);

  // The meter open on this thread, if any.
  static AllocationMeter* current();

  // The hooks an operator new calls: `admit` for memory just allocated (false: the meter refuses it,
  // and the caller frees it and throws AllocationLimitExceeded), `release` for memory about to be freed.
  static bool admit(void* memory) noexcept;
  static void release(void* memory) noexcept;

 private:
  std::uint64_t max_;
  std::int64_t live_ = 0;
  std::int64_t peak_ = 0;
  AllocationMeter* previous_;
};

// While one is alive, allocations on this thread are counted by its meter but never refused: for calls
// into code that cannot be unwound halfway (a library that is not exception-safe), whose caller checks
// the meter once the call has returned and cleaned up after itself.
class UnrefusedAllocations {
 public:
  UnrefusedAllocations();
  ~UnrefusedAllocations();
  UnrefusedAllocations(const UnrefusedAllocations&) = delete;
  UnrefusedAllocations& operator=(const UnrefusedAllocations&) = delete;
};

}  // namespace support
