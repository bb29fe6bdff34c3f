#include "support/runtime.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "case_name.hpp"
#include "eventually.hpp"
#include "refuse_new_threads.hpp"

namespace rt = support::runtime;
using namespace std::chrono_literals;

namespace {

// Bound for things that must happen promptly; only a missing wake-up gets near it.
constexpr auto kPrompt = velkor_test::kPatience;

TEST(RuntimeTask, ReturnsValueAndRunsVoidWork) {
  rt::Runtime runtime;
  auto answer = runtime.spawn([](std::stop_token) { return 42; });
  std::atomic<bool> ran{false};
  auto side_effect = runtime.spawn([&] { ran = true; });
  EXPECT_EQ(answer.get(), 42);
  ASSERT_TRUE(side_effect.get().has_value());
  EXPECT_TRUE(ran);
}

TEST(RuntimeTask, ExceptionBecomesFailedErrorOnBothPools) {
  rt::Runtime runtime;
  auto on_worker = runtime.spawn([]() -> int { throw std::runtime_error("disk on fire"); });
  auto on_blocking = runtime.spawn_blocking([](std::stop_token) -> std::string { throw 7; });
  const auto worker_result = on_worker.get();
  ASSERT_FALSE(worker_result.has_value());
  EXPECT_EQ(worker_result.error().kind, rt::TaskErrorKind::failed);
  EXPECT_EQ(worker_result.error().message, "disk on fire");
  const auto blocking_result = on_blocking.get();
  ASSERT_FALSE(blocking_result.has_value());
  EXPECT_EQ(blocking_result.error().kind, rt::TaskErrorKind::failed);
  EXPECT_EQ(blocking_result.error().message, "unknown exception");
}

TEST(RuntimeTask, StopWakesTaskBlockedInLongSleep) {
  rt::Runtime runtime;
  std::latch sleeping(1);
  auto task = runtime.spawn([&](std::stop_token token) {
    sleeping.count_down();
    return rt::sleep_for(token, 1h);
  });
  sleeping.wait();
  task.request_stop();
  ASSERT_TRUE(task.wait_for(velkor_test::scaled(kPrompt)));
  EXPECT_EQ(task.get(), false);
}

TEST(RuntimeTask, ShutdownStopsRunningTasksAndRefusesNewOnes) {
  auto runtime = std::make_unique<rt::Runtime>();
  std::latch started(2);
  auto first = runtime->spawn([&](std::stop_token token) {
    started.count_down();
    return rt::sleep_for(token, 1h);
  });
  auto second = runtime->spawn_blocking([&](std::stop_token token) {
    started.count_down();
    return rt::sleep_for(token, 1h);
  });
  started.wait();
  runtime->shutdown();
  EXPECT_EQ(first.get(), false);
  EXPECT_EQ(second.get(), false);
  auto late = runtime->spawn([] { return 1; });
  const auto result = late.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, rt::TaskErrorKind::cancelled);
}

TEST(RuntimeTask, ManyConcurrentSleepersDoNotStarveEachOther) {
  // Each task waits for all the others: this only finishes if every task has a thread of its own.
  rt::Runtime runtime;
  constexpr int kTasks = 16;
  std::latch all_started(kTasks);
  std::vector<rt::Task<bool>> tasks;
  for (int i = 0; i < kTasks; ++i) {
    tasks.push_back(runtime.spawn([&] {
      all_started.arrive_and_wait();
      return true;
    }));
  }
  for (auto& task : tasks) {
    ASSERT_TRUE(task.wait_for(velkor_test::scaled(kPrompt)));
    EXPECT_EQ(task.get(), true);
  }
}

TEST(RuntimeTask, QueuedWorkBeyondThreadLimitStillRuns) {
  rt::Runtime runtime(rt::RuntimeOptions{.max_workers = 2, .max_blocking = 1, .idle_timeout = 50ms});
  std::atomic<int> done{0};
  std::vector<rt::Task<void>> tasks;
  for (int i = 0; i < 20; ++i) {
    tasks.push_back(runtime.spawn([&] { ++done; }));
  }
  for (auto& task : tasks) {
    ASSERT_TRUE(task.get().has_value());
  }
  EXPECT_EQ(done.load(), 20);
}

TEST(RuntimeTask, StoppedBeforeItRunsEndsCancelledWithoutRunning) {
  rt::Runtime runtime(rt::RuntimeOptions{.max_workers = 1});
  std::atomic<bool> release{false};
  auto busy = runtime.spawn([&] { release.wait(false); });
  std::atomic<bool> ran{false};
  auto queued = runtime.spawn([&] {
    ran = true;
    return 1;
  });
  queued.request_stop();
  release = true;
  release.notify_one();
  const auto result = queued.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, rt::TaskErrorKind::cancelled);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(busy.get().has_value());
}

// How a wait on a task is ended while the task cannot end by itself.
enum class WaitEnd {
  waiter_stop,   // the waiter's own stop, given to get
  task_stop,     // the task's stop, asked of its handle; the waiter uses the plain get
  runtime_stop,  // the runtime shutting down (on a thread of its own: its threads are still held)
};

struct StoppedWaitCase {
  const char* name;
  WaitEnd end;
  // The task is under way, in a wait that never ends on its own, rather than queued behind the pool's
  // only thread.
  bool under_way;
};

// Registration prints every row: its name is enough.
void PrintTo(const StoppedWaitCase& c, std::ostream* os) {
  *os << c.name;
}

class RuntimeStoppedWait : public testing::TestWithParam<StoppedWaitCase> {};

// Whoever waits on a task gets its answer once the stop comes, whether or not a thread ever takes the
// task: a task still queued behind busy threads ends unrun, one under way is asked to stop and is no
// longer waited for.
TEST_P(RuntimeStoppedWait, EndsCancelledOnceStoppedEvenWhenNoThreadTakesTheTask) {
  const auto& row = GetParam();
  rt::Runtime runtime(rt::RuntimeOptions{.max_blocking = 1});
  std::atomic<bool> release{false};
  std::latch holding{1};
  // Holds the pool's only thread, as a keyring call that never answers would.
  auto busy = runtime.spawn_blocking([&] {
    holding.count_down();
    release.wait(false);
  });
  holding.wait();
  std::atomic<bool> ran{false};
  std::atomic<bool> saw_stop{false};
  std::latch waiting_inside{1};
  rt::Task<int> task;
  if (row.under_way) {
    // A second thread for it, so that it runs; it waits for nothing but `release`.
    task = runtime.spawn([&](std::stop_token stop) {
      ran = true;
      waiting_inside.count_down();
      release.wait(false);
      saw_stop = stop.stop_requested();
      return 1;
    });
    waiting_inside.wait();
  } else {
    task = runtime.spawn_blocking([&] {
      ran = true;
      return 1;
    });
  }
  ASSERT_FALSE(task.ready());

  std::stop_source waiter;
  std::jthread shutting_down;
  std::optional<std::expected<int, rt::TaskError>> answer;
  switch (row.end) {
    case WaitEnd::waiter_stop:
      waiter.request_stop();
      answer = task.get(waiter.get_token());
      break;
    case WaitEnd::task_stop:
      task.request_stop();
      if (row.under_way) {
        answer = task.get(task.stop_token());
      } else {
        answer = task.get();
      }
      break;
    case WaitEnd::runtime_stop:
      shutting_down = std::jthread([&] { runtime.shutdown(); });
      if (row.under_way) {
        answer = task.get(task.stop_token());
      } else {
        answer = task.get();
      }
      break;
  }
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(answer->has_value());
  EXPECT_EQ(answer->error().kind, rt::TaskErrorKind::cancelled);
  EXPECT_TRUE(task.stop_token().stop_requested()) << "the task was not asked to stop";
  EXPECT_EQ(ran.load(), row.under_way);

  release = true;
  release.notify_all();
  EXPECT_TRUE(busy.get().has_value());
  if (shutting_down.joinable()) {
    shutting_down.join();
  } else {
    runtime.shutdown();
  }
  // A task that was queued never runs, even once a thread is free; one under way saw the stop.
  EXPECT_EQ(ran.load(), row.under_way);
  EXPECT_EQ(saw_stop.load(), row.under_way);
}

INSTANTIATE_TEST_SUITE_P(Ends, RuntimeStoppedWait,
                         testing::Values(StoppedWaitCase{"queued_waiter_stop", WaitEnd::waiter_stop, false},
                                         StoppedWaitCase{"queued_task_stop", WaitEnd::task_stop, false},
                                         StoppedWaitCase{"queued_runtime_stop", WaitEnd::runtime_stop, false},
                                         StoppedWaitCase{"under_way_waiter_stop", WaitEnd::waiter_stop, true},
                                         StoppedWaitCase{"under_way_task_stop", WaitEnd::task_stop, true},
                                         StoppedWaitCase{"under_way_runtime_stop", WaitEnd::runtime_stop,
                                                         true}),
                         velkor_test::case_name(&StoppedWaitCase::name));

TEST(RuntimeTask, AWaitWithAStopGetsTheResultOfATaskThatEnded) {
  rt::Runtime runtime;
  auto task = runtime.spawn_blocking([] { return 7; });
  ASSERT_EQ(task.get(), 7);
  auto again = runtime.spawn_blocking([] { return 8; });
  ASSERT_TRUE(again.wait_for(velkor_test::scaled(kPrompt)));
  // Ended before the stop: its result, not the stop, is the answer.
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_EQ(again.get(stopped.get_token()), 8);
  std::stop_source never;
  EXPECT_EQ(runtime.spawn([] { return 9; }).get(never.get_token()), 9);
}

// Holds one blocking thread of the runtime from construction until let_go.
struct HeldBlockingThread {
  explicit HeldBlockingThread(rt::Runtime& runtime)
      : task(runtime.spawn_blocking([this] {
          holding.count_down();
          release.wait(false);
          return 1;
        })) {
    holding.wait();
  }
  // Whether the held work ended as it should.
  bool let_go() {
    release = true;
    release.notify_one();
    return task.get() == 1;
  }

  std::atomic<bool> release{false};
  std::latch holding{1};
  rt::Task<int> task;
};

// Runs in a child process. Once threads cannot be created, work for a pool with a thread waits for
// that thread, work for a pool with none is refused as cancelled, and shutdown still returns.
[[noreturn]] void spawn_while_threads_cannot_be_created() {
  ::alarm(60);  // a hang ends the child instead of the test run
  int faults = 0;
  {
    rt::Runtime runtime;
    HeldBlockingThread holder(runtime);
    faults += velkor_test::refuse_new_threads() ? 0 : 1;
    auto behind_holder = runtime.spawn_blocking([] { return 2; });
    auto no_thread = runtime.spawn([] { return 3; });
    const bool held = holder.let_go();
    const auto refused = no_thread.get();
    faults += refused.has_value() || refused.error().kind != rt::TaskErrorKind::cancelled ? 1 : 0;
    faults += held ? 0 : 1;
    faults += behind_holder.get() == 2 ? 0 : 1;
  }
  std::_Exit(faults);
}

TEST(RuntimeTask, SpawnSurvivesThreadCreationFailure) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(spawn_while_threads_cannot_be_created(), ::testing::ExitedWithCode(0), "");
}

// Runs in a child process. Once threads cannot be created, the kept workers still take work, and
// blocking work for a pool that never queues is refused at once instead of waiting for the busy thread.
[[noreturn]] void kept_workers_and_a_pool_that_never_queues() {
  ::alarm(60);  // a hang ends the child instead of the test run
  int faults = 0;
  {
    rt::Runtime runtime({.kept_workers = 2, .blocking_never_queues = true});
    HeldBlockingThread holder(runtime);
    faults += velkor_test::refuse_new_threads() ? 0 : 1;
    auto refused = runtime.spawn_blocking([] { return 2; });
    faults += refused.ready() ? 0 : 1;
    const auto answer = refused.get();
    faults += !answer.has_value() && answer.error().kind == rt::TaskErrorKind::cancelled &&
                      answer.error().message == "no thread could be started for the task"
                  ? 0
                  : 1;
    auto first = runtime.spawn([] { return 3; });
    auto second = runtime.spawn([] { return 4; });
    faults += first.get() == 3 ? 0 : 1;
    faults += second.get() == 4 ? 0 : 1;
    faults += holder.let_go() ? 0 : 1;
  }
  std::_Exit(faults);
}

TEST(RuntimeTask, KeptWorkersAndAPoolThatNeverQueuesAnswerWithoutNewThreads) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(kept_workers_and_a_pool_that_never_queues(), ::testing::ExitedWithCode(0), "");
}

// Work that must be running to count as started: it takes an idle worker or a new one, and is refused
// rather than queued behind busy workers, where plain work still waits its turn.
TEST(RuntimeTask, WorkAtOnceRunsOnAFreeWorkerAndIsRefusedBehindBusyOnes) {
  rt::Runtime runtime(rt::RuntimeOptions{.max_workers = 2, .idle_timeout = std::chrono::minutes(1)});
  std::atomic<int> held{0};
  std::atomic<bool> release{false};
  const auto hold = [&] {
    held.fetch_add(1);
    while (!release.load()) {
      std::this_thread::sleep_for(1ms);
    }
  };
  auto first = runtime.spawn_at_once(hold);
  ASSERT_TRUE(velkor_test::eventually([&] { return held.load() == 1; }, kPrompt)) << "a new worker took it";
  auto second = runtime.spawn(hold);
  ASSERT_TRUE(velkor_test::eventually([&] { return held.load() == 2; }, kPrompt));

  auto refused = runtime.spawn_at_once([] { return 1; });
  ASSERT_TRUE(refused.ready());
  auto answer = refused.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, rt::TaskErrorKind::cancelled);
  auto queued = runtime.spawn([] { return 2; });
  EXPECT_FALSE(queued.ready()) << "plain work waits behind the busy workers";

  release = true;
  EXPECT_EQ(queued.get(), 2);
  ASSERT_TRUE(first.wait_for(velkor_test::scaled(kPrompt)));
  ASSERT_TRUE(second.wait_for(velkor_test::scaled(kPrompt)));
  // Once a worker is idle again, work at once takes it.
  EXPECT_TRUE(velkor_test::eventually(
      [&] {
        auto taken = runtime.spawn_at_once([] { return 3; }).get();
        return taken && *taken == 3;
      },
      kPrompt));
}

// A thread's exit hooks (thread_local destructors, and the thread-exit handlers libraries such as
// OpenSSL register) run after it has left the pool's loop. A shutdown returns only once they have, so
// an owner that ends the process next never ends it beneath them.
struct ExitHookCase {
  const char* name;
  bool blocking;     // the blocking pool rather than the workers
  bool left_idle;    // the thread left on its idle timeout before the shutdown
  std::size_t kept;  // kept workers
};

void PrintTo(const ExitHookCase& c, std::ostream* os) {
  *os << c.name;
}

std::atomic<bool> exit_hook_started{false};
std::atomic<bool> exit_hook_ran{false};
std::atomic<bool> exit_hook_released{false};

// Holds its thread's exit for a while, unless released, so that a shutdown that does not wait for it
// is seen.
struct SlowExitHook {
  ~SlowExitHook() {
    exit_hook_started = true;
    const auto until = std::chrono::steady_clock::now() + 300ms;
    while (!exit_hook_released && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(1ms);
    }
    exit_hook_ran = true;
  }
};

class RuntimeShutdown : public testing::TestWithParam<ExitHookCase> {};

TEST_P(RuntimeShutdown, ReturnsOnceItsThreadsExitHooksHaveRun) {
  const ExitHookCase& c = GetParam();
  exit_hook_started = false;
  exit_hook_ran = false;
  exit_hook_released = false;
  bool ran_before_shutdown_returned = false;
  {
    rt::Runtime runtime(
        {.idle_timeout = c.left_idle ? 1ms : std::chrono::milliseconds(10'000), .kept_workers = c.kept});
    const auto work = [] {
      thread_local SlowExitHook hook;
      static_cast<void>(&hook);
      return 1;
    };
    auto task = c.blocking ? runtime.spawn_blocking(work) : runtime.spawn(work);
    ASSERT_EQ(task.get(), 1);
    if (c.left_idle) {
      velkor_test::Deadline until(kPrompt);
      while (!exit_hook_started && !until.passed()) {
        std::this_thread::sleep_for(1ms);
      }
      ASSERT_TRUE(exit_hook_started);
    }
    runtime.shutdown();
    ran_before_shutdown_returned = exit_hook_ran;
  }
  exit_hook_released = true;
  EXPECT_TRUE(ran_before_shutdown_returned);
}

INSTANTIATE_TEST_SUITE_P(Pools, RuntimeShutdown,
                         testing::Values(ExitHookCase{"worker", false, false, 0},
                                         ExitHookCase{"blocking", true, false, 0},
                                         ExitHookCase{"kept_worker", false, false, 1},
                                         ExitHookCase{"worker_left_on_its_idle_timeout", false, true, 0},
                                         ExitHookCase{"blocking_left_on_its_idle_timeout", true, true, 0}),
                         velkor_test::case_name(&ExitHookCase::name));

// What a thread's exit hook does to the runtime whose pool the thread has just left.
enum class HookEnds { last_reference, shutdown, spawn };

struct HookEndCase {
  const char* name;
  bool blocking;  // the thread is the blocking pool's, and the hook spawns blocking work
  HookEnds step;
};

void PrintTo(const HookEndCase& c, std::ostream* os) {
  *os << c.name;
}

HookEndCase hooked_case;
std::atomic<int> hook_answer{0};  // 0 while the hook runs, 1 once it did its step, 2 when that failed

// Holds the runtime while its thread runs, and does the row's step with it as the thread exits.
struct EndingHook {
  std::shared_ptr<rt::Runtime> runtime;
  ~EndingHook() {
    bool done = true;
    switch (hooked_case.step) {
      case HookEnds::last_reference:
        runtime.reset();
        break;
      case HookEnds::shutdown:
        runtime->shutdown();
        break;
      case HookEnds::spawn: {
        auto task = hooked_case.blocking ? runtime->spawn_blocking([] { return 7; })
                                         : runtime->spawn([] { return 7; });
        done = task.get() == 7;
        break;
      }
    }
    hook_answer = done ? 1 : 2;
  }
};

// Runs in a child process, where an abort ends only the child. The runtime's last reference, or one of
// two, lives in a thread_local of one of its threads, whose exit hook ends the runtime, shuts it down or
// spawns work on it once the thread leaves on its idle time-out.
[[noreturn]] void end_runtime_from_an_exit_hook() {
  ::alarm(60);  // a hang ends the child instead of the test run
  auto runtime = std::make_shared<rt::Runtime>(rt::RuntimeOptions{.idle_timeout = 1ms});
  std::atomic<bool> go{false};
  // The work holds the thread until this thread has let go of what the hook must hold last; only the
  // work and then the hook hold a reference.
  const auto work = [&go](std::shared_ptr<rt::Runtime> held) {
    return [held = std::move(held), &go] {
      thread_local EndingHook hook;
      hook.runtime = held;
      go.wait(false);
      return 1;
    };
  };
  auto task = hooked_case.blocking ? runtime->spawn_blocking(work(runtime)) : runtime->spawn(work(runtime));
  if (hooked_case.step == HookEnds::last_reference) {
    runtime.reset();
  }
  go = true;
  go.notify_one();
  int faults = task.get() == 1 ? 0 : 1;
  velkor_test::Deadline until(kPrompt);
  while (hook_answer == 0 && !until.passed()) {
    std::this_thread::sleep_for(1ms);
  }
  faults += hook_answer == 1 ? 0 : 1;
  // Whoever ends the runtime after the hook joins the thread it ran on.
  runtime.reset();
  std::_Exit(faults);
}

class RuntimeEndedFromAnExitHook : public testing::TestWithParam<HookEndCase> {};

TEST_P(RuntimeEndedFromAnExitHook, NeverJoinsItsOwnThread) {
  hooked_case = GetParam();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(end_runtime_from_an_exit_hook(), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(
    Pools, RuntimeEndedFromAnExitHook,
    testing::Values(HookEndCase{"worker_last_reference", false, HookEnds::last_reference},
                    HookEndCase{"worker_shutdown", false, HookEnds::shutdown},
                    HookEndCase{"worker_spawn", false, HookEnds::spawn},
                    HookEndCase{"blocking_last_reference", true, HookEnds::last_reference},
                    HookEndCase{"blocking_shutdown", true, HookEnds::shutdown},
                    HookEndCase{"blocking_spawn", true, HookEnds::spawn}),
    velkor_test::case_name(&HookEndCase::name));

// Several of the runtime's threads whose exit hooks each end it, all at once: each hook, whichever pool
// its thread is in, returns, and so does a shutdown from another thread, later or at the same time.
enum class HooksEnd { shutdown, last_reference };
enum class Reaper { busy, cannot_start };
enum class Owner { after_the_hooks, with_the_hooks };  // when the owner shuts the runtime down

struct SeveralHooksCase {
  const char* name;
  std::size_t workers;   // hooked threads of the worker pool
  std::size_t blocking;  // hooked threads of the blocking pool
  HooksEnd step;
  // busy: the process's reaper thread is kept joining another runtime's thread, so only the hooks and
  // the owner can join this runtime's threads. cannot_start: no thread can be started once the hooked
  // threads run, the reaper included.
  Reaper reaper;
  Owner owner = Owner::after_the_hooks;
};

void PrintTo(const SeveralHooksCase& c, std::ostream* os) {
  *os << c.name;
}

SeveralHooksCase several_case;
std::atomic<std::size_t> hooks_in{0};    // hooks that have started
std::atomic<std::size_t> hooks_done{0};  // hooks that have ended the runtime and returned
std::atomic<bool> reaper_released{false};
std::atomic<bool> reaper_held{false};
// What the child was doing, for the watchdog to say where it hung.
std::atomic<const char*> stage{"starting"};

extern "C" void report_hang(int) {
  const char* what = stage.load();
  const char lead[] = "hung while ";
  static_cast<void>(::write(STDERR_FILENO, lead, sizeof lead - 1));
  static_cast<void>(::write(STDERR_FILENO, what, std::strlen(what)));
  static_cast<void>(::write(STDERR_FILENO, "\n", 1));
  ::_exit(3);
}

// Waits for `done` without end; the watchdog bounds it.
template <class Done>
void await(const char* what, Done done) {
  stage = what;
  while (!done()) {
    std::this_thread::sleep_for(1ms);
  }
}

// Keeps the reaper joining its thread until released.
struct ReaperHold {
  ~ReaperHold() {
    reaper_held = true;
    reaper_released.wait(false);
  }
};

// Waits until every hooked thread is in its exit hooks, so that all of them end the runtime at once.
struct SeveralEndingHooks {
  std::shared_ptr<rt::Runtime> runtime;
  ~SeveralEndingHooks() {
    const std::size_t all = several_case.workers + several_case.blocking;
    ++hooks_in;
    while (hooks_in < all) {
      std::this_thread::sleep_for(1ms);
    }
    if (several_case.step == HooksEnd::shutdown) {
      runtime->shutdown();
    }
    runtime.reset();
    ++hooks_done;
  }
};

// A watchdog for a child process: a hang ends it with the step it hung in.
void watch_for_hangs() {
  std::signal(SIGALRM, report_hang);
  ::alarm(60);
}

// Keeps the process's reaper joining a thread of `other` until reaper_released. That thread leaves on
// its idle time-out and hands its pool to the reaper before its exit hooks run, so the reaper joins it
// before any pool that comes later.
void hold_the_reaper(std::optional<rt::Runtime>& other) {
  other.emplace(rt::RuntimeOptions{.idle_timeout = 1ms});
  static_cast<void>(other->spawn([] {
    thread_local ReaperHold hold;
    static_cast<void>(&hold);
  }));
  await("waiting for the reaper to be held", [] { return reaper_held.load(); });
}

void release_the_reaper(std::optional<rt::Runtime>& other) {
  reaper_released = true;
  reaper_released.notify_all();
  stage = "ending the other runtime";
  other.reset();
}

// Runs in a child process.
[[noreturn]] void end_runtime_from_several_exit_hooks() {
  watch_for_hangs();
  const auto& c = several_case;
  const std::size_t all = c.workers + c.blocking;
  std::optional<rt::Runtime> other;
  if (c.reaper == Reaper::busy) {
    hold_the_reaper(other);
  }
  auto runtime = std::make_shared<rt::Runtime>(rt::RuntimeOptions{.idle_timeout = 1ms});
  std::latch running(static_cast<std::ptrdiff_t>(all));
  std::atomic<bool> go{false};
  const auto work = [&](std::shared_ptr<rt::Runtime> held) {
    return [&, held = std::move(held)] {
      thread_local SeveralEndingHooks hook;
      hook.runtime = held;
      running.count_down();
      go.wait(false);
    };
  };
  std::vector<rt::Task<void>> tasks;
  for (std::size_t i = 0; i < all; ++i) {
    tasks.push_back(i < c.workers ? runtime->spawn(work(runtime)) : runtime->spawn_blocking(work(runtime)));
  }
  await("starting a thread for each hook", [&] { return running.try_wait(); });
  int faults = 0;
  if (c.reaper == Reaper::cannot_start) {
    faults += velkor_test::refuse_new_threads() ? 0 : 1;
  }
  std::shared_ptr<rt::Runtime> owner = std::move(runtime);
  if (c.step == HooksEnd::last_reference) {
    owner.reset();
  }
  go = true;
  go.notify_all();
  if (owner && c.owner == Owner::with_the_hooks) {
    stage = "shutting the runtime down from another thread while the hooks end it";
    owner->shutdown();
    // It joined every thread, so their exit hooks have all returned.
    faults += hooks_done == all ? 0 : 1;
  }
  for (auto& task : tasks) {
    faults += task.get().has_value() ? 0 : 1;
  }
  await("waiting for every exit hook to end the runtime and return", [&] { return hooks_done == all; });
  if (owner) {
    stage = "shutting the runtime down from another thread";
    owner->shutdown();
    owner.reset();
  }
  release_the_reaper(other);
  std::_Exit(faults);
}

class RuntimeEndedFromSeveralExitHooks : public testing::TestWithParam<SeveralHooksCase> {};

TEST_P(RuntimeEndedFromSeveralExitHooks, EveryHookReturns) {
  several_case = GetParam();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(end_runtime_from_several_exit_hooks(), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(
    Pools, RuntimeEndedFromSeveralExitHooks,
    testing::Values(
        SeveralHooksCase{"two_workers_shut_down", 2, 0, HooksEnd::shutdown, Reaper::busy},
        SeveralHooksCase{"two_blocking_shut_down", 0, 2, HooksEnd::shutdown, Reaper::busy},
        SeveralHooksCase{"worker_and_blocking_shut_down", 1, 1, HooksEnd::shutdown, Reaper::busy},
        SeveralHooksCase{"three_workers_shut_down", 3, 0, HooksEnd::shutdown, Reaper::busy},
        SeveralHooksCase{"three_blocking_shut_down", 0, 3, HooksEnd::shutdown, Reaper::busy},
        SeveralHooksCase{"eight_mixed_shut_down", 4, 4, HooksEnd::shutdown, Reaper::busy},
        SeveralHooksCase{"eight_workers_shut_down", 8, 0, HooksEnd::shutdown, Reaper::busy},
        SeveralHooksCase{"eight_blocking_shut_down", 0, 8, HooksEnd::shutdown, Reaper::busy},
        SeveralHooksCase{"worker_and_blocking_shut_down_with_the_owner", 1, 1, HooksEnd::shutdown,
                         Reaper::busy, Owner::with_the_hooks},
        SeveralHooksCase{"eight_mixed_shut_down_with_the_owner", 4, 4, HooksEnd::shutdown, Reaper::busy,
                         Owner::with_the_hooks},
        SeveralHooksCase{"two_workers_last_reference", 2, 0, HooksEnd::last_reference, Reaper::busy},
        SeveralHooksCase{"worker_and_blocking_last_reference", 1, 1, HooksEnd::last_reference, Reaper::busy},
        SeveralHooksCase{"eight_blocking_last_reference", 0, 8, HooksEnd::last_reference, Reaper::busy},
        SeveralHooksCase{"eight_workers_last_reference", 8, 0, HooksEnd::last_reference, Reaper::busy},
        // The reaper cannot be started: the threads nobody else joins are let go.
        SeveralHooksCase{"worker_and_blocking_last_reference_no_reaper", 1, 1, HooksEnd::last_reference,
                         Reaper::cannot_start},
        SeveralHooksCase{"eight_mixed_last_reference_no_reaper", 4, 4, HooksEnd::last_reference,
                         Reaper::cannot_start},
        SeveralHooksCase{"eight_mixed_shut_down_no_reaper", 4, 4, HooksEnd::shutdown, Reaper::cannot_start}),
    velkor_test::case_name(&SeveralHooksCase::name));

// A task that starts a thread for more work while a thread of the same pool, which has left it, ends
// the runtime from its exit hooks: the task's spawn does not wait for that thread's end, which waits for
// the task's.
struct SpawnWhileEndingCase {
  const char* name;
  bool blocking;  // both threads are the blocking pool's
};

void PrintTo(const SpawnWhileEndingCase& c, std::ostream* os) {
  *os << c.name;
}

std::atomic<bool> ending_hook_in{false};
std::atomic<bool> spawned{false};
std::atomic<bool> ending_hook_done{false};

struct HookEndingAfterASpawn {
  std::shared_ptr<rt::Runtime> runtime;
  ~HookEndingAfterASpawn() {
    ending_hook_in = true;
    // Bounded: a spawn that joins this thread never comes back while it waits here.
    velkor_test::Deadline until(kPrompt);
    while (!spawned && !until.passed()) {
      std::this_thread::sleep_for(1ms);
    }
    runtime->shutdown();
    runtime.reset();
    ending_hook_done = true;
  }
};

// Runs in a child process.
[[noreturn]] void spawn_while_a_hook_ends_the_runtime(bool blocking) {
  watch_for_hangs();
  std::optional<rt::Runtime> other;
  hold_the_reaper(other);
  auto runtime = std::make_shared<rt::Runtime>(rt::RuntimeOptions{.idle_timeout = 1ms});
  const auto spawn_on = [&](auto work) {
    return blocking ? runtime->spawn_blocking(std::move(work)) : runtime->spawn(std::move(work));
  };
  // Busy until the other thread is in its exit hooks, then needs a new thread for its work.
  auto spawner = spawn_on([blocking, on = runtime.get()] {
    while (!ending_hook_in) {
      std::this_thread::sleep_for(1ms);
    }
    auto more = blocking ? on->spawn_blocking([] { return 7; }) : on->spawn([] { return 7; });
    const int answer = more.get().value_or(0);
    spawned = true;
    return answer;
  });
  auto ending = spawn_on([held = runtime] {
    thread_local HookEndingAfterASpawn hook;
    hook.runtime = held;
    return 1;
  });
  int faults = ending.get() == 1 ? 0 : 1;
  stage = "spawning while a thread's exit hook ends the runtime";
  faults += spawner.get() == 7 ? 0 : 1;
  await("waiting for the exit hook to end the runtime and return", [] { return ending_hook_done.load(); });
  stage = "shutting the runtime down from another thread";
  runtime->shutdown();
  runtime.reset();
  release_the_reaper(other);
  std::_Exit(faults);
}

class RuntimeSpawnWhileAHookEndsIt : public testing::TestWithParam<SpawnWhileEndingCase> {};

TEST_P(RuntimeSpawnWhileAHookEndsIt, NeitherWaitsForTheOther) {
  const bool blocking = GetParam().blocking;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(spawn_while_a_hook_ends_the_runtime(blocking), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Pools, RuntimeSpawnWhileAHookEndsIt,
                         testing::Values(SpawnWhileEndingCase{"worker", false},
                                         SpawnWhileEndingCase{"blocking", true}),
                         velkor_test::case_name(&SpawnWhileEndingCase::name));

TEST(RuntimeWait, SleepForRunsFullDurationWithoutStop) {
  std::stop_source never;
  EXPECT_TRUE(rt::sleep_for(never.get_token(), 1ms));
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_FALSE(rt::sleep_for(stopped.get_token(), 1h));
}

TEST(RuntimeWait, ConditionWaitWakesOnStop) {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::stop_source source;
  std::atomic<bool> result{true};
  bool waiting = false;
  std::thread waiter([&] {
    std::unique_lock lock(mutex);
    waiting = true;
    result = rt::wait(cv, lock, source.get_token(), [] { return false; });
  });
  // The waiter holds the mutex from setting the flag until the wait lets it go, so once the flag shows
  // here the waiter is blocked in the wait.
  for (bool blocked = false; !blocked; std::this_thread::yield()) {
    std::lock_guard lock(mutex);
    blocked = waiting;
  }
  source.request_stop();
  waiter.join();
  EXPECT_FALSE(result);
}

TEST(RuntimeChannel, CapacityOneRefusesSecondTrySend) {
  rt::Channel<int> channel(1);
  EXPECT_EQ(channel.try_send(1), rt::SendResult::sent);
  EXPECT_EQ(channel.try_send(2), rt::SendResult::full);
  EXPECT_EQ(channel.try_recv(), 1);
  EXPECT_EQ(channel.try_send(3), rt::SendResult::sent);
}

TEST(RuntimeChannel, FailedTrySendKeepsMoveOnlyValue) {
  rt::Channel<std::unique_ptr<int>> channel(1);
  ASSERT_EQ(channel.try_send(std::make_unique<int>(1)), rt::SendResult::sent);
  auto kept = std::make_unique<int>(2);
  EXPECT_EQ(channel.try_send(std::move(kept)), rt::SendResult::full);
  ASSERT_NE(kept, nullptr);  // NOLINT(bugprone-use-after-move): a refused value is not consumed
  EXPECT_EQ(*kept, 2);
}

TEST(RuntimeChannel, CloseDrainsThenEnds) {
  rt::Channel<std::string> channel(4);
  ASSERT_EQ(channel.try_send("a"), rt::SendResult::sent);
  ASSERT_EQ(channel.try_send("b"), rt::SendResult::sent);
  channel.close();
  EXPECT_EQ(channel.try_send("c"), rt::SendResult::closed);
  EXPECT_EQ(channel.send("d", {}), rt::SendResult::closed);
  std::stop_source source;
  EXPECT_EQ(channel.recv(source.get_token()), "a");
  EXPECT_EQ(channel.recv(source.get_token()), "b");
  EXPECT_EQ(channel.recv(source.get_token()), std::nullopt);
}

TEST(RuntimeChannel, BlockedSendAndRecvWakeOnPeerAndStop) {
  rt::Channel<int> channel(1);
  ASSERT_EQ(channel.try_send(1), rt::SendResult::sent);
  std::stop_source source;
  std::thread sender([&] { EXPECT_EQ(channel.send(2, source.get_token()), rt::SendResult::sent); });
  EXPECT_EQ(channel.recv(source.get_token()), 1);
  sender.join();
  EXPECT_EQ(channel.recv(source.get_token()), 2);

  std::thread receiver([&] { EXPECT_EQ(channel.recv(source.get_token()), std::nullopt); });
  source.request_stop();
  receiver.join();
  EXPECT_EQ(channel.recv_for(1ms), std::nullopt);
}

TEST(RuntimeChannel, CloseWakesABlockedSender) {
  rt::Channel<int> channel(1);
  ASSERT_EQ(channel.try_send(1), rt::SendResult::sent);
  std::thread sender([&] { EXPECT_EQ(channel.send(2, {}), rt::SendResult::closed); });
  channel.close();
  sender.join();
  EXPECT_EQ(channel.try_recv(), 1);
  EXPECT_EQ(channel.try_recv(), std::nullopt);
}

TEST(RuntimeChannel, ManyProducersDeliverEverything) {
  rt::Channel<int> channel(3);
  constexpr int kProducers = 4;
  constexpr int kEach = 500;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&] {
      for (int i = 1; i <= kEach; ++i) {
        ASSERT_EQ(channel.send(i, {}), rt::SendResult::sent);
      }
    });
  }
  long long sum = 0;
  for (int i = 0; i < kProducers * kEach; ++i) {
    sum += *channel.recv({});
  }
  for (auto& producer : producers) {
    producer.join();
  }
  EXPECT_EQ(sum, static_cast<long long>(kProducers) * kEach * (kEach + 1) / 2);
}

TEST(RuntimeOnceCell, InitialisesOnceAcrossThreads) {
  rt::OnceCell<int> cell;
  EXPECT_EQ(cell.get(), nullptr);
  std::atomic<int> calls{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] { EXPECT_EQ(cell.get_or_init([&] { return ++calls * 10; }), 10); });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(calls.load(), 1);
  ASSERT_NE(cell.get(), nullptr);
  EXPECT_EQ(*cell.get(), 10);
}

TEST(RuntimeClock, ManualClockWakesSleeperOnlyAtDeadline) {
  rt::ManualClock clock(std::chrono::system_clock::time_point(1000s));
  std::atomic<bool> woke{false};
  std::thread sleeper([&] { woke = clock.sleep_for({}, 5s); });
  ASSERT_TRUE(clock.wait_for_sleepers(1, velkor_test::scaled(kPrompt)));
  clock.advance(4s);
  EXPECT_EQ(clock.sleepers(), 1U);
  clock.advance(1s);
  sleeper.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(clock.now_wall(), std::chrono::system_clock::time_point(1005s));
  EXPECT_EQ(clock.now_monotonic().time_since_epoch(), 5s);
  ASSERT_EQ(clock.sleeps().size(), 1U);
  EXPECT_EQ(clock.sleeps().front(), 5s);
}

TEST(RuntimeClock, ManualClockSleepEndsOnStop) {
  rt::ManualClock clock;
  std::stop_source source;
  std::atomic<bool> woke{true};
  std::thread sleeper([&] { woke = clock.sleep_for(source.get_token(), 1h); });
  ASSERT_TRUE(clock.wait_for_sleepers(1, velkor_test::scaled(kPrompt)));
  source.request_stop();
  sleeper.join();
  EXPECT_FALSE(woke);
}

}  // namespace
