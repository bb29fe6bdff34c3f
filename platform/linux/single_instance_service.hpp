#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/single_instance.hpp"
#include "support/socket.hpp"

namespace platform::linux_backend {

// A launch handed to the running instance, waiting for its main thread to take it. Taken, the instance
// acts on it; refused (the event loop ended, or the quit began, or the wait ran out), it never will.
class HandOver {
 public:
  // On the main thread: whether the launch is to be acted on there (not refused before).
  bool take();
  void refuse();
  // Whether the launch was taken by `deadline`; refused from then on when not.
  bool wait_taken(std::chrono::steady_clock::time_point deadline);

 private:
  enum class State { waiting, taken, refused };
  std::mutex mutex_;
  std::condition_variable decided_;
  State state_ = State::waiting;
};

// The first instance listens on the per-user socket; a later launch hands over its arguments, and ends
// only once the running instance answers that it took them.
class SingleInstanceService {
 public:
  // Whether the running instance will act on the launch.
  using Deliver = std::function<bool(InstanceMessage)>;

  // Either hands the launch to a running instance (returns nullptr: the caller ends with code 0)
  // or becomes the instance that listens.
  static Result<std::unique_ptr<SingleInstanceService>> claim(std::string_view identifier,
                                                              const InstanceMessage& launch, Deliver deliver);
  ~SingleInstanceService();
  // Stops listening and removes the socket, so that a new process can claim it.
  void release();

 private:
  SingleInstanceService(support::socket::Listener listener, Deliver deliver);
  void serve();

  std::optional<support::socket::Listener> listener_;
  Deliver deliver_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace platform::linux_backend
