#pragma once

// A value behind a mutex that becomes unusable for good once an exception unwinds through a held guard:
// the holder stopped half-way, so the value may break its invariants. Callers get an explicit answer
// ("unusable") instead of the value, and decide what that means for them.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <expected>
#include <mutex>
#include <stop_token>
#include <type_traits>
#include <utility>

namespace support::sync {

struct Unusable {
  friend bool operator==(Unusable, Unusable) = default;
};

enum class TryLockFailure {
  would_block,  // another holder has it right now
  unusable,
};

template <class T>
class PoisonableMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_at_lock_(other.exceptions_at_lock_) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
        lock_ = std::move(other.lock_);
        exceptions_at_lock_ = other.exceptions_at_lock_;
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }

    T& operator*() const noexcept { return owner_->value_; }
    T* operator->() const noexcept { return &owner_->value_; }

    // Releases the lock while waiting on `changed` until `ready()` holds, `stop` is requested or
    // `deadline` passes; holds it again on return. Returns `ready()`. The value may have been
    // poisoned meanwhile: callers that care ask the mutex.
    template <class Clock, class Duration, class Ready>
    bool wait_until(std::condition_variable_any& changed, std::stop_token stop,
                    const std::chrono::time_point<Clock, Duration>& deadline, Ready ready) {
      return changed.wait_until(lock_, stop, deadline, std::move(ready));
    }
    template <class Ready>
    bool wait(std::condition_variable_any& changed, std::stop_token stop, Ready ready) {
      return changed.wait(lock_, stop, std::move(ready));
    }

   private:
    friend class PoisonableMutex;
    Guard(PoisonableMutex& owner, std::unique_lock<std::mutex> lock, int exceptions_at_lock) noexcept
        : owner_(&owner), lock_(std::move(lock)), exceptions_at_lock_(exceptions_at_lock) {}

    void release() noexcept {
      if (owner_ == nullptr) {
        return;
      }
      // More exceptions in flight than when the lock was taken: one is unwinding through this guard.
      if (std::uncaught_exceptions() > exceptions_at_lock_) {
        owner_->poisoned_.store(true, std::memory_order_release);
      }
      owner_ = nullptr;
      lock_.unlock();
    }

    PoisonableMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_lock_;
  };

  template <class... Args>
  requires std::is_constructible_v<T, Args...>
  explicit PoisonableMutex(Args&&... args) : value_(std::forward<Args>(args)...) {}
  PoisonableMutex(const PoisonableMutex&) = delete;
  PoisonableMutex& operator=(const PoisonableMutex&) = delete;

  std::expected<Guard, Unusable> lock() {
    const int exceptions = std::uncaught_exceptions();
    std::unique_lock lock(mutex_);
    if (poisoned()) {
      return std::unexpected(Unusable{});
    }
    return Guard(*this, std::move(lock), exceptions);
  }

  // For the few operations that must go on with a poisoned value (a reset that rewrites it whole, a
  // diagnostic read). The mark stays.
  Guard lock_ignoring_poison() {
    const int exceptions = std::uncaught_exceptions();
    return Guard(*this, std::unique_lock(mutex_), exceptions);
  }

  std::expected<Guard, TryLockFailure> try_lock() {
    const int exceptions = std::uncaught_exceptions();
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
      return std::unexpected(TryLockFailure::would_block);
    }
    if (poisoned()) {
      return std::unexpected(TryLockFailure::unusable);
    }
    return Guard(*this, std::move(lock), exceptions);
  }

  bool poisoned() const noexcept { return poisoned_.load(std::memory_order_acquire); }

  // Marks the value unusable as an escaped exception would, so callers' answers for it can be tested.
  void poison_for_test() noexcept { poisoned_.store(true, std::memory_order_release); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace support::sync
