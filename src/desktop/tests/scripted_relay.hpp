#pragma once

// The company relay as a script: each endpoint answers its queued steps in turn, then its fallback.
// Every call is recorded; a held step waits like a long poll until its transfer is aborted.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/bridge.hpp"
#include "eventually.hpp"

namespace velkor_tarvo::desktop::testing {

class ScriptedRelay : public std::enable_shared_from_this<ScriptedRelay> {
 public:
  struct Step {
    std::optional<Json> reply;  // none: the call fails
    std::uint64_t elapsed_ms = 0;
    bool hold = false;  // wait until the transfer is aborted (or 10 s), then fail
    bool late = false;  // read only once the test lets late reads through; never when aborted first
  };
  struct Call {
    std::string endpoint;
    Json body;
    bool bearer = false;
    bool aborted = false;
    // The company's count of the calls it has read when it read this one; 0 while (or if never) read.
    std::uint64_t read = 0;
  };

  static Step answer(Json reply, std::uint64_t elapsed_ms = 0) {
    return Step{std::move(reply), elapsed_ms, false};
  }
  static Step failure() { return Step{}; }
  static Step held() { return Step{std::nullopt, 0, true}; }
  // A company that reads the call only later, answering `reply` then.
  static Step read_late(Json reply) { return Step{std::move(reply), 0, false, true}; }

  // Lets every late call waiting, and each one after, be read.
  void read_late_calls() {
    std::lock_guard lock(mutex_);
    late_open_ = true;
    changed_.notify_all();
  }

  void push(const std::string& endpoint, Step step) {
    std::lock_guard lock(mutex_);
    queued_[endpoint].push_back(std::move(step));
  }
  void fallback(const std::string& endpoint, Step step) {
    std::lock_guard lock(mutex_);
    fallbacks_[endpoint] = std::move(step);
  }

  RelayTransport transport() {
    return
        [self = shared_from_this()](const NativeHttp&, std::string_view endpoint, const Json& body,
                                    const support::SecretString* bearer, std::size_t, std::stop_token stop) {
          return self->call(endpoint, body, bearer, stop);
        };
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<Call> calls_to(std::string_view endpoint) const {
    std::vector<Call> found;
    for (auto& call : calls()) {
      if (call.endpoint == endpoint) {
        found.push_back(call);
      }
    }
    return found;
  }
  std::vector<std::string> endpoints() const {
    std::vector<std::string> names;
    for (auto& call : calls()) {
      names.push_back(call.endpoint);
    }
    return names;
  }
  // Waits in real time, at most `limit`, until `done` holds for the calls so far.
  bool wait_until(const std::function<bool(const std::vector<Call>&)>& done,
                  std::chrono::milliseconds limit = velkor_test::kPatience) const {
    std::unique_lock lock(mutex_);
    return velkor_test::wait_until(changed_, lock, limit, [&] { return done(calls_); });
  }
  bool wait_for_calls(std::string_view endpoint, std::size_t count,
                      std::chrono::milliseconds limit = velkor_test::kPatience) const {
    return wait_until(
        [&](const std::vector<Call>& calls) {
          std::size_t seen = 0;
          for (auto& call : calls) {
            seen += call.endpoint == endpoint;
          }
          return seen >= count;
        },
        limit);
  }

 private:
  std::optional<RelayReply> call(std::string_view endpoint, const Json& body,
                                 const support::SecretString* bearer, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    const std::string name(endpoint);
    Step step;
    if (auto& queue = queued_[name]; !queue.empty()) {
      step = std::move(queue.front());
      queue.pop_front();
    } else if (auto found = fallbacks_.find(name); found != fallbacks_.end()) {
      step = found->second;
    }
    calls_.push_back(Call{name, body, bearer != nullptr, false, step.late ? 0 : ++read_});
    const std::size_t index = calls_.size() - 1;
    changed_.notify_all();
    if (step.late) {
      lock.unlock();
      std::stop_callback wake(stop, [this] {
        std::lock_guard inner(mutex_);
        changed_.notify_all();
      });
      lock.lock();
      velkor_test::wait_until(changed_, lock, velkor_test::kPatience,
                              [&] { return stop.stop_requested() || late_open_; });
      if (!late_open_) {
        calls_[index].aborted = true;
        changed_.notify_all();
        return std::nullopt;
      }
      calls_[index].read = ++read_;
      changed_.notify_all();
    }
    if (step.hold) {
      lock.unlock();
      std::stop_callback wake(stop, [this] {
        std::lock_guard inner(mutex_);
        changed_.notify_all();
      });
      lock.lock();
      velkor_test::wait_until(changed_, lock, velkor_test::kPatience, [&] { return stop.stop_requested(); });
      calls_[index].aborted = stop.stop_requested();
      changed_.notify_all();
      return std::nullopt;
    }
    if (!step.reply) {
      return std::nullopt;
    }
    return RelayReply{*step.reply, step.elapsed_ms};
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable_any changed_;
  std::map<std::string, std::deque<Step>> queued_;
  std::map<std::string, Step> fallbacks_;
  std::vector<Call> calls_;
  std::uint64_t read_ = 0;
  bool late_open_ = false;
};

}  // namespace velkor_tarvo::desktop::testing
