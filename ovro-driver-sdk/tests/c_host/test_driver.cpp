#include "test_driver.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "host_runtime.hpp"
#include "host_tool.hpp"
#include "ovro_driver_core/consent.hpp"
#include "ovro_driver_sdk/abi_runtime.hpp"

namespace {

using ovro_driver_core::Json;
using ovro_driver_core::ToolCallOutcome;

struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::string last_arguments;
  std::string prefix;
  int entered = 0;
  // The last created driver's runtime, and whether its thread has stopped.
  std::weak_ptr<ovro_driver_sdk::DriverRuntime> runtime;
  std::shared_ptr<std::atomic<bool>> runtime_stopped;
};

Shared& shared() {
  static auto* state = new Shared();
  return *state;
}

class ThrowingObserver final : public ovro_driver_sdk::RuntimeCallObserver {
 public:
  void on_call_event(const ovro_driver_sdk::RuntimeCallEvent&) override {
    throw std::runtime_error("observer failed");
  }
};

class Approving final : public ovro_driver_core::ConfirmationProvider {
 public:
  ovro_driver_core::ProviderValue approved() override { return {1, 2}; }
  void confirm(std::shared_ptr<const ovro_driver_core::ProtectedConsentRequest> request,
               ovro_driver_core::ConfirmationReply reply, std::stop_token) override {
    reply.answer({request->request_digest, ovro_driver_core::ConfirmationDecision::approve});
  }
};

size_t copy_out(const std::string& text, char* buffer, size_t size) {
  if (size == 0) {
    return 0;
  }
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return n;
}

}  // namespace

extern "C" AbiDriverHandle* test_driver_create(int throwing_observer) {
  using namespace std::chrono_literals;
  auto core = std::make_shared<ovro_driver_core::DriverRuntime>();
  core->consent =
      std::make_shared<ovro_driver_core::ConsentRegistry>("abi-host", std::make_shared<Approving>());
  core->tools.insert(
      "get_window_state",
      std::make_shared<ovro_driver_sdk::testing::HostTool>([](const Json& arguments, std::stop_token) {
        std::lock_guard lock(shared().mutex);
        shared().last_arguments = support::json::write_compact(arguments);
        return ovro_driver_sdk::testing::text_outcome("ok");
      }));
  core->tools.insert("list_apps", std::make_shared<ovro_driver_sdk::testing::HostTool>(
                                      [](const Json&, std::stop_token) -> ToolCallOutcome {
                                        throw std::runtime_error("no desktop to list");
                                      }));
  core->tools.insert("get_cursor_position", std::make_shared<ovro_driver_sdk::testing::HostTool>(
                                                [](const Json&, std::stop_token stop) {
                                                  {
                                                    std::lock_guard lock(shared().mutex);
                                                    ++shared().entered;
                                                  }
                                                  shared().changed.notify_all();
                                                  support::runtime::sleep_for(stop, std::chrono::hours(1));
                                                  return ovro_driver_sdk::testing::text_outcome("woke");
                                                }));
  const ovro_driver_core::SessionAuthorizationConfig config =
      ovro_driver_sdk::testing::host_authorization_config();
  auto registry = std::make_shared<ovro_driver_core::SessionAuthorizationRegistry>(config);
  std::shared_ptr<ovro_driver_sdk::RuntimeCallObserver> observer;
  if (throwing_observer != 0) {
    observer = std::make_shared<ThrowingObserver>();
  }
  auto host = ovro_driver_sdk::testing::make_host_runtime(ovro_driver_sdk::DriverRuntime::Parts{
      .core = core, .registry = registry, .recording = nullptr, .observer = observer});
  {
    std::lock_guard lock(shared().mutex);
    shared().prefix = ovro_driver_core::runtime_namespace_prefix(config.runtime_generation);
    shared().runtime = host.runtime;
    shared().runtime_stopped = host.stopped;
  }
  return ovro_driver_sdk::make_abi_driver_handle(std::move(host.runtime));
}

extern "C" size_t test_driver_last_arguments(char* buffer, size_t size) {
  std::lock_guard lock(shared().mutex);
  return copy_out(shared().last_arguments, buffer, size);
}

extern "C" size_t test_driver_session_prefix(char* buffer, size_t size) {
  std::lock_guard lock(shared().mutex);
  return copy_out(shared().prefix, buffer, size);
}

extern "C" void test_driver_wait_entered(int count) {
  std::unique_lock lock(shared().mutex);
  shared().changed.wait(lock, [&] { return shared().entered >= count; });
}

extern "C" void test_driver_shut_down(void) {
  std::shared_ptr<ovro_driver_sdk::DriverRuntime> runtime;
  {
    std::lock_guard lock(shared().mutex);
    runtime = shared().runtime.lock();
  }
  if (runtime) {
    runtime->shut_down();
  }
}

extern "C" int test_driver_runtime_stopped(void) {
  std::lock_guard lock(shared().mutex);
  return shared().runtime_stopped && shared().runtime_stopped->load() ? 1 : 0;
}
