#pragma once

// Tasks on worker threads, a separate blocking pool, stop-aware waits, bounded channels, once cells
// and injectable clocks. Every task carries a std::stop_token; every wait here wakes when it is stopped.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace support::runtime {

enum class TaskErrorKind {
  cancelled,  // stopped before the work item ran
  failed,     // the work item threw
};

struct TaskError {
  TaskErrorKind kind;
  std::string message;
};

namespace detail {

template <class R>
struct TaskState {
  std::mutex mutex;
  std::condition_variable_any done_cv;
  std::optional<std::expected<R, TaskError>> result;
  bool started = false;
  std::stop_source stop;
  // Declared last, so they are gone before what they touch. A stop that comes while the item still waits
  // in the queue ends the task at once: a queue behind busy threads may never reach the item.
  std::optional<std::stop_callback<std::function<void()>>> cancel_unstarted;
  std::optional<std::stop_callback<std::function<void()>>> forward_runtime_stop;

  void finish(std::expected<R, TaskError> value) {
    {
      std::lock_guard lock(mutex);
      if (result.has_value()) {
        return;
      }
      result.emplace(std::move(value));
    }
    done_cv.notify_all();
  }

  // Called on the thread that takes the item: whether it is to run (it was not ended before).
  bool begin() {
    std::lock_guard lock(mutex);
    started = !result.has_value();
    return started;
  }

  void end_if_unstarted(std::string_view why) {
    {
      std::lock_guard lock(mutex);
      if (started || result.has_value()) {
        return;
      }
      result.emplace(std::unexpected(TaskError{TaskErrorKind::cancelled, std::string(why)}));
    }
    done_cv.notify_all();
  }

  // Watches the item's stop and the runtime's; set before the item is offered to a pool.
  void watch_stops(const std::stop_token& runtime_stop) {
    cancel_unstarted.emplace(stop.get_token(), std::function<void()>([this] {
                               end_if_unstarted("task was cancelled before it started");
                             }));
    // Shutting the runtime down stops every task it runs or holds.
    forward_runtime_stop.emplace(runtime_stop, std::function<void()>([this] { stop.request_stop(); }));
  }
};

std::string describe_exception(std::exception_ptr error);

enum class Submitted { accepted, shutting_down, no_thread };

// A number no other runtime of the process has, so each thread knows whose pools started it.
std::uint64_t new_runtime_id();

// An elastic pool: a work item runs at once on an idle thread or on a new one, up to `max_threads`;
// beyond that it waits in the queue. Idle threads leave after `idle_timeout`, except the `kept_threads`
// started with the pool, and are joined at once by a thread kept for the process to join them. With
// `never_queues`, an item that finds no idle thread and gets no new one is refused rather than queued behind
// busy threads. The pools of one runtime share its `runtime` id (0: a new one): a thread of either
// joins no thread of either.
class Pool {
 public:
  // Throws std::system_error when a kept thread cannot be started.
  Pool(std::string name, std::size_t max_threads, std::chrono::milliseconds idle_timeout,
       std::size_t kept_threads = 0, bool never_queues = false, std::uint64_t runtime = 0);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Refused once the pool is shutting down, or when no thread can take the item at once or later (see
  // above); the item is then not run. With `at_once`, also refused when no idle or new thread takes it at
  // once, as for a pool that never queues.
  Submitted submit(std::move_only_function<void()> item, bool at_once = false);
  // Stops accepting work, runs what is queued and waits until every thread has left its loop. Called
  // from outside the runtime, it joins them all; called from a thread of the runtime (from its exit
  // hooks), it joins none and leaves them to whoever ends the pool after it (see Runtime::shutdown).
  void shutdown();
  std::size_t thread_count() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace detail

// Handle of one spawned work item. Dropping it leaves the work running.
template <class R>
class Task {
 public:
  Task() = default;
  explicit Task(std::shared_ptr<detail::TaskState<R>> state) : state_(std::move(state)) {}

  bool valid() const { return state_ != nullptr; }

  bool ready() const {
    std::lock_guard lock(state_->mutex);
    return state_->result.has_value();
  }

  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->done_cv.wait_for(lock, timeout, [&] { return state_->result.has_value(); });
  }

  // Blocks until the work item ends and moves its result out; call once.
  std::expected<R, TaskError> get() {
    std::unique_lock lock(state_->mutex);
    state_->done_cv.wait(lock, [&] { return state_->result.has_value(); });
    return std::move(*state_->result);
  }

  // The same, but the wait also ends once `stop` is requested: the item is then asked to stop (one
  // still queued ends at once) and, unless it has ended by then, the answer is a cancelled error while
  // the item runs on unwatched. Call once.
  std::expected<R, TaskError> get(std::stop_token stop) {
    {
      std::unique_lock lock(state_->mutex);
      if (state_->done_cv.wait(lock, stop, [&] { return state_->result.has_value(); })) {
        return std::move(*state_->result);
      }
    }
    // Outside the lock: the item's stop callbacks take it.
    state_->stop.request_stop();
    std::lock_guard lock(state_->mutex);
    if (state_->result.has_value()) {
      return std::move(*state_->result);
    }
    return std::unexpected(TaskError{TaskErrorKind::cancelled, "the wait for the task was stopped"});
  }

  void request_stop() { state_->stop.request_stop(); }
  std::stop_token stop_token() const { return state_->stop.get_token(); }

 private:
  std::shared_ptr<detail::TaskState<R>> state_;
};

template <class F>
using TaskResult = std::conditional_t<std::is_invocable_v<F, std::stop_token>,
                                      std::invoke_result<F, std::stop_token>, std::invoke_result<F>>::type;

// The blocking pool's size unless a runtime is given another; callers size their shares of it from it.
inline constexpr std::size_t kDefaultMaxBlocking = 256;

struct RuntimeOptions {
  std::size_t max_workers = 64;
  std::size_t max_blocking = kDefaultMaxBlocking;
  std::chrono::milliseconds idle_timeout{10'000};
  // Workers started with the runtime and kept until it shuts down, so work for them never waits for a
  // thread to be made; at most max_workers.
  std::size_t kept_workers = 0;
  // Blocking work that finds no idle thread and cannot get a new one is refused (its task ends
  // cancelled) instead of waiting for a busy thread: for work that may wait without end.
  bool blocking_never_queues = false;
  // Thread names, at most 15 bytes each.
  std::string worker_name = "velkor-worker";
  std::string blocking_name = "velkor-blocking";
};

// Owns the worker pool and the blocking pool. Destroying it (or shutdown) requests stop on every task
// it spawned and joins their threads.
class Runtime {
 public:
  // Throws std::system_error when a kept worker cannot be started.
  explicit Runtime(RuntimeOptions options = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  template <class F>
  Task<TaskResult<F>> spawn(F work) {
    return submit_to(workers_, std::move(work));
  }

  // For work that must be running to count as started (a loop that others rely on to serve or to stop
  // something): it runs on an idle worker or a new one, and is refused (its task ends cancelled) rather
  // than queued behind busy workers, where it might never be reached.
  template <class F>
  Task<TaskResult<F>> spawn_at_once(F work) {
    return submit_to(workers_, std::move(work), true);
  }

  // For work that blocks on files, the credential store, pipes or installers.
  template <class F>
  Task<TaskResult<F>> spawn_blocking(F work) {
    return submit_to(blocking_, std::move(work));
  }

  // Waits for every thread of both pools, so it must not be called from a task of this runtime. It may
  // be called, and the runtime ended, from the exit hooks of any number of its threads at once, worker
  // and blocking alike (exit hooks run once the thread has left its pool). Only threads from outside
  // the runtime join its threads: the owner's shutdown or spawn, or the process's reaper thread. A thread of
  // the runtime joins none, even from its exit hooks or a task's spawn, so every join goes from outside into
  // the runtime and no two threads wait for each other's end. A shutdown from an exit hook stops both
  // pools and waits for their threads to leave their loops, then returns; a later shutdown from outside
  // joins them all. When the runtime is ended (destroyed) on one of its own threads, the threads left
  // go to the reaper.
  // This assumes:
  // - the exit hooks and tasks never wait for an outside thread that is shutting the runtime down (it
  //   may be joining them);
  // - the reaper thread can be started once the runtime is ended on one of its own threads; when it
  //   cannot, the threads left are let go unjoined, and the process may end beneath their exit hooks.
  void shutdown();
  std::stop_token stop_token() const { return stop_.get_token(); }

 private:
  template <class F>
  Task<TaskResult<F>> submit_to(detail::Pool& pool, F work, bool at_once = false) {
    using R = TaskResult<F>;
    auto state = std::make_shared<detail::TaskState<R>>();
    state->watch_stops(stop_.get_token());
    auto item = [state, work = std::move(work)]() mutable {
      if (!state->begin()) {
        return;  // ended while it was queued
      }
      if (state->stop.stop_requested()) {
        state->finish(std::unexpected(TaskError{TaskErrorKind::cancelled, "task was cancelled"}));
        return;
      }
      try {
        if constexpr (std::is_void_v<R>) {
          invoke_work(work, state->stop.get_token());
          state->finish({});
        } else {
          state->finish(invoke_work(work, state->stop.get_token()));
        }
      } catch (...) {
        state->finish(std::unexpected(
            TaskError{TaskErrorKind::failed, detail::describe_exception(std::current_exception())}));
      }
    };
    switch (pool.submit(std::move(item), at_once)) {
      case detail::Submitted::accepted:
        break;
      case detail::Submitted::shutting_down:
        state->finish(std::unexpected(TaskError{TaskErrorKind::cancelled, "runtime is shut down"}));
        break;
      case detail::Submitted::no_thread:
        state->finish(
            std::unexpected(TaskError{TaskErrorKind::cancelled, "no thread could be started for the task"}));
        break;
    }
    return Task<R>(std::move(state));
  }

  template <class F>
  static decltype(auto) invoke_work(F& work, std::stop_token token) {
    if constexpr (std::is_invocable_v<F&, std::stop_token>) {
      return work(std::move(token));
    } else {
      return work();
    }
  }

  std::stop_source stop_;
  const std::uint64_t id_ = detail::new_runtime_id();
  detail::Pool workers_;
  detail::Pool blocking_;
};

// Sleeps for `duration` unless stopped first; answers true when the whole duration passed.
bool sleep_for(std::stop_token token, std::chrono::nanoseconds duration);

// Condition waits that also wake on stop. They answer pred() at the end, as the standard ones do.
template <class Lock, class Pred>
bool wait(std::condition_variable_any& cv, Lock& lock, std::stop_token token, Pred pred) {
  return cv.wait(lock, std::move(token), std::move(pred));
}

template <class Lock, class Rep, class Period, class Pred>
bool wait_for(std::condition_variable_any& cv, Lock& lock, std::stop_token token,
              std::chrono::duration<Rep, Period> timeout, Pred pred) {
  return cv.wait_for(lock, std::move(token), timeout, std::move(pred));
}

enum class SendResult { sent, full, closed, stopped };
using TrySend = SendResult;

// A bounded multi-producer multi-consumer channel. After close() senders are refused and receivers
// drain what is left, then get nothing.
template <class T>
class Channel {
 public:
  explicit Channel(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  template <class U>
  SendResult send(U&& value, std::stop_token token) {
    std::unique_lock lock(mutex_);
    if (!not_full_.wait(lock, token, [&] { return closed_ || items_.size() < capacity_; })) {
      return SendResult::stopped;
    }
    if (closed_) {
      return SendResult::closed;
    }
    items_.emplace_back(std::forward<U>(value));
    lock.unlock();
    not_empty_.notify_one();
    return SendResult::sent;
  }

  // The value is only consumed when it was sent.
  template <class U>
  SendResult try_send(U&& value) {
    std::unique_lock lock(mutex_);
    if (closed_) {
      return SendResult::closed;
    }
    if (items_.size() >= capacity_) {
      return SendResult::full;
    }
    items_.emplace_back(std::forward<U>(value));
    lock.unlock();
    not_empty_.notify_one();
    return SendResult::sent;
  }

  std::optional<T> recv(std::stop_token token) {
    std::unique_lock lock(mutex_);
    not_empty_.wait(lock, token, [&] { return closed_ || !items_.empty(); });
    return take(lock);
  }

  template <class Rep, class Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout, std::stop_token token = {}) {
    std::unique_lock lock(mutex_);
    not_empty_.wait_for(lock, token, timeout, [&] { return closed_ || !items_.empty(); });
    return take(lock);
  }

  std::optional<T> try_recv() {
    std::unique_lock lock(mutex_);
    return take(lock);
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    not_empty_.notify_all();
    not_full_.notify_all();
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  std::optional<T> take(std::unique_lock<std::mutex>& lock) {
    if (items_.empty()) {
      return std::nullopt;
    }
    std::optional<T> value(std::move(items_.front()));
    items_.pop_front();
    lock.unlock();
    not_full_.notify_one();
    return value;
  }

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable_any not_empty_;
  std::condition_variable_any not_full_;
  std::deque<T> items_;
  bool closed_ = false;
};

// A value set once, by the first caller of get_or_init; later callers get the same value.
template <class T>
class OnceCell {
 public:
  template <class F>
  const T& get_or_init(F&& init) {
    std::call_once(once_, [&] {
      value_.emplace(std::forward<F>(init)());
      ready_.store(true, std::memory_order_release);
    });
    return *value_;
  }

  const T* get() const { return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr; }

 private:
  std::once_flag once_;
  std::optional<T> value_;
  std::atomic<bool> ready_{false};
};

// Time as the product sees it, so schedules and time-outs can be tested without waiting.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point now_monotonic() const = 0;
  virtual std::chrono::system_clock::time_point now_wall() const = 0;
  // Answers true when the whole duration passed, false when stopped first.
  virtual bool sleep_for(std::stop_token token, std::chrono::nanoseconds duration) = 0;
};

class SystemClock final : public Clock {
 public:
  static SystemClock& instance();
  std::chrono::steady_clock::time_point now_monotonic() const override;
  std::chrono::system_clock::time_point now_wall() const override;
  bool sleep_for(std::stop_token token, std::chrono::nanoseconds duration) override;
};

// A clock that moves only when a test advances it. Sleepers wake when their deadline is reached.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(
      std::chrono::system_clock::time_point wall_start = std::chrono::system_clock::time_point{});

  std::chrono::steady_clock::time_point now_monotonic() const override;
  std::chrono::system_clock::time_point now_wall() const override;
  bool sleep_for(std::stop_token token, std::chrono::nanoseconds duration) override;

  void advance(std::chrono::nanoseconds duration);
  std::size_t sleepers() const;
  // Waits in real time, at most `timeout`, until `count` threads sleep on this clock.
  bool wait_for_sleepers(std::size_t count, std::chrono::milliseconds timeout) const;
  // Every duration ever slept on, in order; lets tests check schedules.
  std::deque<std::chrono::nanoseconds> sleeps() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable_any changed_;
  std::chrono::nanoseconds elapsed_{0};
  std::chrono::system_clock::time_point wall_start_;
  std::size_t sleepers_ = 0;
  std::deque<std::chrono::nanoseconds> sleeps_;
};

}  // namespace support::runtime
