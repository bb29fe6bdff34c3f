#pragma once

// Test helpers for calls made through the kit's in-process interface: a gate that holds a tool until
// the test opens it, and the completions the interface delivered, by call number.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "c_host/host_tool.hpp"
#include "eventually.hpp"
#include "ovro_driver_sdk/abi.h"
#include "support/runtime.hpp"

namespace ovro_driver_sdk::testing {

// Tools that wait until the test opens the gate, or (unless stubborn) until their call is stopped.
struct Gate {
  std::mutex mutex;
  std::condition_variable_any changed;
  int entered = 0;
  int stopped = 0;
  bool open = false;

  ovro_driver_core::ToolCallOutcome wait(std::stop_token stop, bool stubborn = false) {
    std::unique_lock lock(mutex);
    ++entered;
    changed.notify_all();
    const bool opened =
        support::runtime::wait(changed, lock, stubborn ? std::stop_token{} : stop, [&] { return open; });
    if (!opened) {
      ++stopped;
    }
    return text_outcome(opened ? "released" : "stopped");
  }

  void release() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    changed.notify_all();
  }

  template <class F>
  auto read(F f) {
    std::lock_guard lock(mutex);
    return f();
  }
};

struct Completion {
  AbiStatus status = 0;
  std::string text;
  // Whether an allocation asked to fail on the completing thread was reached before the callback.
  bool allocation_failed = false;
};

// What the completion callbacks delivered, by call number. Shared with the callbacks, which may
// outlive a failed test.
struct Completions {
  std::mutex mutex;
  std::condition_variable arrived;
  std::map<int, Completion> done;

  // Whether the completion came before the deadline.
  bool await(int id, std::chrono::steady_clock::duration patience) {
    std::unique_lock lock(mutex);
    return velkor_test::wait_until(arrived, lock,
                                   std::chrono::duration_cast<std::chrono::milliseconds>(patience),
                                   [&] { return done.contains(id); });
  }

  bool has(int id) {
    std::lock_guard lock(mutex);
    return done.contains(id);
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return done.size();
  }
  Completion get(int id) {
    std::lock_guard lock(mutex);
    return done.at(id);
  }
};

struct CallContext {
  std::shared_ptr<Completions> completions;
  int id;
};

inline std::string take(AbiString* text) {
  std::string out;
  if (text->data != nullptr) {
    out.assign(reinterpret_cast<const char*>(text->data), text->len);
  }
  abi_release_string(text);
  return out;
}

inline void record(void* context, AbiStatus status, AbiString* result, AbiString* error,
                   bool allocation_failed) {
  std::unique_ptr<CallContext> call(static_cast<CallContext*>(context));
  std::string result_text = take(result);
  std::string error_text = take(error);
  Completion completion{status, status == ABI_STATUS_OK ? std::move(result_text) : std::move(error_text),
                        allocation_failed};
  {
    std::lock_guard lock(call->completions->mutex);
    call->completions->done.emplace(call->id, std::move(completion));
  }
  call->completions->arrived.notify_all();
}

extern "C" inline void record_completion(void* context, AbiStatus status, AbiString* result,
                                         AbiString* error) {
  record(context, status, result, error, false);
}

// Submits `tool` with `arguments` on `session`, its completion recorded under `id`; the operation, or
// null when the submit was refused (a failed expectation).
inline AbiOperationHandle* submit_call(AbiSessionHandle* session,
                                       const std::shared_ptr<Completions>& completions, int id,
                                       std::string_view tool, const std::string& arguments = "{}") {
  AbiOperationHandle* operation = nullptr;
  AbiString error{};
  auto* context = new CallContext{completions, id};
  const AbiStatus status =
      abi_submit_tool_call(session, reinterpret_cast<const std::uint8_t*>(tool.data()), tool.size(),
                           reinterpret_cast<const std::uint8_t*>(arguments.data()), arguments.size(),
                           record_completion, context, &operation, &error);
  EXPECT_EQ(status, ABI_STATUS_OK) << take(&error);
  if (status != ABI_STATUS_OK) {
    delete context;
  }
  return operation;
}

}  // namespace ovro_driver_sdk::testing
