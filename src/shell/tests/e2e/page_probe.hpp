#pragma once

// A page reports what it shows through a "probe" command of the test's own: a script evaluated in the
// page resolves an expression and invokes "probe" with the round that asked and the value. The calls
// that reach the test are recorded for it to wait on.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "eventually.hpp"
#include "platform/app.hpp"
#include "shell/start.hpp"
#include "support/json.hpp"

namespace velkor_test {

// The pages' own time-outs are not what a test that builds its own app is about: they get the room a
// test build of the program gives them.
inline void give_page_timeouts_room(platform::AppOptions& options) {
  if (auto room = velkor_tarvo::shell::timeout_room_plugin(timeout_room())) {
    options.plugins.push_back(std::move(*room));
  }
}

// The calls of type `Call` that reach the test from the app's threads, in order, for the test to wait on.
template <class Call>
class RecordedCalls {
 public:
  // Records `call`; gives its index.
  std::size_t add(Call call) {
    std::size_t index = 0;
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(std::move(call));
      index = calls_.size() - 1;
    }
    changed_.notify_all();
    return index;
  }

  // Changes the call recorded at `index` with `change(call)`, as its answer comes.
  template <class Change>
  void change(std::size_t index, Change change) {
    {
      std::lock_guard lock(mutex_);
      change(calls_[index]);
    }
    changed_.notify_all();
  }

  // Waits until a recorded call holds `match`, until the Deadline of `patience` at the most; gives the
  // first that does.
  std::optional<Call> wait_for(const std::function<bool(const Call&)>& match,
                               std::chrono::milliseconds patience) {
    Deadline deadline(patience);
    std::unique_lock lock(mutex_);
    std::optional<Call> found;
    const auto seen = [&] {
      const auto call = std::ranges::find_if(calls_, match);
      if (call == calls_.end()) {
        return false;
      }
      found = *call;
      return true;
    };
    while (!changed_.wait_until(lock, deadline.next_check(), seen) && !deadline.passed()) {
    }
    return found;
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
};

// Asks the page to report `expression` until `accept` holds or `patience` runs out. `ask(script)`
// evaluates the script in the page (false: there is no page); `wait(match, patience)` waits for a
// recorded call of type `Call` (with `command` and `args`) that `match` holds, and gives it. Rounds are
// numbered across probes by `rounds`, so that a report names the one probe that asked. A round asked
// before the page can answer gets no report, and the next round asks again while a late report of
// an earlier round of this probe still counts.
template <class Call, class Ask, class Wait>
std::optional<support::json::Value> probe_until(
    std::atomic<int>& rounds, Ask ask, Wait wait, const std::string& expression,
    const std::function<bool(const support::json::Value&)>& accept, std::chrono::milliseconds patience) {
  using namespace std::chrono_literals;
  Deadline deadline(patience);
  const int first = rounds + 1;
  while (!deadline.passed()) {
    const int round = ++rounds;
    if (!ask("Promise.resolve(" + expression +
             ").then(function (v) { window.__VELKOR_IPC__.invoke('probe', {round: " + std::to_string(round) +
             ", value: v}); });")) {
      return std::nullopt;
    }
    const auto asked = [&](const Call& call, int from) {
      if (call.command != "probe" || !call.args.is_object() || !call.args.contains("round") ||
          !call.args["round"].is_number_integer()) {
        return false;
      }
      const int answered = call.args["round"].template get<int>();
      return answered >= from && answered <= round;
    };
    // Ends on an accepted report of any round of this probe, or on this round's report.
    std::optional<Call> reported = wait(
        [&](const Call& call) {
          return (asked(call, first) && accept(call.args["value"])) || asked(call, round);
        },
        2s);
    if (reported && accept(reported->args["value"])) {
      return reported->args["value"];
    }
    if (reported) {
      std::this_thread::sleep_for(50ms);  // the page answered; ask again in a moment
    }
  }
  return std::nullopt;
}

}  // namespace velkor_test
