#include "rego/rego_meter.hpp"

#include <algorithm>
#include <ctime>
#include <limits>

#include "rego/rego_value.hpp"

namespace ovro_driver_core::rego {
namespace {

// The time is looked at once per this many steps: often enough that no stretch between two looks
// outlasts a few literals. A look at the thread's own time reads the coarse monotonic clock only
// (a few nanoseconds, next to the hundred or so of a step); see Meter::check_clock.
constexpr std::uint64_t kStepsPerClockRead = 8;

// A size computed from adversarial lengths may be near the top of the range: sums must not wrap.
constexpr std::uint64_t kMostAtOnce = std::numeric_limits<std::uint64_t>::max() / 4;

// The time this thread has run, on the steady clock's scale: a busy machine that gives the evaluation
// less of a processor stretches its wall time but not this, so the bound ends the same work there too.
std::chrono::steady_clock::time_point thread_running_time() {
  timespec now{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) {
    return std::chrono::steady_clock::now();
  }
  return std::chrono::steady_clock::time_point(std::chrono::seconds(now.tv_sec) +
                                               std::chrono::nanoseconds(now.tv_nsec));
}

// The wall clock as the kernel last ticked it: read without a system call, behind the true time by
// at most coarse_resolution().
std::chrono::steady_clock::time_point coarse_now() {
  timespec now{};
  if (clock_gettime(CLOCK_MONOTONIC_COARSE, &now) != 0) {
    return std::chrono::steady_clock::now();
  }
  return std::chrono::steady_clock::time_point(std::chrono::seconds(now.tv_sec) +
                                               std::chrono::nanoseconds(now.tv_nsec));
}

std::chrono::nanoseconds coarse_resolution() {
  static const std::chrono::nanoseconds resolution = [] {
    timespec r{};
    if (clock_getres(CLOCK_MONOTONIC_COARSE, &r) != 0) {
      return std::chrono::nanoseconds(0);
    }
    return std::chrono::seconds(r.tv_sec) + std::chrono::nanoseconds(r.tv_nsec);
  }();
  return resolution;
}

// The thread's running time as last read, and the coarse clock's tick it was read in.
struct RunningTimeReading {
  std::chrono::steady_clock::time_point tick{};
  std::chrono::steady_clock::time_point ran{};
};
constinit thread_local RunningTimeReading last_reading{};

// The thread's running time at `wall` (the coarse clock now), read at most once a tick: a decision is
// a few microseconds and the read a system call of about as much, so a driver deciding call after call
// would spend half its time reading the clock. A reading taken earlier in the same tick stands in: it
// is behind by what the thread ran since, less than a tick, so a deadline set from it comes early by
// that much, never late.
std::chrono::steady_clock::time_point running_time_in_tick(std::chrono::steady_clock::time_point wall) {
  if (last_reading.tick != wall || last_reading.tick == std::chrono::steady_clock::time_point{}) {
    last_reading = {wall, thread_running_time()};
  }
  return last_reading.ran;
}

[[noreturn]] void out_of_steps() {
  throw EvalError{kOutOfSteps};
}

}  // namespace

constinit thread_local Meter* Meter::current_ = nullptr;

Meter::Meter(const MeterBounds& bounds) : bounds_(bounds), previous_(current_) {
  if (bounds_.clock == nullptr) {
    const auto wall = coarse_now();
    deadline_ = running_time_in_tick(wall) + bounds_.max_time;
    next_running_time_read_ = wall + bounds_.max_time - coarse_resolution();
  } else {
    deadline_ = bounds_.clock() + bounds_.max_time;
  }
  current_ = this;
}

Meter::~Meter() {
  current_ = previous_;
}

void Meter::steps_past_a_mark(std::uint64_t units) {
  steps_ += std::min(units, kMostAtOnce);
  if (steps_ > bounds_.max_steps) {
    out_of_steps();
  }
  if (steps_ >= next_clock_check_) {
    next_clock_check_ = steps_ + kStepsPerClockRead;
    check_clock();
  }
  next_mark_ = std::min(next_clock_check_, bounds_.max_steps + (bounds_.max_steps < kMostAtOnce ? 1 : 0));
}

void Meter::bytes(std::uint64_t n) {
  // Charged in pieces of any size: the steps are those of all the bytes so far, less those charged.
  const std::uint64_t charged = bytes_ / kMadeBytesPerStep;
  bytes_ += std::min(n, kMostAtOnce);
  if (bytes_ > bounds_.max_bytes) {
    throw EvalError{kOutOfMemory};
  }
  steps(bytes_ / kMadeBytesPerStep - charged);
}

// Time past the deadline is refused as spent steps are: the same error, so the caller cannot tell, and
// need not, which of the two ended the evaluation.
// The thread's running time is a system call to read (microseconds on a virtual machine, more than a
// step's work), but it never runs faster than the wall clock: it cannot reach the deadline before the
// wall clock has moved on by what was left at the last read. So the coarse clock is looked at, and the
// running time read only once that much has passed (the coarse clock's lag taken off).
void Meter::check_clock() {
  if (bounds_.clock != nullptr) {
    if (bounds_.clock() > deadline_) {
      out_of_steps();
    }
    return;
  }
  const auto wall = coarse_now();
  if (wall < next_running_time_read_) {
    return;
  }
  const auto ran = thread_running_time();
  last_reading = {wall, ran};
  if (ran > deadline_) {
    out_of_steps();
  }
  next_running_time_read_ = wall + (deadline_ - ran) - coarse_resolution();
}

void count_made(std::uint64_t n) {
  if (Meter* m = Meter::current(); m != nullptr) {
    m->bytes(n);
  }
}

}  // namespace ovro_driver_core::rego
