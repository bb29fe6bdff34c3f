#pragma once

#include <chrono>
#include <thread>

namespace velkor_test {

// Long enough for a machine busy on every core; a test that passes waits only as long as it must.
inline constexpr std::chrono::milliseconds kPatience{30'000};

// Polls `done` until it holds or `patience` runs out; whether it held at the end.
template <typename Done>
bool eventually(Done done, std::chrono::milliseconds patience = kPatience,
                std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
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
