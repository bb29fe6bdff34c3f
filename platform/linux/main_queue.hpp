#pragma once

#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/types.hpp"

namespace platform::linux_backend {

// Work for the GTK main thread. Items run from an idle source in the order they were posted; once
// the queue is closed every pending and later item is cancelled instead.
class MainQueue : public std::enable_shared_from_this<MainQueue> {
 public:
  MainQueue() : main_(std::this_thread::get_id()) {}

  bool on_main() const { return std::this_thread::get_id() == main_; }

  // False when closed; `cancelled` then runs (or runs later for items still pending at close).
  bool post(std::function<void()> work, std::function<void()> cancelled = {});
  void close();

  // Runs `work` on the main thread and waits for its result; inline when already there.
  template <class T>
  Result<T> call(std::function<Result<T>()> work) {
    if (on_main()) {
      return work();
    }
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto future = promise->get_future();
    post([promise, work = std::move(work)] { promise->set_value(work()); },
         [promise] { promise->set_value(fail("the event loop has ended")); });
    return future.get();
  }

 private:
  struct Item {
    std::function<void()> work;
    std::function<void()> cancelled;
  };
  static int drain(void* data);

  std::thread::id main_;
  std::mutex mutex_;
  std::deque<Item> items_;
  bool scheduled_ = false;
  bool closed_ = false;
};

}  // namespace platform::linux_backend
