#pragma once

// What one evaluation spends, held in one place: the steps of work it does, the bytes it makes or
// copies, and the time it has run. Every charge goes through the meter of the running evaluation before
// the work is done, and the first bound passed ends the evaluation with an error. The step count decides
// first (the time bound, the thread's own running time, sits well above what the steps take), so an
// answer does not depend on the clock; the clock catches a shape whose work was charged below its cost.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "support/allocation_meter.hpp"

namespace ovro_driver_core::rego {

// Bytes of text one evaluation step stands for when a built-in reads or writes it (searched, cased,
// trimmed, split, joined, printed): its worst shapes (a cut set of 150,000 scalars, casing) take about
// 100 ns for 16 bytes, no more than the costliest step of any kind.
inline constexpr std::size_t kBytesPerStep = 16;
// Bytes one step stands for when they are only made, copied or compared (allocated, memcpy, memcmp):
// 256 of them cost about what trying one literal does.
inline constexpr std::size_t kMadeBytesPerStep = 256;

using MeterClock = std::chrono::steady_clock::time_point (*)();

struct MeterBounds {
  std::uint64_t max_steps = 0;
  std::uint64_t max_bytes = 0;
  std::chrono::milliseconds max_time{0};
  MeterClock clock = nullptr;  // the thread's processor time when null
};

// While one is alive it is this thread's meter: compare(), the number library and the built-ins charge
// it through count_work() and count_made(). It assumes one metered evaluation per thread at a time (a
// second meter on a thread stands in for the first until it ends). Every stretch of a policy's work
// opens one (MeteredWork below), so no work of a policy goes uncounted.
class Meter {
 public:
  explicit Meter(const MeterBounds& bounds);
  ~Meter();
  Meter(const Meter&) = delete;
  Meter& operator=(const Meter&) = delete;

  // `units` steps of work about to be done; past the step bound or the time bound, an error. Inline:
  // it is called for every step, and a call of its own cost as much as the step's work.
  void steps(std::uint64_t units) {
    if (units < next_mark_ - steps_) [[likely]] {
      steps_ += units;
      return;
    }
    steps_past_a_mark(units);
  }
  // `n` bytes about to be made or copied: counted against the memory bound, and as steps at
  // kMadeBytesPerStep bytes each.
  void bytes(std::uint64_t n);

  std::uint64_t steps_used() const { return steps_; }

  // True the first time this evaluation asks about `thing`: work whose result outlives the evaluation
  // (a conversion kept with a shared value) is charged to every evaluation that uses it, whether or
  // not an earlier one already did it, so that an answer does not depend on what ran before.
  bool first_use(const void* thing) { return used_.insert(thing).second; }

  // This thread's meter, or null.
  static Meter* current() { return current_; }

 private:
  void steps_past_a_mark(std::uint64_t units);
  void check_clock();

  static constinit thread_local Meter* current_;

  MeterBounds bounds_;
  std::chrono::steady_clock::time_point deadline_;
  // With the thread's own time: the coarse wall time before which it cannot have reached deadline_.
  std::chrono::steady_clock::time_point next_running_time_read_;
  std::uint64_t steps_ = 0;
  std::uint64_t bytes_ = 0;
  std::uint64_t next_clock_check_ = 0;
  // The first count at which steps() takes its slow path: the next clock check, or past the bound.
  std::uint64_t next_mark_ = 0;
  Meter* previous_;
  std::unordered_set<const void*> used_;
};

// One bound over a stretch of a policy's work, whatever it is (a load with its compiled patterns, an
// evaluation with the reading of its input, a YAML decision's searches): its steps and time counted by
// a Meter, what it allocates, its libraries included, by an AllocationMeter, both open on this thread
// for as long as it lives and both set from the same bounds.
class MeteredWork {
 public:
  explicit MeteredWork(const MeterBounds& bounds) : allocations_(bounds.max_bytes), meter_(bounds) {}
  Meter& meter() { return meter_; }
  const support::AllocationMeter& allocations() const { return allocations_; }

 private:
  support::AllocationMeter allocations_;
  Meter meter_;
};

// The texts a bound passed ends the work with.
inline constexpr const char* kOutOfSteps = "evaluation exceeded its step budget";
inline constexpr const char* kOutOfMemory = "evaluation exceeded its memory budget";
// The texts a bound passed refuses a load with, Rego or YAML.
inline constexpr const char* kLoadOutOfSteps = "the policy ran out of its step budget while loading";
inline constexpr const char* kLoadOutOfMemory = "the policy ran out of memory while loading";

// The text of a refused load the person is shown: `outer`, followed by the cause when a bound refused
// it, since such a policy is well formed and only its cost tells why it is refused.
inline std::string refused_load_text(std::string outer, std::string_view cause) {
  for (const char* bound : {kLoadOutOfSteps, kLoadOutOfMemory, kOutOfSteps, kOutOfMemory}) {
    if (cause == bound) {
      return outer + ": " + std::string(cause);
    }
  }
  return outer;
}

// Charges this thread's meter, if there is one, `units` steps of work done outside the evaluator.
inline void count_work(std::uint64_t units) {
  if (Meter* m = Meter::current(); m != nullptr) {
    m->steps(units);
  }
}
// Charges this thread's meter, if there is one, `n` bytes about to be made or copied.
void count_made(std::uint64_t n);

}  // namespace ovro_driver_core::rego
