#pragma once

// An in-process host for the stop and session-name tests: a driver runtime whose tools the test
// holds at a gate, made through the kit's interface, and the sessions and operations the test made on
// it, all let go of (and the runtime seen gone) when the host goes.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "abi_completions.hpp"
#include "c_host/host_runtime.hpp"
#include "c_host/host_tool.hpp"
#include "eventually.hpp"
#include "ovro_driver_sdk/abi.h"
#include "ovro_driver_sdk/abi_runtime.hpp"

namespace ovro_driver_sdk::testing {

inline constexpr std::chrono::seconds kHostPatience{60};

// A session's lifetime and idle time, in whole seconds as a host asks for them.
struct SessionTimes {
  std::uint64_t ttl_seconds = 600;
  std::uint64_t idle_ttl_seconds = 300;
};

struct AbiHost {
  // The runtime's core keeps its sessions in `shared` when given (as every runtime of a process shares
  // the one registry), else in the host's own. The sessions' authorizations expire on `clock`, which
  // outlives the host.
  explicit AbiHost(std::chrono::milliseconds ending_wait = kEndingSessionWait,
                   ovro_driver_core::SessionRegistry* shared = nullptr,
                   const support::runtime::Clock& clock = support::runtime::SystemClock::instance()) {
    using ovro_driver_core::Json;
    core->sessions = shared != nullptr ? shared : &sessions;
    // Lists the running applications until the test opens the gate or the call is stopped.
    core->tools.insert("list_apps",
                       std::make_shared<HostTool>([gate = gate](const Json&, std::stop_token stop) {
                         auto outcome = gate->wait(stop, false);
                         outcome.structured_content = Json{{"apps", Json::array()}};
                         return outcome;
                       }));
    core->tools.insert("launch_app",
                       std::make_shared<HostTool>([launches = launches](const Json&, std::stop_token) {
                         ++*launches;
                         auto outcome = text_outcome("launched");
                         outcome.structured_content = Json{{"pid", 4242}};
                         return outcome;
                       }));
    // Waits at the gate until it opens or the call is stopped.
    core->tools.insert("get_accessibility_tree",
                       std::make_shared<HostTool>([gate = gate](const Json&, std::stop_token stop) {
                         return gate->wait(stop, false);
                       }));
    // Waits at the gate; stopped, it takes a while to let go.
    core->tools.insert("get_desktop_state",
                       std::make_shared<HostTool>([gate = gate](const Json&, std::stop_token stop) {
                         auto outcome = gate->wait(stop, false);
                         if (stop.stop_requested()) {
                           std::this_thread::sleep_for(std::chrono::milliseconds(200));
                         }
                         return outcome;
                       }));
    // Ignores its stop: it returns only when the test opens the gate.
    core->tools.insert("get_window_state",
                       std::make_shared<HostTool>([gate = gate](const Json&, std::stop_token stop) {
                         return gate->wait(stop, true);
                       }));
    core->tools.insert("get_cursor_position", std::make_shared<HostTool>([](const Json&, std::stop_token) {
                         return text_outcome("served");
                       }));
    core->tools.insert("end_session", std::make_shared<HostTool>([](const Json&, std::stop_token) {
                         return text_outcome("ended");
                       }));
    auto host = make_host_runtime(DriverRuntime::Parts{
        .core = core,
        .registry = std::make_shared<ovro_driver_core::SessionAuthorizationRegistry>(
            host_authorization_config(), clock),
        .recording = nullptr,
        .observer = nullptr,
        .ending_session_wait = ending_wait});
    runtime_gone = host.gone;
    driver = make_abi_driver_handle(std::move(host.runtime));
  }

  ~AbiHost() {
    gate->release();
    let_go();
    EXPECT_TRUE(velkor_test::eventually([&] { return runtime_gone->load(); }, kHostPatience,
                                        std::chrono::milliseconds(5)));
  }

  AbiHost(const AbiHost&) = delete;
  AbiHost& operator=(const AbiHost&) = delete;

  // Releases every operation and session the test made, and the driver handle.
  void let_go() {
    for (auto* operation : operations) {
      abi_release_operation(operation);
    }
    operations.clear();
    for (auto*& session : sessions_made) {
      abi_release_session(&session);
    }
    sessions_made.clear();
    abi_release_driver(&driver);
  }

  // The status of creating the session (on the given transport, else a fresh one), with its message;
  // the handle is kept when one is made.
  std::pair<AbiStatus, std::string> create(const std::string& name, AbiSessionHandle** out,
                                           const std::string& transport = {}, SessionTimes times = {}) {
    auto answer = create_unkept(name, out, transport, times);
    if (*out != nullptr) {
      sessions_made.push_back(*out);
    }
    return answer;
  }

  // The same, from any thread; the caller releases what it made.
  std::pair<AbiStatus, std::string> create_unkept(const std::string& name, AbiSessionHandle** out,
                                                  const std::string& transport = {},
                                                  SessionTimes times = {}) const {
    std::string options = R"({"public_session":")" + name + R"(","mode":"standard","ttl_seconds":)" +
                          std::to_string(times.ttl_seconds) +
                          R"(,"idle_ttl_seconds":)" + std::to_string(times.idle_ttl_seconds);
    if (!transport.empty()) {
      options += R"(,"transport_session":")" + transport + R"(")";
    }
    options += "}";
    AbiString error{};
    const AbiStatus status = abi_create_trusted_session(
        driver, reinterpret_cast<const std::uint8_t*>(options.data()), options.size(), out, &error);
    return {status, take(&error)};
  }

  // Releases one session the test made, as its host would.
  void release(AbiSessionHandle*& session) {
    std::erase(sessions_made, session);
    abi_release_session(&session);
  }

  AbiOperationHandle* submit(AbiSessionHandle* session, int id, std::string_view tool,
                             const std::string& arguments = "{}") {
    operations.push_back(submit_call(session, completions, id, tool, arguments));
    return operations.back();
  }

  Completion completed(int id) {
    EXPECT_TRUE(velkor_test::eventually([&] { return completions->has(id); }, kHostPatience,
                                        std::chrono::milliseconds(5)));
    return completions->has(id) ? completions->get(id) : Completion{};
  }

  bool entered(int calls) {
    return velkor_test::eventually([&] { return gate->read([&] { return gate->entered; }) >= calls; },
                                   kHostPatience, std::chrono::milliseconds(5));
  }

  ovro_driver_core::SessionRegistry sessions;
  std::shared_ptr<ovro_driver_core::DriverRuntime> core = std::make_shared<ovro_driver_core::DriverRuntime>();
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  std::shared_ptr<std::atomic<int>> launches = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<Completions> completions = std::make_shared<Completions>();
  std::shared_ptr<std::atomic<bool>> runtime_gone;
  AbiDriverHandle* driver = nullptr;
  std::vector<AbiSessionHandle*> sessions_made;
  std::vector<AbiOperationHandle*> operations;
};

}  // namespace ovro_driver_sdk::testing
