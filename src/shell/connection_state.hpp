#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace velkor_tarvo::connection {

enum class Confirmation { access, presentation };

struct GenerationChange {
  bool done = false;
  std::uint64_t generation = 0;
};

// The cancellation token of everything that belongs to the open company connection: a generation
// and three flags behind one mutex, with a condition variable every write wakes.
//
// The mutex carries a poison mark like support::sync::PoisonableMutex (an exception escaping a
// guarded effect sets it), but begin_connection must keep working on a poisoned record and
// wait_for_confirmations must wait on the raw lock, which that type does not offer.
class ConnectionState {
 public:
  // generation + 1, live, both confirmations cleared. Ignores the poison mark.
  std::uint64_t begin_connection();
  // generation + 1, not live; confirmations left as they are. Not done when poisoned.
  GenerationChange cancel_connection_generation();
  // Only for the current, live generation g: generation g + 1, not live.
  GenerationChange end_connection_if_current(std::uint64_t g);
  bool confirm_connection(std::uint64_t g, Confirmation which);
  // Until both confirmations are set for g (true), g stops being current and live, or the time-out
  // passes (false, and live is cleared while the generation stays).
  bool wait_for_confirmations(std::uint64_t g, std::chrono::nanoseconds timeout);
  bool connection_is_current(std::uint64_t g);
  bool connection_is_current_and_live(std::uint64_t g);

  // Guarded effects: run `effect` under the mutex only while g is current (and, for if_live, live).
  // Nothing when stale; otherwise the effect's result (true for a void effect).
  template <class F>
  auto if_current(std::uint64_t g, F&& effect) {
    return guarded(g, false, std::forward<F>(effect));
  }
  template <class F>
  auto if_live(std::uint64_t g, F&& effect) {
    return guarded(g, true, std::forward<F>(effect));
  }

  bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }
  void poison_for_test() { poisoned_.store(true, std::memory_order_release); }

  struct Snapshot {
    std::uint64_t generation = 0;
    bool live = false;
    bool access_confirmed = false;
    bool presentation_confirmed = false;
  };
  // For tests and diagnostics; reads the fields even when poisoned.
  Snapshot snapshot();

 private:
  template <class F>
  auto guarded(std::uint64_t g, bool need_live, F&& effect) {
    using R = std::invoke_result_t<F>;
    using Out = std::conditional_t<std::is_void_v<R>, bool, R>;
    std::unique_lock lock(mutex_);
    if (poisoned() || generation_ != g || (need_live && !live_)) {
      return std::optional<Out>();
    }
    PoisonOnUnwind mark(poisoned_);
    if constexpr (std::is_void_v<R>) {
      std::forward<F>(effect)();
      return std::optional<Out>(true);
    } else {
      return std::optional<Out>(std::forward<F>(effect)());
    }
  }

  struct PoisonOnUnwind {
    explicit PoisonOnUnwind(std::atomic<bool>& flag) : flag_(flag), exceptions_(std::uncaught_exceptions()) {}
    ~PoisonOnUnwind() {
      if (std::uncaught_exceptions() > exceptions_) {
        flag_.store(true, std::memory_order_release);
      }
    }
    std::atomic<bool>& flag_;
    int exceptions_;
  };

  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<bool> poisoned_{false};
  std::uint64_t generation_ = 0;
  bool live_ = false;
  bool access_confirmed_ = false;
  bool presentation_confirmed_ = false;
};

}  // namespace velkor_tarvo::connection
