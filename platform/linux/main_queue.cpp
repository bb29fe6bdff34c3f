#include "main_queue.hpp"

#include <glib.h>

#include <exception>

#include "support/log.hpp"

namespace platform::linux_backend {
namespace {

// One failing item must not take the rest of its batch with it.
void run_guarded(const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& error) {
    support::log::get("platform")->error("main-thread work failed: {}", error.what());
  } catch (...) {
    support::log::get("platform")->error("main-thread work failed with an unknown exception");
  }
}

}  // namespace

bool MainQueue::post(std::function<void()> work, std::function<void()> cancelled) {
  bool schedule = false;
  bool closed = false;
  {
    std::lock_guard lock(mutex_);
    closed = closed_;
    if (!closed) {
      items_.push_back(Item{std::move(work), std::move(cancelled)});
      if (!scheduled_) {
        scheduled_ = true;
        schedule = true;
      }
    }
  }
  if (closed) {
    if (cancelled) {
      cancelled();
    }
    return false;
  }
  if (schedule) {
    auto* self = new std::shared_ptr<MainQueue>(shared_from_this());
    g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, self,
                    [](gpointer data) { delete static_cast<std::shared_ptr<MainQueue>*>(data); });
  }
  return true;
}

int MainQueue::drain(void* data) {
  auto& self = *static_cast<std::shared_ptr<MainQueue>*>(data);
  std::deque<Item> batch;
  {
    std::lock_guard lock(self->mutex_);
    batch.swap(self->items_);
    self->scheduled_ = false;
  }
  for (auto& item : batch) {
    run_guarded(item.work);
  }
  return G_SOURCE_REMOVE;
}

void MainQueue::close() {
  std::deque<Item> pending;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    pending.swap(items_);
  }
  for (auto& item : pending) {
    if (item.cancelled) {
      run_guarded(item.cancelled);
    }
  }
}

}  // namespace platform::linux_backend
