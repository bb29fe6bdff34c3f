#pragma once

// A driver runtime as an in-process test's host builds one: with a runtime thread that waits for its
// stop, and flags telling when the shutdown stopped that thread and when the runtime is gone (its
// shutdown run to the end), which a test waits for before the parts it lent the runtime go.

#include <atomic>
#include <memory>
#include <thread>
#include <utility>

#include "ovro_driver_sdk/abi_runtime.hpp"

namespace ovro_driver_sdk::testing {

struct HostRuntime {
  std::shared_ptr<DriverRuntime> runtime;
  std::shared_ptr<std::atomic<bool>> stopped = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> gone = std::make_shared<std::atomic<bool>>(false);
};

inline HostRuntime make_host_runtime(DriverRuntime::Parts parts) {
  HostRuntime host;
  host.runtime = std::shared_ptr<DriverRuntime>(new DriverRuntime(std::move(parts)),
                                                [gone = host.gone](DriverRuntime* ended) {
                                                  delete ended;
                                                  gone->store(true);
                                                });
  auto stop = std::make_shared<RuntimeStopChannel>(1);
  host.runtime->set_runtime_thread(stop, std::thread([stop, stopped = host.stopped] {
                                     (void)stop->recv(std::stop_token{});
                                     stopped->store(true);
                                   }));
  return host;
}

}  // namespace ovro_driver_sdk::testing
