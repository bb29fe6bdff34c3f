#pragma once

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

namespace velkor_test {

// Long enough for an idle machine's worst case; a wait through Deadline stretches it on a busy one.
// A test that passes waits only as long as it must.
inline constexpr std::chrono::milliseconds kPatience{30'000};

// How many times slower than on an idle machine work runs here now: the tasks that want a core per
// core this process may use (the higher of the one-minute load average and the tasks runnable at this
// moment, this one left out), and never below 1.
inline double machine_slowdown() {
  double load = 0;
  long runnable = 0;
  {
    std::ifstream loadavg("/proc/loadavg");
    double five = 0;
    double fifteen = 0;
    loadavg >> load >> five >> fifteen >> runnable;
  }
  cpu_set_t cores;
  const int count = ::sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 0;
  const double busy = std::max(load, static_cast<double>(runnable - 1));
  return std::max(1.0, busy / std::max(1, count));
}

// `patience` as this machine needs it now.
inline std::chrono::milliseconds scaled(std::chrono::milliseconds patience) {
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(
      static_cast<double>(patience.count()) * machine_slowdown()));
}

// How many times its own time a time-out of the program that a test is not about gets in that test
// (through the program's test seams): the machine's slowdown as the program starts, three times over
// for a load that rises while it runs.
inline double timeout_room() {
  return 3 * machine_slowdown();
}

// The end of a wait on a condition: `patience` is what the wait gets on an idle machine, stretched by
// the highest slowdown seen while it waits (sampled every quarter second), so that a busy machine
// only slows a test and a hang still ends it.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds patience)
      : start_(std::chrono::steady_clock::now()), patience_(patience) {
    sample();
  }

  bool passed() {
    const auto now = std::chrono::steady_clock::now();
    if (now >= sampled_ + kSampleEvery) {
      sample();
    }
    return now >= end_;
  }

  // Until when a blocking wait may go before it asks passed() again.
  std::chrono::steady_clock::time_point next_check() const {
    return std::min(end_, std::chrono::steady_clock::now() + kSampleEvery);
  }

 private:
  static constexpr std::chrono::milliseconds kSampleEvery{250};

  void sample() {
    sampled_ = std::chrono::steady_clock::now();
    slowdown_ = std::max(slowdown_, machine_slowdown());
    end_ = start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(patience_ * slowdown_);
  }

  std::chrono::steady_clock::time_point start_;
  std::chrono::milliseconds patience_;
  double slowdown_ = 1;
  std::chrono::steady_clock::time_point sampled_;
  std::chrono::steady_clock::time_point end_;
};

// Polls `done` until it holds or the Deadline of `patience` passes; whether it held at the end.
template <typename Done>
bool eventually(Done done, std::chrono::milliseconds patience = kPatience,
                std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
  Deadline deadline(patience);
  while (!deadline.passed()) {
    if (done()) {
      return true;
    }
    std::this_thread::sleep_for(step);
  }
  return done();
}

// Waits on `changed` (with `lock` held, as a condition variable's own wait takes it) until `done` holds
// or the Deadline of `patience` passes; whether it held.
template <typename Changed, typename Lock, typename Done>
bool wait_until(Changed& changed, Lock& lock, std::chrono::milliseconds patience, Done done) {
  Deadline deadline(patience);
  while (!changed.wait_until(lock, deadline.next_check(), done)) {
    if (deadline.passed()) {
      return false;
    }
  }
  return true;
}

// Waits until `future` is ready or the Deadline of `patience` passes; its status then, as the future's
// own wait_for gives it.
template <typename Future>
std::future_status wait_ready(const Future& future, std::chrono::milliseconds patience = kPatience) {
  Deadline deadline(patience);
  for (;;) {
    const auto status = future.wait_until(deadline.next_check());
    if (status != std::future_status::timeout || deadline.passed()) {
      return status;
    }
  }
}

}  // namespace velkor_test
