#include "ovro_driver_core/tool_call.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "ovro_driver_contract/call_arguments.hpp"
#include "ovro_driver_core/action_record.hpp"
#include "ovro_driver_core/argument_scope.hpp"
#include "ovro_driver_core/call_observer.hpp"
#include "ovro_driver_core/policy.hpp"
#include "pipeline_doubles.hpp"
#include "temp_dir.hpp"

namespace {

namespace core = ovro_driver_core;
using core::Json;
using core::ToolCallOutcome;
using namespace core::testing;
using namespace std::chrono_literals;

TEST(ToolCall, SuspensionIsRefusedBeforeRevocationEvenForUnknownTools) {
  PipelineFixture fixture;
  fixture.bound->context->revoke();
  EXPECT_EQ(refusal_code(fixture.call("no_such_tool", Json::object())), "authorization_revoked");
  fixture.sessions.suspend_runtime(core::authorization_context_key(*fixture.bound->context));
  auto outcome = fixture.call("no_such_tool", Json::object());
  EXPECT_EQ(refusal_code(outcome), "authorization_suspended");
  EXPECT_EQ(first_text(outcome), "authorization for this Ovro runtime has been suspended by revoke-all");
}

TEST(ToolCall, PoliciesAndToolsSeeArgumentIntegersPast64BitsExactly) {
  struct Case {
    const char* file;
    const char* policy;
    const char* arguments;
    const char* refusal;  // empty: the call runs and the tool sees the argument as written
  };
  constexpr const char* kYaml =
      "allow:\n  - tool: probe\n    constraints: {n: {allowed: [18446744073709551616, "
      "-0xFFFFFFFFFFFFFFFF]}}\n";
  constexpr const char* kRego =
      "package ovro.policy\nimport rego.v1\nallow if input.arguments.n == 18446744073709551616\n";
  const std::string yaml_refusal =
      "Permission denied: user policy: tool 'probe' argument constraints were not satisfied: argument 'n' is "
      "not in the allowed values";
  const std::string rego_refusal =
      "Permission denied: user policy: tool 'probe' is not allowed by the Rego policy";
  const Case cases[] = {
      {"p.yaml", kYaml, R"({"n":18446744073709551616})", ""},
      {"p.yaml", kYaml, R"({"n":-18446744073709551615})", ""},
      {"p.yaml", kYaml, R"({"n":18446744073709551617})", "yaml"},
      {"p.yaml", kYaml, R"({"n":1.8446744073709552e19})", "yaml"},
      {"p.yaml", kYaml, R"({"n":1})", "yaml"},
      {"p.rego", kRego, R"({"n":18446744073709551616})", ""},
      {"p.rego", kRego, R"({"n":18446744073709551617})", "rego"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.arguments);
    velkor_test::TempDir dir("tool-call-policy");
    const std::string path = dir.write(c.file, c.policy).string();
    PipelineFixture fixture;
    fixture.driver.policies = std::make_shared<core::ConfiguredPermissionPolicies>(
        [path](const char* name) -> std::optional<std::string> {
          return std::string_view(name) == core::kUserPolicyVariable ? std::optional(path) : std::nullopt;
        });
    auto tool = fixture.add("probe");
    auto arguments = ovro_driver_contract::parse_call_arguments(c.arguments);
    ASSERT_TRUE(arguments.has_value());
    auto outcome = fixture.call("probe", *arguments);
    if (std::string_view(c.refusal).empty()) {
      ASSERT_FALSE(outcome.is_error) << first_text(outcome);
      EXPECT_EQ(support::json::write_compact(tool->last_call()["n"]),
                support::json::write_compact((*arguments)["n"]));
      EXPECT_TRUE(support::json::typed_equal(tool->last_call()["n"], (*arguments)["n"]));
    } else {
      EXPECT_TRUE(outcome.is_error);
      EXPECT_EQ(first_text(outcome), std::string_view(c.refusal) == "yaml" ? yaml_refusal : rego_refusal);
    }
  }
}

TEST(ToolCall, LookupAndArgumentShapeFailures) {
  PipelineFixture fixture;
  auto unknown = fixture.call("type_text_chars", Json::object());
  EXPECT_EQ(first_text(unknown), "Unknown tool: type_text");
  EXPECT_FALSE(unknown.structured_content);
  fixture.add("probe");
  auto array = fixture.call("probe", Json::array());
  EXPECT_EQ(first_text(array), "probe: invalid arguments: expected a JSON object");
  EXPECT_EQ(*array.structured_content, (Json{{"code", "invalid_arguments"},
                                             {"tool", "probe"},
                                             {"detail", "arguments must be a JSON object"}}));
  EXPECT_FALSE(fixture.call("probe", Json::object()).is_error);
}

TEST(ToolCall, CallerPrivateMembersAreReplacedAndLabelsNamespacedPerRuntime) {
  PipelineFixture first;
  PipelineFixture second;
  second.driver.sessions = &first.sessions;
  auto tool_a = first.add("get_window_state");
  auto tool_b = second.add("get_window_state");
  Json args{{"session", "a"}, {"_session_id", "forged"}, {"_protected_process_fingerprint", {{"pid", 1}}}};
  ASSERT_FALSE(first.call("get_window_state", args).is_error);
  ASSERT_FALSE(second.call("get_window_state", args).is_error);
  const Json seen_a = tool_a->last_call();
  const Json seen_b = tool_b->last_call();
  EXPECT_EQ(seen_a["_session_id"], first.prefix() + "a");
  EXPECT_EQ(seen_a["session"], first.prefix() + "a");
  EXPECT_EQ(seen_a["_public_session_label"], "a");
  EXPECT_FALSE(seen_a.contains("_protected_process_fingerprint"));
  EXPECT_NE(seen_a["_session_id"], seen_b["_session_id"]);
  // Ending the first runtime's "a" leaves the second's alone.
  first.sessions.end_driver_session(seen_a["_session_id"].get<std::string>(),
                                    core::SessionEndReason::reason_2);
  auto ended = first.call("get_window_state", Json{{"session", "a"}});
  EXPECT_EQ(refusal_code(ended), "session_ended");
  EXPECT_EQ(first_text(ended),
            "session 'a' has ended; call start_session with session 'a' to start it again, or use a new "
            "session label");
  EXPECT_FALSE(second.call("get_window_state", Json{{"session", "a"}}).is_error);
}

TEST(ToolCall, OutputsLoseTheNamespaceAndCollidingKeysFail) {
  PipelineFixture fixture;
  auto tool = fixture.add("probe");
  tool->on_call = [](const Json& args, std::stop_token) {
    ToolCallOutcome out;
    const std::string session = args["_session_id"].get<std::string>();
    out.content.push_back(core::ContentItem::make_text("working in " + session + " now"));
    out.structured_content = Json{{"label", session}};
    return out;
  };
  auto outcome = fixture.call("probe", Json{{"session", "a"}});
  EXPECT_EQ(first_text(outcome), "working in a now");
  EXPECT_EQ(*outcome.structured_content, (Json{{"label", "a"}}));

  tool->on_call = [&fixture](const Json&, std::stop_token) {
    ToolCallOutcome out;
    out.structured_content = Json{{"a", 1}, {fixture.prefix() + "a", 2}};
    return out;
  };
  auto collided = fixture.call("probe", Json{{"session", "a"}});
  EXPECT_TRUE(collided.is_error);
  EXPECT_EQ(first_text(collided), "internal runtime namespace restoration produced a duplicate output key");
  EXPECT_EQ(*collided.structured_content, (Json{{"code", "runtime_output_key_collision"}}));
}

TEST(ToolCall, ConfirmedActionWithoutEvidenceIsAMismatch) {
  PipelineFixture fixture;
  auto tool = fixture.add("click");
  tool->on_call = [](const Json&, std::stop_token) {
    ToolCallOutcome out;
    out.content.push_back(core::ContentItem::make_text("clicked"));
    core::ActionRecord record;
    record.effect = core::ActionEffect::confirmed;
    out.execution_record = std::make_shared<const core::ActionRecord>(record);
    return out;
  };
  auto outcome = fixture.call("click", Json{{"x", 1}, {"y", 2}});
  ASSERT_TRUE(outcome.is_error);
  EXPECT_EQ(refusal_code(outcome), "action_outcome_mismatch");
  EXPECT_EQ((*outcome.structured_content)["execution_state"], "unknown");
  EXPECT_TRUE(first_text(outcome).starts_with("internal action outcome mismatch for click: "));
  EXPECT_TRUE(first_text(outcome).ends_with("; the tool may have executed. Verify state before retrying."));

  tool->on_call = [](const Json&, std::stop_token) -> ToolCallOutcome { throw std::runtime_error("boom"); };
  auto thrown = fixture.call("click", Json{{"x", 1}, {"y", 2}});
  EXPECT_TRUE(thrown.is_error);
  EXPECT_EQ(refusal_code(thrown), "tool_failed");
}

TEST(ToolCall, StaleRecheckRevokesTheGrantAndIsAskedAgain) {
  PipelineFixture fixture;
  auto tool = fixture.add("browser_click");
  const Json tab{{"kind", "browser_tab"}, {"tab", "t1"}};
  tool->on_attest = [&tab](std::string_view, const Json&) { return core::AttestationResult(tab); };
  int verifications = 0;
  tool->on_verify = [&verifications](std::string_view, const Json&,
                                     const Json&) -> std::optional<std::string> {
    ++verifications;
    return std::string("the tab navigated to another page");
  };
  // A grant held for exactly this tab, as an earlier approval would have left it.
  auto& context = *fixture.bound->context;
  auto grant = fixture.driver.consent->confirm_and_grant(
      core::ConsentRequestInputs{.context = &context,
                                 .class_name = "browser_bound_input",
                                 .fallback_session_label = std::nullopt,
                                 .resource = tab,
                                 .human_summary = "s",
                                 .risk_class = core::ToolRiskClass::r2,
                                 .idle_lifetime = 1h,
                                 .absolute_lifetime = 2h},
      {});
  ASSERT_TRUE(grant);
  ASSERT_EQ(fixture.driver.consent->stored_grants(), 1U);
  auto outcome = fixture.call("browser_click", Json::object());
  EXPECT_EQ(refusal_code(outcome), "protected_resource_scope_stale");
  EXPECT_EQ(first_text(outcome), "the tab navigated to another page");
  EXPECT_EQ(fixture.driver.consent->stored_grants(), 0U);
  EXPECT_TRUE(tool->calls.empty());
  fixture.call("browser_click", Json::object());
  EXPECT_EQ(verifications, 2);
}

TEST(ToolCall, SecondTypingCallForOnePidIsBusyAndCancellingFreesEverything) {
  PipelineFixture fixture;
  auto tool = fixture.add("type_text");
  std::promise<void> entered;
  tool->on_call = [&entered](const Json&, std::stop_token stop) {
    entered.set_value();
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait(lock, stop, [] { return false; });
    return ToolCallOutcome{};
  };
  std::stop_source cancel;
  auto first = std::async(std::launch::async, [&] {
    return fixture.call("type_text", Json{{"pid", 4242}, {"text", "hi"}}, {}, cancel.get_token());
  });
  entered.get_future().wait();
  EXPECT_TRUE(core::input_permit().held());
  EXPECT_TRUE(core::text_input_active(4242));
  auto busy = fixture.call("type_text", Json{{"pid", 4242}, {"text", "again"}});
  EXPECT_EQ(refusal_code(busy), "input_busy");
  EXPECT_EQ(first_text(busy), "text input is already active for pid 4242");
  cancel.request_stop();
  auto cancelled = first.get();
  EXPECT_EQ(refusal_code(cancelled), "call_canceled");
  EXPECT_FALSE(core::input_permit().held());
  EXPECT_FALSE(core::text_input_active(4242));
  const std::string session = tool->calls.at(0)["_session_id"].get<std::string>();
  auto record = fixture.sessions.session_record(session);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->in_flight_calls, 0U);
}

TEST(ToolCall, ForegroundClicksNeverOverlap) {
  PipelineFixture fixture;
  auto tool = fixture.add("click");
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  tool->on_call = [&](const Json&, std::stop_token) {
    const int now = ++inside;
    most = std::max(most.load(), now);
    // Not needed by a right pipeline: only gives overlapping clicks the chance to show.
    std::this_thread::sleep_for(2ms);
    --inside;
    return ToolCallOutcome{};
  };
  std::vector<std::future<ToolCallOutcome>> calls;
  for (int i = 0; i < 6; ++i) {
    calls.push_back(std::async(std::launch::async, [&] {
      return fixture.call("click", Json{{"x", 1}, {"y", 1}, {"delivery_mode", "foreground"}});
    }));
  }
  for (auto& call : calls) {
    call.get();
  }
  EXPECT_EQ(tool->calls.size(), 6U);
  EXPECT_EQ(most.load(), 1);
}

class RecordingObserver final : public core::ToolCallObserver {
 public:
  std::mutex mutex;
  std::vector<std::size_t> kinds;
  void on_event(const core::ToolCallEvent& event) override {
    std::scoped_lock lock(mutex);
    kinds.push_back(event.index());
  }
};

TEST(ToolCall, ObserverHearsBeforeAndAfterEventsOnlyForDispatchedCalls) {
  auto observer = std::make_shared<RecordingObserver>();
  core::install_tool_call_observer(observer);
  PipelineFixture fixture;
  fixture.add("click");
  fixture.call("click", Json{{"x", 1}, {"y", 1}, {"session", "s"}});
  fixture.call("nothing", Json::object());
  core::install_tool_call_observer(nullptr);
  EXPECT_EQ(observer->kinds, (std::vector<std::size_t>{0, 1, 1}));
}

}  // namespace
