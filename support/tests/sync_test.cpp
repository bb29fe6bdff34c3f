#include "support/sync.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using support::sync::PoisonableMutex;
using support::sync::TryLockFailure;
using support::sync::Unusable;

using Counter = PoisonableMutex<int>;

// Takes the lock in its destructor, which runs while another exception unwinds.
struct LockWhileUnwinding {
  Counter& counter;
  ~LockWhileUnwinding() {
    if (auto guard = counter.lock()) {
      ++**guard;
    }
  }
};

struct Scenario {
  std::string name;
  std::function<void(Counter&)> run;
  bool poisoned;
};

TEST(PoisonableMutex, OnlyAnExceptionThroughAHeldGuardPoisons) {
  const Scenario scenarios[] = {
      {"exception_escapes_guard",
       [](Counter& m) {
         try {
           auto guard = m.lock();
           ++**guard;
           throw std::runtime_error("half-way");
         } catch (const std::runtime_error&) {
         }
       },
       true},
      {"exception_through_try_lock_guard",
       [](Counter& m) {
         try {
           auto guard = m.try_lock();
           ASSERT_TRUE(guard.has_value());
           throw 1;
         } catch (int) {
         }
       },
       true},
      {"exception_through_moved_guard",
       [](Counter& m) {
         try {
           auto guard = m.lock();
           auto moved = std::move(*guard);
           throw 1;
         } catch (int) {
         }
       },
       true},
      {"hook", [](Counter& m) { m.poison_for_test(); }, true},
      {"exception_caught_inside",
       [](Counter& m) {
         auto guard = m.lock();
         try {
           throw std::runtime_error("handled");
         } catch (const std::runtime_error&) {
         }
         ++**guard;
       },
       false},
      {"released_before_throw",
       [](Counter& m) {
         try {
           {
             auto guard = m.lock();
             ++**guard;
           }
           throw 1;
         } catch (int) {
         }
       },
       false},
      {"locked_during_other_unwinding",
       [](Counter& m) {
         try {
           LockWhileUnwinding locker{m};
           throw 1;
         } catch (int) {
         }
       },
       false},
      {"guard_moved_out_before_throw",
       [](Counter& m) {
         std::optional<Counter::Guard> kept;
         try {
           auto guard = m.lock();
           kept.emplace(std::move(*guard));
           throw 1;
         } catch (int) {
         }
         ++**kept;
       },
       false},
  };
  for (const auto& s : scenarios) {
    SCOPED_TRACE(s.name);
    Counter m(41);
    s.run(m);
    EXPECT_EQ(m.poisoned(), s.poisoned);
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (s.poisoned) {
        auto guard = m.lock();
        ASSERT_FALSE(guard.has_value());
        EXPECT_EQ(guard.error(), Unusable{});
        auto tried = m.try_lock();
        ASSERT_FALSE(tried.has_value());
        EXPECT_EQ(tried.error(), TryLockFailure::unusable);
      } else {
        EXPECT_EQ(**m.lock(), 42);
        EXPECT_EQ(**m.try_lock(), 42);
      }
    }
  }
}

TEST(PoisonableMutex, TryLockWouldBlockWhileHeldElsewhere) {
  PoisonableMutex<std::vector<int>> m;
  std::optional<TryLockFailure> seen;
  {
    auto guard = m.lock();
    ASSERT_TRUE(guard.has_value());
    (*guard)->push_back(1);
    std::thread([&] {
      auto tried = m.try_lock();
      seen = tried ? std::nullopt : std::optional(tried.error());
    }).join();
    EXPECT_EQ(seen, TryLockFailure::would_block);
  }
  std::thread([&] {
    auto tried = m.try_lock();
    ASSERT_TRUE(tried.has_value());
    (*tried)->push_back(2);
  }).join();
  auto guard = m.lock();
  ASSERT_TRUE(guard.has_value());
  EXPECT_EQ(**guard, (std::vector<int>{1, 2}));
}

TEST(PoisonableMutex, MoveAssigningAGuardReleasesTheOldLock) {
  Counter first(1);
  Counter second(2);
  auto a = first.lock();
  auto b = second.lock();
  ASSERT_TRUE(a && b);
  *a = std::move(*b);
  EXPECT_EQ(**a, 2);
  bool first_free = false;
  std::thread([&] { first_free = first.try_lock().has_value(); }).join();
  EXPECT_TRUE(first_free);
  bool second_free = true;
  std::thread([&] { second_free = second.try_lock().has_value(); }).join();
  EXPECT_FALSE(second_free);
}

TEST(PoisonableMutex, ConcurrentIncrementsAreNotLost) {
  constexpr int kThreads = 8;
  constexpr int kIncrements = 5000;
  Counter counter(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&counter, t] {
      for (int i = 0; i < kIncrements; ++i) {
        if (t % 2 == 0) {
          auto guard = counter.lock();
          ASSERT_TRUE(guard.has_value());
          ++**guard;
          continue;
        }
        while (true) {
          auto guard = counter.try_lock();
          if (guard) {
            ++**guard;
            break;
          }
          ASSERT_EQ(guard.error(), TryLockFailure::would_block);
          std::this_thread::yield();
        }
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  auto guard = counter.lock();
  ASSERT_TRUE(guard.has_value());
  EXPECT_EQ(**guard, kThreads * kIncrements);
}

TEST(PoisonableMutex, LockIgnoringPoisonReachesAPoisonedValueAndKeepsTheMark) {
  Counter m(1);
  {
    auto guard = m.lock_ignoring_poison();
    ++*guard;
  }
  EXPECT_FALSE(m.poisoned());
  try {
    auto guard = m.lock_ignoring_poison();
    throw 1;
  } catch (int) {
  }
  EXPECT_TRUE(m.poisoned());
  {
    auto guard = m.lock_ignoring_poison();
    EXPECT_EQ(*guard, 2);
    *guard = 7;
  }
  EXPECT_TRUE(m.poisoned());
  EXPECT_FALSE(m.lock().has_value());
  EXPECT_EQ(*m.lock_ignoring_poison(), 7);
}

// How a guarded wait ends: the value changes, the stop token fires, or the deadline passes.
TEST(PoisonableMutex, AGuardWaitReleasesTheLockUntilReadyStoppedOrPastItsDeadline) {
  enum class Ending { ready, stopped, deadline };
  for (const auto ending : {Ending::ready, Ending::stopped, Ending::deadline}) {
    SCOPED_TRACE(static_cast<int>(ending));
    Counter m(0);
    std::condition_variable_any changed;
    std::stop_source stop;
    std::thread other;
    auto guard = m.lock();
    ASSERT_TRUE(guard.has_value());
    if (ending != Ending::deadline) {
      other = std::thread([&] {
        // Takes the lock, so the waiter must have released it.
        auto held = m.lock();
        ASSERT_TRUE(held.has_value());
        if (ending == Ending::ready) {
          **held = 1;
          changed.notify_all();
        } else {
          stop.request_stop();
        }
      });
    }
    const auto deadline = ending == Ending::deadline
                              ? std::chrono::steady_clock::now()
                              : std::chrono::steady_clock::now() + std::chrono::hours(1);
    const bool ready = guard->wait_until(changed, stop.get_token(), deadline, [&] { return **guard == 1; });
    EXPECT_EQ(ready, ending == Ending::ready);
    EXPECT_EQ(**guard, ending == Ending::ready ? 1 : 0);
    // Held again on return: no one else can take it.
    bool free = true;
    std::thread([&] { free = m.try_lock().has_value(); }).join();
    EXPECT_FALSE(free);
    guard = std::unexpected(Unusable{});
    if (other.joinable()) {
      other.join();
    }
  }
}

TEST(PoisonableMutex, AGuardWaitWithoutDeadlineEndsWhenStopped) {
  Counter m(0);
  std::condition_variable_any changed;
  std::stop_source stop;
  auto guard = m.lock();
  ASSERT_TRUE(guard.has_value());
  std::thread stopper([&] {
    auto held = m.lock();
    stop.request_stop();
  });
  EXPECT_FALSE(guard->wait(changed, stop.get_token(), [&] { return **guard == 1; }));
  guard = std::unexpected(Unusable{});
  stopper.join();
}

}  // namespace
