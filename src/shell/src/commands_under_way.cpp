#include "shell/commands_under_way.hpp"

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace velkor_tarvo::shell {

namespace {

// The observers as a list that only grows at its head: a ticket's end takes the head and walks it
// without copying anything, so an end never needs memory it may not get.
struct Observer {
  std::function<void(std::size_t)> told;
  std::shared_ptr<const Observer> next;
};

}  // namespace

struct CommandsUnderWay::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t next = 0;
  std::map<std::uint64_t, std::stop_source> under_way;
  std::shared_ptr<const Observer> observers;
  // Ends being told to the observers: settle waits for them too.
  std::size_t telling = 0;
};

CommandsUnderWay::Ticket::Ticket(std::shared_ptr<Shared> shared, std::uint64_t id, std::stop_source stop)
    : shared_(std::move(shared)), id_(id), stop_(std::move(stop)) {}

CommandsUnderWay::Ticket::~Ticket() {
  if (!shared_) {
    return;
  }
  std::size_t left = 0;
  std::shared_ptr<const Observer> observers;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->under_way.erase(id_);
    left = shared_->under_way.size();
    observers = shared_->observers;
    if (observers) {
      ++shared_->telling;
    }
  }
  if (observers) {
    for (const Observer* observer = observers.get(); observer != nullptr; observer = observer->next.get()) {
      try {
        observer->told(left);
      } catch (...) {
        // An observer that fails (its note finds no memory) loses its note; the end goes on.
      }
    }
    std::lock_guard lock(shared_->mutex);
    --shared_->telling;
  }
  shared_->changed.notify_all();
}

CommandsUnderWay::CommandsUnderWay() : shared_(std::make_shared<Shared>()) {}

CommandsUnderWay::Ticket CommandsUnderWay::enter() {
  std::lock_guard lock(shared_->mutex);
  const auto id = shared_->next++;
  std::stop_source stop;
  shared_->under_way.emplace(id, stop);
  return Ticket(shared_, id, std::move(stop));
}

void CommandsUnderWay::on_end(std::function<void(std::size_t left)> observer) {
  auto added = std::make_shared<Observer>(Observer{std::move(observer), nullptr});
  std::lock_guard lock(shared_->mutex);
  added->next = std::move(shared_->observers);
  shared_->observers = std::move(added);
}

bool CommandsUnderWay::settle(std::chrono::steady_clock::time_point deadline) {
  std::vector<std::stop_source> stops;
  {
    std::lock_guard lock(shared_->mutex);
    for (const auto& [id, stop] : shared_->under_way) {
      stops.push_back(stop);
    }
  }
  // Outside the lock: a command's stop callbacks may end it, and its ticket takes the lock as it goes.
  for (auto& stop : stops) {
    stop.request_stop();
  }
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_until(lock, deadline,
                                     [&] { return shared_->under_way.empty() && shared_->telling == 0; });
}

}  // namespace velkor_tarvo::shell
