#pragma once

#include <chrono>
#include <thread>

namespace velkor_test {

// Polls `done` until it holds or `patience` runs out; whether it held at the end.
template <typename Done>
bool eventually(Done done, std::chrono::milliseconds patience,
                std::chrono::milliseconds step = std::chrono::milliseconds(50)) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) {
      return true;
    }
    std::this_thread::sleep_for(step);
  }
  return done();
}

}  // namespace velkor_test
