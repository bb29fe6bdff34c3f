#include "shell/connection_state.hpp"

namespace velkor_tarvo::connection {

std::uint64_t ConnectionState::begin_connection() {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    generation = ++generation_;
    live_ = true;
    access_confirmed_ = false;
    presentation_confirmed_ = false;
  }
  changed_.notify_all();
  return generation;
}

GenerationChange ConnectionState::cancel_connection_generation() {
  GenerationChange change;
  {
    std::lock_guard lock(mutex_);
    if (poisoned()) {
      return {false, generation_};
    }
    change = {true, ++generation_};
    live_ = false;
  }
  changed_.notify_all();
  return change;
}

GenerationChange ConnectionState::end_connection_if_current(std::uint64_t g) {
  GenerationChange change;
  {
    std::lock_guard lock(mutex_);
    if (poisoned() || generation_ != g || !live_) {
      return {false, generation_};
    }
    change = {true, ++generation_};
    live_ = false;
  }
  changed_.notify_all();
  return change;
}

bool ConnectionState::confirm_connection(std::uint64_t g, Confirmation which) {
  {
    std::lock_guard lock(mutex_);
    if (poisoned() || generation_ != g || !live_) {
      return false;
    }
    (which == Confirmation::access ? access_confirmed_ : presentation_confirmed_) = true;
  }
  changed_.notify_all();
  return true;
}

bool ConnectionState::wait_for_confirmations(std::uint64_t g, std::chrono::nanoseconds timeout) {
  std::unique_lock lock(mutex_);
  if (poisoned()) {
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (generation_ != g || !live_) {
      return false;
    }
    if (access_confirmed_ && presentation_confirmed_) {
      return true;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      live_ = false;
      lock.unlock();
      changed_.notify_all();
      return false;
    }
    changed_.wait_for(lock, deadline - now);
    if (poisoned()) {
      return false;
    }
  }
}

bool ConnectionState::connection_is_current(std::uint64_t g) {
  std::lock_guard lock(mutex_);
  return !poisoned() && generation_ == g;
}

bool ConnectionState::connection_is_current_and_live(std::uint64_t g) {
  std::lock_guard lock(mutex_);
  return !poisoned() && generation_ == g && live_;
}

ConnectionState::Snapshot ConnectionState::snapshot() {
  std::lock_guard lock(mutex_);
  return {generation_, live_, access_confirmed_, presentation_confirmed_};
}

}  // namespace velkor_tarvo::connection
