#include "support/runtime.hpp"

#include <pthread.h>

#include <algorithm>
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

  mutable std::mutex mutex;
  std::condition_variable work_cv;
  std::condition_variable exit_cv;
  std::deque<std::move_only_function<void()>> queue;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool stopping = false;

  void run(std::move_only_function<void()> first) {
    first();
    first = nullptr;
    std::unique_lock lock(mutex);
    for (;;) {
      ++idle;
      const bool woke = work_cv.wait_for(lock, idle_timeout, [&] { return stopping || !queue.empty(); });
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
    exit_cv.notify_all();
  }
};

Pool::Pool(std::string name, std::size_t max_threads, std::chrono::milliseconds idle_timeout)
    : shared_(std::make_shared<Shared>()) {
  name.resize(std::min<std::size_t>(name.size(), 15));  // the longest thread name Linux keeps
  shared_->name = std::move(name);
  shared_->max_threads = max_threads == 0 ? 1 : max_threads;
  shared_->idle_timeout = idle_timeout;
}

Pool::~Pool() {
  shutdown();
}

bool Pool::submit(std::move_only_function<void()> item) {
  std::unique_lock lock(shared_->mutex);
  if (shared_->stopping) {
    return false;
  }
  if (shared_->idle > shared_->queue.size() || shared_->threads >= shared_->max_threads) {
    shared_->queue.push_back(std::move(item));
    lock.unlock();
    shared_->work_cv.notify_one();
    return true;
  }
  // The new thread takes its first item from this slot, so when the thread cannot be created the item
  // is still here to hand to the threads that exist.
  auto slot = std::make_shared<std::move_only_function<void()>>(std::move(item));
  ++shared_->threads;
  lock.unlock();
  try {
    // Threads are detached and counted; shutdown waits for the count to reach zero, so a thread that
    // leaves on its idle timeout needs no joining.
    std::thread worker([shared = shared_, slot] { shared->run(std::move(*slot)); });
    pthread_setname_np(worker.native_handle(), shared_->name.c_str());
    worker.detach();
    return true;
  } catch (const std::system_error&) {
    lock.lock();
    --shared_->threads;
    if (shared_->threads == 0) {
      lock.unlock();
      shared_->exit_cv.notify_all();
      return false;
    }
    shared_->queue.push_back(std::move(*slot));
    lock.unlock();
    shared_->work_cv.notify_one();
    return true;
  }
}

void Pool::shutdown() {
  std::unique_lock lock(shared_->mutex);
  shared_->stopping = true;
  shared_->work_cv.notify_all();
  shared_->exit_cv.wait(lock, [&] { return shared_->threads == 0; });
}

std::size_t Pool::thread_count() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->threads;
}

}  // namespace detail

Runtime::Runtime(RuntimeOptions options)
    : workers_(options.worker_name, options.max_workers, options.idle_timeout),
      blocking_(options.blocking_name, options.max_blocking, options.idle_timeout) {}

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
