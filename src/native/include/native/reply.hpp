#pragma once

// The sending end of a reply channel that a task awaits: it offers without waiting, and closes the
// channel when its last copy goes, so a waiter that received nothing learns that the sender is done.

#include <memory>
#include <utility>

#include "support/runtime.hpp"

namespace velkor_tarvo::native {

template <class T>
class ReplySender {
 public:
  explicit ReplySender(std::shared_ptr<support::runtime::Channel<T>> channel)
      : channel_(std::move(channel)) {}
  ~ReplySender() { channel_->close(); }
  ReplySender(const ReplySender&) = delete;
  ReplySender& operator=(const ReplySender&) = delete;

  // Dropped when the waiter is gone or the channel is full.
  void offer(T value) { (void)channel_->try_send(std::move(value)); }

 private:
  std::shared_ptr<support::runtime::Channel<T>> channel_;
};

}  // namespace velkor_tarvo::native
