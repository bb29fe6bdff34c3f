#include "support/runtime.hpp"

#include <pthread.h>

#include <algorithm>
#include <list>
#include <system_error>
#include <thread>
#include <vector>

namespace support::runtime {
namespace detail {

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
  // Every thread is joined, never detached: a thread's exit hooks (OpenSSL's among them) may still run
  // after it has left its loop, and the process must not end beneath them. A thread that left its loop
  // names itself in `exited`; whoever next takes the lock to start a thread or shut down joins it.
  std::list<std::thread> started;
  std::vector<std::thread::id> exited;
  std::size_t joining = 0;  // taken out of `started` and not joined yet

  // A kept thread starts without an item and waits for work until the pool stops.
  void run(std::move_only_function<void()> first, bool kept) {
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
    exit_cv.notify_all();
  }

  // Takes the threads that left their loop out of `started`, under the lock; the caller joins them once
  // it has let the lock go.
  std::vector<std::thread> take_exited() {
    std::vector<std::thread> done;
    done.reserve(exited.size());
    for (const auto id : exited) {
      auto at = std::ranges::find(started, id, &std::thread::get_id);
      done.push_back(std::move(*at));
      started.erase(at);
    }
    exited.clear();
    joining += done.size();
    return done;
  }

  // Called without the lock.
  void join_all(std::vector<std::thread>& done) {
    if (done.empty()) {
      return;
    }
    for (auto& thread : done) {
      thread.join();
    }
    {
      std::lock_guard lock(mutex);
      joining -= done.size();
    }
    exit_cv.notify_all();
  }

  // Called with the lock held, so the new thread is in `started` before it can name itself in `exited`.
  // The caller has counted the thread already.
  void start_thread(std::shared_ptr<std::move_only_function<void()>> slot, bool kept,
                    const std::shared_ptr<Shared>& self) {
    // Allocated before a thread exists that would need joining; `exited` never grows at a thread's end.
    auto& place = started.emplace_back();
    try {
      exited.reserve(started.size());
      place = std::thread([self, slot = std::move(slot), kept] { self->run(std::move(*slot), kept); });
    } catch (...) {
      started.pop_back();
      throw;
    }
    pthread_setname_np(place.native_handle(), name.c_str());
  }
};

Pool::Pool(std::string name, std::size_t max_threads, std::chrono::milliseconds idle_timeout,
           std::size_t kept_threads, bool never_queues)
    : shared_(std::make_shared<Shared>()) {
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
}

Submitted Pool::submit(std::move_only_function<void()> item) {
  std::unique_lock lock(shared_->mutex);
  if (shared_->stopping) {
    return Submitted::shutting_down;
  }
  const bool idle_thread = shared_->idle > shared_->queue.size();
  if (!idle_thread && shared_->threads >= shared_->max_threads && shared_->never_queues) {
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
  ++shared_->threads;
  try {
    shared_->start_thread(slot, false, shared_);
    lock.unlock();
    shared_->join_all(done);
    return Submitted::accepted;
  } catch (const std::system_error&) {
    --shared_->threads;
    if (shared_->threads == 0) {
      lock.unlock();
      shared_->exit_cv.notify_all();
      shared_->join_all(done);
      return Submitted::no_thread;
    }
    if (shared_->never_queues) {
      lock.unlock();
      shared_->join_all(done);
      return Submitted::no_thread;
    }
    shared_->queue.push_back(std::move(*slot));
    lock.unlock();
    shared_->work_cv.notify_one();
    shared_->join_all(done);
    return Submitted::accepted;
  }
}

void Pool::shutdown() {
  std::unique_lock lock(shared_->mutex);
  shared_->stopping = true;
  shared_->work_cv.notify_all();
  shared_->exit_cv.wait(lock, [&] { return shared_->threads == 0; });
  auto done = shared_->take_exited();
  lock.unlock();
  shared_->join_all(done);
  // Another caller may still be joining threads it took: the pool is shut down once they are gone too.
  lock.lock();
  shared_->exit_cv.wait(lock, [&] { return shared_->joining == 0; });
}

std::size_t Pool::thread_count() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->threads;
}

}  // namespace detail

Runtime::Runtime(RuntimeOptions options)
    : workers_(options.worker_name, options.max_workers, options.idle_timeout, options.kept_workers),
      blocking_(options.blocking_name, options.max_blocking, options.idle_timeout, 0,
                options.blocking_never_queues) {}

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
