#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>

namespace velkor_tarvo::shell {

// The page's task commands from their dispatch to their end. The app's end lets those sent before the
// quit finish what they decide (a stop the company must hear above all) before the bridge ends.
class CommandsUnderWay {
  struct Shared;

 public:
  // One command under way until the ticket goes; its stop is requested when the app ends.
  class Ticket {
   public:
    Ticket(Ticket&& other) noexcept = default;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    Ticket& operator=(Ticket&&) = delete;
    ~Ticket();
    std::stop_source& stop() { return stop_; }

   private:
    friend class CommandsUnderWay;
    Ticket(std::shared_ptr<Shared> shared, std::uint64_t id, std::stop_source stop);
    std::shared_ptr<Shared> shared_;
    std::uint64_t id_;
    std::stop_source stop_;
  };

  CommandsUnderWay();

  // Called as a command is dispatched, before its task is spawned.
  Ticket enter();
  // Asks every command under way to stop (those that can end early do) and waits until all have ended,
  // or `deadline`; whether they all ended before it.
  bool settle(std::chrono::steady_clock::time_point deadline);
  // Adds an observer told, on the ending command's thread and before settle can see the command gone,
  // how many commands are still under way once one ends; the app's end notes them in its log.
  void on_end(std::function<void(std::size_t left)> observer);

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace velkor_tarvo::shell
