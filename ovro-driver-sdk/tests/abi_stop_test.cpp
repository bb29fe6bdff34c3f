// Through the kit's in-process interface: a cancelled call stops before its tool (a launch cancelled
// while the core lists the running applications launches nothing), and a session name whose earlier
// session still has a call inside a tool that ignores its stop is refused at creation, with a status
// that says why, until that call returns; then it is created and served.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "abi_completions.hpp"
#include "c_host/host_runtime.hpp"
#include "c_host/host_tool.hpp"
#include "eventually.hpp"
#include "ovro_driver_sdk/abi.h"
#include "ovro_driver_sdk/abi_runtime.hpp"

namespace ovro_driver_sdk {
namespace {

using testing::Completion;
using testing::Completions;
using testing::Gate;
using testing::take;

using ovro_driver_core::Json;
using namespace std::chrono_literals;

constexpr auto kPatience = 60s;

struct AbiStops : ::testing::Test {
  AbiStops() {
    auto core = std::make_shared<ovro_driver_core::DriverRuntime>();
    core->sessions = &sessions;
    // Lists the running applications until the test opens the gate or the call is stopped.
    core->tools.insert("list_apps",
                       std::make_shared<testing::HostTool>([gate = gate](const Json&, std::stop_token stop) {
                         auto outcome = gate->wait(stop, false);
                         outcome.structured_content = Json{{"apps", Json::array()}};
                         return outcome;
                       }));
    core->tools.insert("launch_app", std::make_shared<testing::HostTool>(
                                         [launches = launches](const Json&, std::stop_token) {
                                           ++*launches;
                                           auto outcome = testing::text_outcome("launched");
                                           outcome.structured_content = Json{{"pid", 4242}};
                                           return outcome;
                                         }));
    // Ignores its stop: it returns only when the test opens the gate.
    core->tools.insert("get_window_state",
                       std::make_shared<testing::HostTool>([gate = gate](const Json&, std::stop_token stop) {
                         return gate->wait(stop, true);
                       }));
    core->tools.insert("get_cursor_position",
                       std::make_shared<testing::HostTool>(
                           [](const Json&, std::stop_token) { return testing::text_outcome("served"); }));
    core->tools.insert("end_session", std::make_shared<testing::HostTool>([](const Json&, std::stop_token) {
                         return testing::text_outcome("ended");
                       }));
    auto host = testing::make_host_runtime(
        DriverRuntime::Parts{.core = core,
                             .registry = std::make_shared<ovro_driver_core::SessionAuthorizationRegistry>(
                                 testing::host_authorization_config()),
                             .recording = nullptr,
                             .observer = nullptr});
    runtime_gone = host.gone;
    driver = make_abi_driver_handle(std::move(host.runtime));
  }

  ~AbiStops() override {
    gate->release();
    for (auto* operation : operations) {
      abi_release_operation(operation);
    }
    for (auto*& session : sessions_made) {
      abi_release_session(&session);
    }
    abi_release_driver(&driver);
    EXPECT_TRUE(velkor_test::eventually([&] { return runtime_gone->load(); }, kPatience, 5ms));
  }

  // The status of creating the session, with its message; the handle is kept when one is made.
  std::pair<AbiStatus, std::string> create(const std::string& name, AbiSessionHandle** out) {
    const std::string options =
        R"({"public_session":")" + name + R"(","mode":"standard","ttl_seconds":600,"idle_ttl_seconds":300})";
    AbiString error{};
    const AbiStatus status = abi_create_trusted_session(
        driver, reinterpret_cast<const std::uint8_t*>(options.data()), options.size(), out, &error);
    if (*out != nullptr) {
      sessions_made.push_back(*out);
    }
    return {status, take(&error)};
  }

  AbiOperationHandle* submit(AbiSessionHandle* session, int id, std::string_view tool,
                             const std::string& arguments = "{}") {
    operations.push_back(testing::submit_call(session, completions, id, tool, arguments));
    return operations.back();
  }

  Completion completed(int id) {
    EXPECT_TRUE(velkor_test::eventually([&] { return completions->has(id); }, kPatience, 5ms));
    return completions->has(id) ? completions->get(id) : Completion{};
  }

  ovro_driver_core::SessionRegistry sessions;
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  std::shared_ptr<std::atomic<int>> launches = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<Completions> completions = std::make_shared<Completions>();
  std::shared_ptr<std::atomic<bool>> runtime_gone;
  AbiDriverHandle* driver = nullptr;
  std::vector<AbiSessionHandle*> sessions_made;
  std::vector<AbiOperationHandle*> operations;
};

TEST_F(AbiStops, ALaunchCancelledWhileTheCoreListsTheRunningAppsLaunchesNothing) {
  AbiSessionHandle* session = nullptr;
  ASSERT_EQ(create("desk", &session).first, ABI_STATUS_OK);
  AbiOperationHandle* launch = submit(session, 0, "launch_app", R"({"name":"Notes"})");
  ASSERT_TRUE(velkor_test::eventually([&] { return gate->read([&] { return gate->entered; }) == 1; }, kPatience, 5ms));
  abi_cancel_operation(launch);
  const Completion cancelled = completed(0);
  EXPECT_EQ(cancelled.status, ABI_STATUS_CANCELLED);
  EXPECT_EQ(cancelled.text, "Ovro Driver operation was cancelled");

  // The call is over once the runtime it held is gone: by then a launch would have run.
  for (auto* operation : operations) {
    abi_release_operation(operation);
  }
  operations.clear();
  for (auto*& made : sessions_made) {
    abi_release_session(&made);
  }
  abi_release_driver(&driver);
  ASSERT_TRUE(velkor_test::eventually([&] { return runtime_gone->load(); }, kPatience, 5ms));
  EXPECT_EQ(launches->load(), 0);
}

TEST_F(AbiStops, ANameStillHeldByAHangingCallIsRefusedUntilTheCallReturns) {
  AbiSessionHandle* first = nullptr;
  ASSERT_EQ(create("work", &first).first, ABI_STATUS_OK);
  submit(first, 0, "get_window_state", R"({"window_id":5})");
  ASSERT_TRUE(velkor_test::eventually([&] { return gate->read([&] { return gate->entered; }) == 1; }, kPatience, 5ms));
  submit(first, 1, "end_session");
  ASSERT_EQ(completed(1).status, ABI_STATUS_OK);

  // The name's earlier session still has its call inside the tool: a new one could serve nothing.
  AbiSessionHandle* early = nullptr;
  const auto [status, message] = create("work", &early);
  EXPECT_EQ(status, ABI_STATUS_REJECTED);
  EXPECT_EQ(message,
            "the public session is still ending: a call of its earlier session has not returned; create it "
            "again once that call has returned");
  EXPECT_EQ(early, nullptr);

  // Once the call returns, the name is free: created and served.
  gate->release();
  ASSERT_EQ(completed(0).status, ABI_STATUS_OK);
  AbiSessionHandle* second = nullptr;
  ASSERT_TRUE(velkor_test::eventually([&] { return create("work", &second).first == ABI_STATUS_OK; },
                                      kPatience, 5ms));
  submit(second, 2, "get_cursor_position");
  const Completion served = completed(2);
  EXPECT_EQ(served.status, ABI_STATUS_OK);
  EXPECT_NE(served.text.find("served"), std::string::npos) << served.text;
  EXPECT_EQ(served.text.find("isError"), std::string::npos) << served.text;
}

}  // namespace
}  // namespace ovro_driver_sdk
