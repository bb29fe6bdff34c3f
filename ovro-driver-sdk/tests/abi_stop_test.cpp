// Stopping a call made through the kit's in-process interface: a cancelled call stops before its tool
// (a launch cancelled while the core lists the running applications launches nothing), and the kit's
// own session call, stopped, cancels its call before it lets go of it: the tool hears the stop, nothing
// starts after it, and the caller is told what the cancel tells.

#include <gtest/gtest.h>

#include <atomic>
#include <stop_token>
#include <string>
#include <thread>

#include "abi_host.hpp"
#include "case_name.hpp"
#include "eventually.hpp"
#include "ovro_driver_sdk/inprocess_transport.hpp"
#include "ovro_driver_sdk/trusted_service.hpp"

namespace ovro_driver_sdk {
namespace {

using testing::AbiHost;
using testing::Completion;
using testing::kHostPatience;
using namespace std::chrono_literals;

TEST(AbiStops, ALaunchCancelledWhileTheCoreListsTheRunningAppsLaunchesNothing) {
  AbiHost host;
  AbiSessionHandle* session = nullptr;
  ASSERT_EQ(host.create("desk", &session).first, ABI_STATUS_OK);
  AbiOperationHandle* launch = host.submit(session, 0, "launch_app", R"({"name":"Notes"})");
  ASSERT_TRUE(host.entered(1));
  abi_cancel_operation(launch);
  const Completion cancelled = host.completed(0);
  EXPECT_EQ(cancelled.status, ABI_STATUS_CANCELLED);
  EXPECT_EQ(cancelled.text, "Ovro Driver operation was cancelled");

  // The call is over once the runtime it held is gone: by then a launch would have run.
  host.let_go();
  ASSERT_TRUE(velkor_test::eventually([&] { return host.runtime_gone->load(); }, kHostPatience, 5ms));
  EXPECT_EQ(host.launches->load(), 0);
}

// The kit's session call over the in-process transport, stopped once its tool waits at the gate.
struct KitStopCase {
  std::string name;
  std::string tool;
  std::string arguments;
};

void PrintTo(const KitStopCase& c, std::ostream* os) {
  *os << c.name;
}

class KitSessionCallStop : public ::testing::TestWithParam<KitStopCase> {};

TEST_P(KitSessionCallStop, CancelsItsCallSoTheToolIsToldAndNothingLaunches) {
  const KitStopCase& c = GetParam();
  AbiHost host;
  AbiSessionHandle* handle = nullptr;
  ASSERT_EQ(host.create("desk", &handle).first, ABI_STATUS_OK);
  // The kit's session object takes the handle over.
  std::erase(host.sessions_made, handle);
  DriverSession session(DriverSession::InProcess{std::make_shared<InProcessSession>(handle)});
  support::runtime::Runtime runtime;

  std::stop_source stop;
  std::jthread stopper([&] {
    if (host.entered(1)) {
      stop.request_stop();
    }
  });
  auto called = session.call_tool(runtime, c.tool, c.arguments, stop.get_token());
  stopper.join();
  ASSERT_FALSE(called.has_value());
  EXPECT_EQ(called.error().kind, DriverErrorKind::failure);
  EXPECT_EQ(called.error().message, c.tool + ": Ovro Driver operation was cancelled");
  // The tool waiting at the gate heard the stop.
  EXPECT_TRUE(velkor_test::eventually(
      [&] { return host.gate->read([&] { return host.gate->stopped; }) == 1; }, kHostPatience, 5ms));

  // The call is over once the runtime it held is gone: by then a launch would have run.
  EXPECT_TRUE(session.close().has_value());
  host.let_go();
  ASSERT_TRUE(velkor_test::eventually([&] { return host.runtime_gone->load(); }, kHostPatience, 5ms));
  EXPECT_EQ(host.launches->load(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, KitSessionCallStop,
    ::testing::Values(KitStopCase{"a launch stopped while the core lists the running apps", "launch_app",
                                  R"({"name":"Notes"})"},
                      KitStopCase{"a call stopped while its tool runs", "get_accessibility_tree",
                                  R"({"window_id":5})"}),
    velkor_test::case_name(&KitStopCase::name));

}  // namespace
}  // namespace ovro_driver_sdk
