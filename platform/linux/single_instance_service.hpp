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
// acts on it; refused (the quit began, the event loop ended, or the launch gave up), it never will.
class HandOver {
 public:
  enum class State { waiting, taken, refused };

  // On the main thread: whether the launch is to be acted on there (not refused before).
  bool take();
  // Refuses a launch not taken yet; gives what was decided.
  State refuse();
  // What was decided by `deadline` (waiting when nothing was yet).
  State wait(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mutex_;
  std::condition_variable decided_;
  State state_ = State::waiting;
};

// Who owns the app's instance: the holder of an advisory lock beside the per-user socket. The owner
// listens on the socket; a later launch hands over its arguments and ends once the owner answers that
// it took them. A launch the owner cannot take yet waits for it; one the owner refuses because it is
// ending waits for the lock and becomes the next owner.
class SingleInstanceService {
 public:
  // The launch as the main thread will take it, or nullptr when it never will (the quit began).
  using Deliver = std::function<std::shared_ptr<HandOver>(InstanceMessage)>;

  // Either hands the launch to a running instance (returns nullptr: the caller ends with code 0)
  // or becomes the instance that listens. Fails when neither settles within `patience`.
  static Result<std::unique_ptr<SingleInstanceService>> claim(std::string_view identifier,
                                                              const InstanceMessage& launch, Deliver deliver,
                                                              std::chrono::milliseconds patience);
  ~SingleInstanceService();
  // Refuses the launch waiting, stops listening, removes the socket and lets go of the lock, in that
  // order, so that the next owner finds nothing of this one.
  void release();

 private:
  SingleInstanceService(support::socket::Listener listener, int lock_fd, Deliver deliver);
  void serve();
  void answer(support::socket::Stream& client, InstanceMessage message);

  std::optional<support::socket::Listener> listener_;
  int lock_fd_;
  Deliver deliver_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace platform::linux_backend
