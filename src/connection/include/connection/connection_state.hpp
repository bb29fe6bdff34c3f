#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

#include "support/sync.hpp"

namespace velkor_tarvo::connection {

enum class Confirmation { access, presentation };

struct GenerationChange {
  bool done = false;
  std::uint64_t generation = 0;
};

// The cancellation token of everything that belongs to the open company connection: a generation
// and three flags behind one poisonable mutex, with a condition variable every write wakes.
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

  bool poisoned() const { return record_.poisoned(); }
  void poison_for_test() { record_.poison_for_test(); }

  struct Snapshot {
    std::uint64_t generation = 0;
    bool live = false;
    bool access_confirmed = false;
    bool presentation_confirmed = false;
  };
  // For tests and diagnostics; reads the fields even when poisoned.
  Snapshot snapshot();

 private:
  // An exception escaping an effect unwinds through the guard and poisons the record.
  template <class F>
  auto guarded(std::uint64_t g, bool need_live, F&& effect) {
    using R = std::invoke_result_t<F>;
    using Out = std::conditional_t<std::is_void_v<R>, bool, R>;
    auto record = record_.lock();
    if (!record || (*record)->generation != g || (need_live && !(*record)->live)) {
      return std::optional<Out>();
    }
    if constexpr (std::is_void_v<R>) {
      std::forward<F>(effect)();
      return std::optional<Out>(true);
    } else {
      return std::optional<Out>(std::forward<F>(effect)());
    }
  }

  support::sync::PoisonableMutex<Snapshot> record_;
  std::condition_variable_any changed_;
};

}  // namespace velkor_tarvo::connection
