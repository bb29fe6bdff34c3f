#pragma once

// Runs work on a thread of its own whose stack is small, as a host's worker threads may be, and waits
// for it to end: what recurses there recurses within that stack or the test process dies.

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
#include <cstring>
#include <functional>

#include "ovro_driver_core/rego.hpp"

namespace velkor_test {

// The stack the evaluator's bounds fit in on this build (larger where frames are: unoptimised or
// sanitized builds).
inline constexpr std::size_t kSmallStack = ovro_driver_core::kRegoStackBytes;

inline void on_small_stack(const std::function<void()>& work) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, kSmallStack), 0);
  pthread_t thread;
  auto run = [](void* w) -> void* {
    (*static_cast<const std::function<void()>*>(w))();
    return nullptr;
  };
  const int created = pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work));
  pthread_attr_destroy(&attributes);
  ASSERT_EQ(created, 0) << std::strerror(created);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

}  // namespace velkor_test
