#include "support/runtime.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <list>
#include <thread>
#include <vector>

namespace support::runtime {
namespace detail {

namespace {

// The runtime whose pools started this thread, 0 for any other thread. Trivially destructible, so it
// still holds while the thread's exit hooks run.
thread_local std::uint64_t started_by = 0;

std::atomic<std::uint64_t> last_runtime{0};

}  // namespace

std::uint64_t new_runtime_id() {
  return last_runtime.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::string describe_exception(std::exception_ptr error) {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

struct Pool::Shared {
  std::uint64_t runtime = 0;
  std::string name;
  std::size_t max_threads;
  std::chrono::milliseconds idle_timeout;
  bool never_queues = false;

  mutable std::mutex mutex;
  std::condition_variable work_cv;
  std::condition_variable exit_cv;
  std::deque<std::move_only_function<void()>> queue;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool stopping = false;
  // Every thread is joined: a thread's exit hooks (OpenSSL's among them) may still run after it has left
  // its loop, and the process must not end beneath them. A thread that left its loop names itself in
  // `exited`; the reaper, or whoever next takes the lock to start a thread or shut down from outside the
  // runtime, joins it. A thread of the runtime joins none of its threads (see Runtime::shutdown), so no
  // two of them ever wait for each other's end.
  std::list<std::thread> started;
  std::vector<std::thread::id> exited;
  std::vector<std::thread::id> joining;  // taken out of `started` and not joined yet

  // A kept thread starts without an item and waits for work until the pool stops.
  void run(std::move_only_function<void()> first, bool kept, const std::shared_ptr<Shared>& self) {
    if (first) {
      first();
      first = nullptr;
    }
    std::unique_lock lock(mutex);
    for (;;) {
      ++idle;
      const auto ready = [&] { return stopping || !queue.empty(); };
      bool woke = true;
      if (kept) {
        work_cv.wait(lock, ready);
      } else {
        woke = work_cv.wait_for(lock, idle_timeout, ready);
      }
      --idle;
      if (queue.empty() && (stopping || !woke)) {
        break;
      }
      auto item = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      item();
      item = nullptr;  // release what the work captured before waiting again
      lock.lock();
    }
    --threads;
    exited.push_back(std::this_thread::get_id());
    const bool left_idle = !stopping;
    exit_cv.notify_all();
    lock.unlock();
    // The shutdown that stopped a thread joins it; one that left on its idle time-out would otherwise
    // wait, finished and holding its stack, for the pool's next start.
    if (left_idle) {
      reap_later(self);
    }
  }

  bool own_thread() const { return started_by == runtime; }

  // Takes at most `most` of the threads that left their loop out of `started` under the lock, none when
  // the caller is a thread of the runtime; the caller joins them once it has let the lock go. Allocates
  // nothing.
  std::list<std::thread> take_exited(std::size_t most = std::numeric_limits<std::size_t>::max()) {
    std::list<std::thread> done;
    if (own_thread()) {
      return done;
    }
    std::erase_if(exited, [&](std::thread::id id) {
      if (done.size() == most) {
        return false;
      }
      done.splice(done.end(), started, std::ranges::find(started, id, &std::thread::get_id));
      joining.push_back(id);
      return true;
    });
    return done;
  }

  // Called without the lock.
  void join_all(std::list<std::thread>& done) {
    if (done.empty()) {
      return;
    }
    // A thread taken may be waiting in a shutdown from its exit hooks for the joins to end; it no longer
    // waits for its own.
    exit_cv.notify_all();
    for (auto& thread : done) {
      const auto id = thread.get_id();
      thread.join();
      std::lock_guard lock(mutex);
      std::erase(joining, id);
    }
    exit_cv.notify_all();
  }

  // Joins at most `most` of the threads that have left, on the caller's thread; answers how many.
  std::size_t join_exited(std::size_t most = std::numeric_limits<std::size_t>::max()) {
    std::unique_lock lock(mutex);
    auto done = take_exited(most);
    lock.unlock();
    join_all(done);
    return done.size();
  }

  // Called with the lock held, so the new thread is in `started` before it can name itself in `exited`.
  // The caller has counted the thread already.
  void start_thread(std::shared_ptr<std::move_only_function<void()>> slot, bool kept,
                    const std::shared_ptr<Shared>& self) {
    // Allocated before a thread exists that would need joining; `exited` and `joining` never grow at a
    // thread's end.
    auto& place = started.emplace_back();
    try {
      exited.reserve(started.size());
      joining.reserve(started.size() + joining.size());
      place = std::thread([self, slot = std::move(slot), kept] {
        started_by = self->runtime;
        self->run(std::move(*slot), kept, self);
      });
    } catch (...) {
      started.pop_back();
      throw;
    }
    pthread_setname_np(place.native_handle(), name.c_str());
  }

  // The pool ends on a thread of its runtime, from its exit hooks: that thread joined none, and nobody
  // ends the pool after it, so the threads left (the caller's own among them) go to the reaper. When
  // the reaper cannot be started they are let go, and the process may end beneath their exit hooks.
  static void hand_over_threads_left(const std::shared_ptr<Shared>& self) {
    {
      std::lock_guard lock(self->mutex);
      if (self->exited.empty()) {
        return;
      }
    }
    if (reap_later(self)) {
      return;
    }
    std::lock_guard lock(self->mutex);
    for (const auto id : self->exited) {
      auto at = std::ranges::find(self->started, id, &std::thread::get_id);
      at->detach();
      self->started.erase(at);
    }
    self->exited.clear();
  }

  class Reaper;
  // Whether the reaper took the pool, to join every thread that has left it.
  static bool reap_later(std::shared_ptr<Shared> pool) noexcept;
};

// One thread for the whole process joins the threads that leave their pools on the idle time-out, as
// soon as their exit hooks have run, and those left when a runtime ends on one of its own threads.
// Started by the first such leave and kept for the life of the process, like the pools that outlive it;
// when it cannot be started, the pool's next start from outside its runtime (from inside, the pool is
// offered to the reaper again) or its shutdown from outside joins the thread, as it joins those that a
// shutdown stopped.
class Pool::Shared::Reaper {
 public:
  static Reaper& instance() {
    // Never destroyed: its thread may still be joining while the process ends.
    static auto* reaper = new Reaper();
    return *reaper;
  }

  bool take(std::shared_ptr<Shared> pool) noexcept {
    std::lock_guard lock(mutex_);
    try {
      pools_.push_back(std::move(pool));
      if (!running_) {
        std::thread thread([this] { loop(); });
        pthread_setname_np(thread.native_handle(), "velkor-reaper");
        thread.detach();
        running_ = true;
      }
    } catch (...) {
      if (!running_) {
        pools_.clear();
      }
      return false;
    }
    ready_.notify_one();
    return true;
  }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [&] { return !pools_.empty(); });
      auto pool = std::move(pools_.front());
      pools_.pop_front();
      lock.unlock();
      // One at a time: a thread whose exit hooks end its pool waits for no join the reaper holds back.
      while (pool->join_exited(1) != 0) {
      }
      pool.reset();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::shared_ptr<Shared>> pools_;
  bool running_ = false;
};

bool Pool::Shared::reap_later(std::shared_ptr<Shared> pool) noexcept {
  return Reaper::instance().take(std::move(pool));
}

Pool::Pool(std::string name, std::size_t max_threads, std::chrono::milliseconds idle_timeout,
           std::size_t kept_threads, bool never_queues, std::uint64_t runtime)
    : shared_(std::make_shared<Shared>()) {
  shared_->runtime = runtime == 0 ? new_runtime_id() : runtime;
  name.resize(std::min<std::size_t>(name.size(), 15));  // the longest thread name Linux keeps
  shared_->name = std::move(name);
  shared_->max_threads = max_threads == 0 ? 1 : max_threads;
  shared_->idle_timeout = idle_timeout;
  shared_->never_queues = never_queues;
  try {
    for (std::size_t i = 0; i < std::min(kept_threads, shared_->max_threads); ++i) {
      std::lock_guard lock(shared_->mutex);
      ++shared_->threads;
      try {
        shared_->start_thread(std::make_shared<std::move_only_function<void()>>(), true, shared_);
      } catch (...) {
        --shared_->threads;
        throw;
      }
    }
  } catch (...) {
    shutdown();
    throw;
  }
}

Pool::~Pool() {
  shutdown();
  if (shared_->own_thread()) {
    Shared::hand_over_threads_left(shared_);
  }
}

Submitted Pool::submit(std::move_only_function<void()> item, bool at_once) {
  std::unique_lock lock(shared_->mutex);
  if (shared_->stopping) {
    return Submitted::shutting_down;
  }
  const bool never_queues = shared_->never_queues || at_once;
  const bool idle_thread = shared_->idle > shared_->queue.size();
  if (!idle_thread && shared_->threads >= shared_->max_threads && never_queues) {
    return Submitted::no_thread;
  }
  if (idle_thread || shared_->threads >= shared_->max_threads) {
    shared_->queue.push_back(std::move(item));
    lock.unlock();
    shared_->work_cv.notify_one();
    return Submitted::accepted;
  }
  // The new thread takes its first item from this slot, so when the thread cannot be created the item
  // is still here to hand to the threads that exist.
  auto slot = std::make_shared<std::move_only_function<void()>>(std::move(item));
  auto done = shared_->take_exited();
  // The runtime's own threads join none: the threads that left on their idle time-out go to the reaper
  // again, in case it could not be started when they left.
  const bool to_reaper = shared_->own_thread() && !shared_->exited.empty();
  ++shared_->threads;
  Submitted answer = Submitted::accepted;
  bool made = true;
  try {
    shared_->start_thread(slot, false, shared_);
  } catch (...) {
    // No thread for the item, for want of a system resource or of memory.
    made = false;
    --shared_->threads;
  }
  if (!made) {
    answer = Submitted::no_thread;
    if (shared_->threads > 0 && !never_queues) {
      try {
        shared_->queue.push_back(std::move(*slot));
        answer = Submitted::accepted;
      } catch (...) {
      }
    }
  }
  lock.unlock();
  if (!made) {
    shared_->exit_cv.notify_all();
    shared_->work_cv.notify_one();
  }
  shared_->join_all(done);
  if (to_reaper) {
    Shared::reap_later(shared_);
  }
  return answer;
}

void Pool::shutdown() {
  std::unique_lock lock(shared_->mutex);
  shared_->stopping = true;
  shared_->work_cv.notify_all();
  shared_->exit_cv.wait(lock, [&] { return shared_->threads == 0; });
  lock.unlock();
  shared_->join_exited();
  // Another caller may still be joining threads it took: the pool is shut down once they are gone too,
  // unless this very thread is among them (its exit hooks shut the pool down): it is left to that caller,
  // who wakes it when it takes it.
  lock.lock();
  const auto me = std::this_thread::get_id();
  shared_->exit_cv.wait(lock, [&] {
    return shared_->joining.empty() || std::ranges::find(shared_->joining, me) != shared_->joining.end();
  });
}

std::size_t Pool::thread_count() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->threads;
}

}  // namespace detail

Runtime::Runtime(RuntimeOptions options)
    : workers_(options.worker_name, options.max_workers, options.idle_timeout, options.kept_workers, false,
               id_),
      blocking_(options.blocking_name, options.max_blocking, options.idle_timeout, 0,
                options.blocking_never_queues, id_) {}

Runtime::~Runtime() {
  shutdown();
}

void Runtime::shutdown() {
  stop_.request_stop();
  workers_.shutdown();
  blocking_.shutdown();
}

bool sleep_for(std::stop_token token, std::chrono::nanoseconds duration) {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  cv.wait_for(lock, token, duration, [] { return false; });
  return !token.stop_requested();
}

SystemClock& SystemClock::instance() {
  static SystemClock clock;
  return clock;
}

std::chrono::steady_clock::time_point SystemClock::now_monotonic() const {
  return std::chrono::steady_clock::now();
}

std::chrono::system_clock::time_point SystemClock::now_wall() const {
  return std::chrono::system_clock::now();
}

bool SystemClock::sleep_for(std::stop_token token, std::chrono::nanoseconds duration) {
  return runtime::sleep_for(std::move(token), duration);
}

ManualClock::ManualClock(std::chrono::system_clock::time_point wall_start) : wall_start_(wall_start) {}

std::chrono::steady_clock::time_point ManualClock::now_monotonic() const {
  std::lock_guard lock(mutex_);
  return std::chrono::steady_clock::time_point(elapsed_);
}

std::chrono::system_clock::time_point ManualClock::now_wall() const {
  std::lock_guard lock(mutex_);
  return wall_start_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(elapsed_);
}

bool ManualClock::sleep_for(std::stop_token token, std::chrono::nanoseconds duration) {
  std::unique_lock lock(mutex_);
  sleeps_.push_back(duration);
  const auto deadline = elapsed_ + duration;
  ++sleepers_;
  changed_.notify_all();
  const bool reached = changed_.wait(lock, token, [&] { return elapsed_ >= deadline; });
  --sleepers_;
  changed_.notify_all();
  return reached;
}

void ManualClock::advance(std::chrono::nanoseconds duration) {
  {
    std::lock_guard lock(mutex_);
    elapsed_ += duration;
  }
  changed_.notify_all();
}

std::size_t ManualClock::sleepers() const {
  std::lock_guard lock(mutex_);
  return sleepers_;
}

bool ManualClock::wait_for_sleepers(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return sleepers_ >= count; });
}

std::deque<std::chrono::nanoseconds> ManualClock::sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

}  // namespace support::runtime
