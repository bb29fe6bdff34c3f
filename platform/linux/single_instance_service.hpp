#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "platform/single_instance.hpp"
#include "support/socket.hpp"

namespace platform::linux_backend {

// The first instance listens on the per-user socket; a later launch hands over its arguments.
class SingleInstanceService {
 public:
  using Deliver = std::function<void(InstanceMessage)>;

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
