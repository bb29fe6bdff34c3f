#include "ovro_driver_sdk/trusted_service.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "case_name.hpp"
#include "eventually.hpp"
#include "fake_daemon.hpp"
#include "thread_state.hpp"

namespace {

using namespace ovro_driver_sdk;
using ovro_driver_sdk::testing::FakeDaemon;
using ovro_driver_sdk::testing::kMetadataResult;
using support::json::Value;

const TrustedSessionOptions kOptions{"relay",     SessionPermissionMode::standard, 60, 60, std::nullopt,
                                     std::nullopt};

std::string method_of(const std::string& line) {
  return support::json::parse(line)->at("method").get<std::string>();
}

// A service whose answers per method come from the table; "call" answers are popped in order.
struct ScriptedService {
  std::string begin = R"({"ok":true,"result":{"resume_credential":"c1"}})";
  std::string resume = R"({"ok":true,"result":{"resume_credential":"c2"}})";
  std::vector<std::optional<std::string>> calls;
  std::mutex mutex;

  std::optional<std::string> answer(const std::string& line) {
    std::string method = method_of(line);
    if (method == "metadata") {
      return std::string(R"({"ok":true,"result":)") + kMetadataResult + "}\n";
    }
    if (method == "trusted_session_begin") {
      return begin + "\n";
    }
    if (method == "trusted_session_resume") {
      return resume + "\n";
    }
    if (method == "trusted_session_call") {
      std::lock_guard lock(mutex);
      auto next = calls.front();
      calls.erase(calls.begin());
      return next;
    }
    return std::string("{\"ok\":true}\n");
  }
};

DaemonRequest call_envelope() {
  DaemonRequest envelope = DaemonRequest::with_method("trusted_session_call");
  envelope.name = "click";
  envelope.args = Value::object();
  return envelope;
}

TEST(ServiceSession, BindNeedsACredential) {
  for (const char* begin : {R"({"ok":true,"result":{"resume_credential":""}})", R"({"ok":true,"result":{}})",
                            R"({"ok":true,"result":{"resume_credential":7}})"}) {
    ScriptedService script;
    script.begin = begin;
    FakeDaemon daemon([&](const std::string& line) { return script.answer(line); });
    auto bound = bind_service_session(daemon.path(), kOptions, DaemonClientKind::unknown);
    ASSERT_FALSE(bound) << begin;
    EXPECT_EQ(bound.error().kind, DriverErrorKind::failure);
    EXPECT_EQ(bound.error().message, "trusted service bind omitted resume credential");
  }
}

TEST(ServiceSession, BeginCarriesTheOptionsAndTheClientKind) {
  ScriptedService script;
  FakeDaemon daemon([&](const std::string& line) { return script.answer(line); });
  auto bound = bind_service_session(daemon.path(), kOptions, DaemonClientKind::unknown);
  ASSERT_TRUE(bound) << bound.error().describe();
  auto requests = daemon.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(
      requests[1],
      R"({"method":"trusted_session_begin","args":{"public_session":"relay","mode":"standard","ttl_seconds":60,)"
      R"("idle_ttl_seconds":60,"capability_manifest_path":null,"bounded_manifest_path":null},)"
      R"("client_kind":"unknown"})");
}

TEST(ServiceSession, FailedRequestCarriesTheExitCode) {
  ScriptedService script;
  script.calls = {std::string(R"({"ok":false,"error":"denied","exit_code":-3})") + "\n",
                  std::string(R"({"ok":false})") + "\n"};
  FakeDaemon daemon([&](const std::string& line) { return script.answer(line); });
  auto bound = bind_service_session(daemon.path(), kOptions, DaemonClientKind::unknown);
  ASSERT_TRUE(bound);
  auto denied = (*bound)->request(call_envelope());
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().kind, DriverErrorKind::request_failed);
  EXPECT_EQ(denied.error().subject, "click");
  EXPECT_EQ(denied.error().message, "denied");
  EXPECT_EQ(denied.error().code, "-3");
  auto bare = (*bound)->request(call_envelope());
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().message, "trusted service request failed");
  EXPECT_EQ(bare.error().code, "");
  EXPECT_EQ(daemon.accepted(), 2) << "metadata and the one session connection; no resume";
}

TEST(ServiceSession, ResumeRefusedForAnotherReasonIsNotRetried) {
  ScriptedService script;
  script.resume = R"({"ok":false,"error":"credential revoked"})";
  script.calls = {std::nullopt};
  FakeDaemon daemon([&](const std::string& line) { return script.answer(line); });
  auto bound = bind_service_session(daemon.path(), kOptions, DaemonClientKind::unknown);
  ASSERT_TRUE(bound);
  auto lost = (*bound)->request(call_envelope());
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().kind, DriverErrorKind::uncompleted);
  auto refused = (*bound)->request(call_envelope());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, DriverErrorKind::endpoint_failure);
  EXPECT_EQ(refused.error().message, "credential revoked");
  auto requests = daemon.requests();
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                          [](const auto& line) { return method_of(line) == "trusted_session_resume"; }),
            1);
  EXPECT_EQ(requests.back(), R"({"method":"trusted_session_resume","args":{"resume_credential":"c1"}})");

  // Closing a session whose resume fails sends no end.
  DriverSession session(DriverSession::TrustedService{*bound});
  EXPECT_TRUE(session.close().has_value());
  requests = daemon.requests();
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                          [](const auto& line) { return method_of(line) == "trusted_session_end"; }),
            0);
}

TEST(ServiceSession, ConnectFailureNamesThePathAsTheEndpoint) {
  ScriptedService script;
  FakeDaemon daemon([&](const std::string& line) { return script.answer(line); });
  auto foreign = connect_service_pipe(daemon.path(), ::getpid() + 1);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().kind, DriverErrorKind::endpoint_failure);
  EXPECT_EQ(foreign.error().subject, daemon.path());
  EXPECT_TRUE(foreign.error().message.starts_with("connect trusted service named pipe: peer pid "))
      << foreign.error().message;
  EXPECT_TRUE(connect_service_pipe(daemon.path(), ::getpid()));
}

TEST(ServiceSession, InterruptUnblocksACallTheServiceNeverAnswers) {
  ScriptedService script;
  script.calls = {std::string()};
  FakeDaemon daemon([&](const std::string& line) { return script.answer(line); });
  auto bound = bind_service_session(daemon.path(), kOptions, DaemonClientKind::unknown);
  ASSERT_TRUE(bound);
  std::promise<pid_t> calling;
  auto call = std::async(std::launch::async, [&, connection = *bound] {
    calling.set_value(velkor_test::current_thread_id());
    return connection->request(call_envelope());
  });
  // Interrupted once the call blocks on the reply, so that it is the interrupt that ends it.
  const auto caller = calling.get_future().get();
  ASSERT_TRUE(velkor_test::eventually([&] { return velkor_test::thread_asleep(caller); }));
  (*bound)->interrupt();
  ASSERT_EQ(velkor_test::wait_ready(call, velkor_test::kPatience), std::future_status::ready)
      << "the call stayed blocked";
  auto hung = call.get();
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().kind, DriverErrorKind::uncompleted);
  EXPECT_TRUE((*bound)->broken());
}

TEST(ServiceSession, OverlongReplyBreaksTheConnection) {
  ScriptedService script;
  script.calls = {std::string(300, ' ') + "{\"ok\":true}\n"};
  FakeDaemon daemon([&](const std::string& line) { return script.answer(line); });
  ServiceConnectionOptions options;
  options.max_reply_bytes = 200;
  auto bound = bind_service_session(daemon.path(), kOptions, DaemonClientKind::unknown, options);
  ASSERT_TRUE(bound);
  auto big = (*bound)->request(call_envelope());
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind, DriverErrorKind::uncompleted);
  EXPECT_EQ(big.error().message, "read trusted service response: reply exceeds 200 bytes");
}

// A line no request asked for reaches the session's connection; each later call must get its own reply
// or fail, never the stray line nor an earlier call's reply.
struct StrayLineCase {
  std::string name;
  // Appended to the first call's reply, in the same write.
  std::string in_the_reply;
  // Written by itself once the first call has its reply.
  std::string later;
};

void PrintTo(const StrayLineCase& c, std::ostream* os) {
  *os << c.name;
}

class ServiceStrayLine : public ::testing::TestWithParam<StrayLineCase> {};

std::string numbered_reply(int n) {
  return R"({"ok":true,"result":{"n":)" + std::to_string(n) + "}}\n";
}

TEST_P(ServiceStrayLine, EachLaterCallGetsItsOwnReplyOrFails) {
  const StrayLineCase& c = GetParam();
  ScriptedService script;
  script.calls = {numbered_reply(1) + c.in_the_reply, numbered_reply(2), numbered_reply(3),
                  numbered_reply(4)};
  FakeDaemon daemon([&](const std::string& line) { return script.answer(line); });
  auto bound = bind_service_session(daemon.path(), kOptions, DaemonClientKind::unknown);
  ASSERT_TRUE(bound) << bound.error().describe();
  auto first = (*bound)->request(call_envelope());
  ASSERT_TRUE(first) << first.error().describe();
  EXPECT_EQ(*first, (Value{{"n", 1}}));
  if (!c.later.empty()) {
    // Written to the socket before the next call: the bytes wait on the kit's side of it.
    ASSERT_TRUE(daemon.push(c.later));
  }
  for (int n = 2; n <= 4; ++n) {
    SCOPED_TRACE(n);
    auto later = (*bound)->request(call_envelope());
    if (later) {
      EXPECT_EQ(*later, (Value{{"n", n}})) << "a reply taken for another request's";
    }
  }
  // Dropped with the stray line, the connection gave way to a fresh one, which serves the session.
  auto requests = daemon.requests();
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                          [](const auto& line) { return method_of(line) == "trusted_session_resume"; }),
            1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServiceStrayLine,
    ::testing::Values(StrayLineCase{"an extra reply line in the same write", numbered_reply(1), ""},
                      StrayLineCase{"an extra refusal line in a later write", "",
                                    R"({"ok":false,"error":"denied"})"
                                    "\n"},
                      StrayLineCase{"a notice between calls", "",
                                    R"({"ok":true,"result":{"notice":"display changed"}})"
                                    "\n"}),
    velkor_test::case_name(&StrayLineCase::name));

}  // namespace
