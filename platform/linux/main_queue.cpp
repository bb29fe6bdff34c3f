#include "main_queue.hpp"

#include <glib.h>

namespace platform::linux_backend {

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
    item.work();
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
      item.cancelled();
    }
  }
}

}  // namespace platform::linux_backend
