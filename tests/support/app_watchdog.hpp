#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "eventually.hpp"
#include "platform/app.hpp"

namespace velkor_test {

// Runs the event loop until the app exits; a watchdog ends a scenario that hangs (exit code 99) once
// `limit`, stretched with the machine's load, has passed, so that a fault shows as a failed check
// instead of a stuck test.
inline int run_with_watchdog(platform::App& app, std::chrono::seconds limit = std::chrono::seconds(90)) {
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    Deadline deadline(limit);
    while (!done && !deadline.passed()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!done) {
      app.exit(99);
    }
  });
  const int code = app.run();
  done = true;
  watchdog.join();
  return code;
}

}  // namespace velkor_test
