#pragma once

// Waits measured by an injected clock. The awaited thing is looked at in short real-time slices, so a
// test that moves its clock is noticed at once and a real clock costs a few wake-ups a second.

#include <algorithm>
#include <chrono>
#include <optional>
#include <stop_token>

#include "support/runtime.hpp"

namespace ovro_driver_sdk::detail {

enum class Waited { ready, deadline, stopped };

inline constexpr std::chrono::milliseconds kWaitSlice{20};

// `ready(slice)` waits at most `slice` in real time and answers whether the awaited thing happened.
// At the deadline it is asked once more before the deadline wins.
template <class Ready>
Waited wait_on_clock(support::runtime::Clock& clock,
                     std::optional<std::chrono::steady_clock::time_point> deadline,
                     const std::stop_token& stop, Ready&& ready) {
  for (;;) {
    std::chrono::milliseconds slice = kWaitSlice;
    if (deadline) {
      const auto now = clock.now_monotonic();
      if (now >= *deadline) {
        return ready(std::chrono::milliseconds(0)) ? Waited::ready : Waited::deadline;
      }
      slice = std::min(slice, std::chrono::ceil<std::chrono::milliseconds>(*deadline - now));
    }
    if (ready(slice)) {
      return Waited::ready;
    }
    if (stop.stop_requested()) {
      return Waited::stopped;
    }
  }
}

inline std::optional<std::chrono::steady_clock::time_point> deadline_after(
    support::runtime::Clock& clock, std::chrono::milliseconds timeout) {
  const auto now = clock.now_monotonic();
  // A time-out past what the clock can represent never expires.
  if (timeout > std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::time_point::max() - now)) {
    return std::nullopt;
  }
  return now + timeout;
}

// Awaits a task, giving up (and leaving it to finish on its own) when `stop` is requested.
template <class R>
std::expected<R, support::runtime::TaskError> await_task(support::runtime::Task<R>& task,
                                                         const std::stop_token& stop) {
  while (!task.wait_for(kWaitSlice)) {
    if (stop.stop_requested()) {
      return std::unexpected(
          support::runtime::TaskError{support::runtime::TaskErrorKind::cancelled, "task was cancelled"});
    }
  }
  return task.get();
}

}  // namespace ovro_driver_sdk::detail
