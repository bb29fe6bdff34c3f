#include "ovro_driver_core/call_gate.hpp"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "core_doubles.hpp"

namespace ovro_driver_core {
namespace {

using namespace std::chrono_literals;
using testing::bind_context;
using testing::FakeManifest;
using testing::FakePolicies;
using testing::open_config;
using R = ToolRiskClass;

struct NameRow {
  const char* name;
  R risk;
  int elevated;
  int unmatched;
};

// Every reviewed name, by its name alone.
constexpr NameRow kNames[] = {
    {"probe", R::r0, 0, 1},
    {"get_config", R::r0, 0, 1},
    {"get_session", R::r0, 0, 1},
    {"list_sessions", R::r0, 0, 1},
    {"health_report", R::r0, 0, 1},
    {"get_screen_size", R::r0, 0, 1},
    {"check_for_update", R::r0, 0, 1},
    {"get_session_state", R::r0, 0, 1},
    {"get_cursor_position", R::r0, 0, 1},
    {"get_recording_state", R::r0, 0, 1},
    {"get_agent_cursor_state", R::r0, 0, 1},
    {"drag", R::r1, 0, 0},
    {"click", R::r1, 0, 0},
    {"scroll", R::r1, 0, 0},
    {"hotkey", R::r1, 0, 0},
    {"type_text", R::r1, 0, 0},
    {"press_key", R::r1, 0, 0},
    {"set_value", R::r1, 0, 0},
    {"mouse_drag", R::r1, 0, 0},
    {"launch_app", R::r1, 0, 1},
    {"right_click", R::r1, 0, 0},
    {"move_cursor", R::r1, 0, 0},
    {"invoke_menu", R::r1, 0, 1},
    {"end_session", R::r1, 0, 1},
    {"double_click", R::r1, 0, 0},
    {"start_session", R::r1, 0, 1},
    {"bring_to_front", R::r1, 0, 0},
    {"mouse_button_up", R::r1, 0, 0},
    {"type_text_chars", R::r1, 0, 0},
    {"clipboard_write", R::r1, 0, 0},
    {"set_window_frame", R::r1, 0, 0},
    {"mouse_button_down", R::r1, 0, 0},
    {"parallel_mouse_drag", R::r1, 0, 0},
    {"set_agent_cursor_theme", R::r1, 0, 1},
    {"set_agent_cursor_motion", R::r1, 0, 1},
    {"set_agent_cursor_enabled", R::r1, 0, 1},
    {"zoom", R::r2, 1, 0},
    {"list_apps", R::r2, 1, 0},
    {"set_config", R::r2, 1, 0},
    {"list_windows", R::r2, 1, 0},
    {"verify_state", R::r2, 1, 0},
    {"browser_type", R::r2, 1, 0},
    {"browser_click", R::r2, 1, 0},
    {"history_query", R::r2, 1, 0},
    {"clipboard_read", R::r2, 1, 0},
    {"history_status", R::r2, 1, 0},
    {"start_recording", R::r2, 1, 0},
    {"browser_prepare", R::r2, 1, 0},
    {"browser_pointer", R::r2, 1, 0},
    {"escalate_session", R::r2, 1, 0},
    {"browser_navigate", R::r2, 1, 0},
    {"debug_window_info", R::r2, 1, 0},
    {"check_permissions", R::r2, 1, 0},
    {"get_browser_state", R::r2, 1, 0},
    {"parse_visual_regions", R::r2, 1, 0},
    {"get_accessibility_tree", R::r2, 1, 0},
    {"page", R::r3, 1, 0},
    {"kill_app", R::r3, 1, 0},
    {"stop_recording", R::r3, 1, 0},
    {"install_ffmpeg", R::r3, 1, 0},
    {"browser_dialog", R::r3, 1, 0},
    {"get_window_state", R::r3, 1, 0},
    {"browser_download", R::r3, 1, 0},
    {"get_desktop_state", R::r3, 1, 0},
    {"replay_trajectory", R::r3, 1, 0},
    {"install_extension", R::r3, 1, 0},
    {"browser_set_input_files", R::r3, 1, 0},
};

TEST(RiskClasses, TheSixtySevenNamesByNameAlone) {
  static_assert(std::size(kNames) == 67);
  for (const NameRow& row : kNames) {
    const ToolCallRiskProfile profile = tool_risk_class_by_name(row.name);
    EXPECT_EQ(profile.risk_class, row.risk) << row.name;
    EXPECT_EQ(profile.elevated, row.elevated) << row.name;
    EXPECT_EQ(profile.unmatched, row.unmatched) << row.name;
  }
}

TEST(RiskClasses, UnknownNamesAndUnexposedTriggersAreUnclassifiedAndUnmatched) {
  for (const char* name : {"Click", "click ", "camera", "generic_shell", "", "browser_prepare[", "kill"}) {
    const ToolCallRiskProfile profile = classify_tool_call(name, Json::object());
    EXPECT_EQ(profile, (ToolCallRiskProfile{0, 1, R::unclassified})) << name;
    EXPECT_TRUE(protected_capability_classes(name, Json::object()).empty()) << name;
  }
}

TEST(RiskClasses, ANameSpelledLikeAnExposedTriggerCountsAsMatchedButStaysUnclassified) {
  EXPECT_EQ(tool_risk_class_by_name("get_window_state[with_file_output]"),
            (ToolCallRiskProfile{0, 0, R::unclassified}));
  EXPECT_TRUE(protected_capability_classes("get_window_state[with_file_output]", Json::object()).empty());
}

TEST(RiskClasses, PackingPutsEachFieldInItsByte) {
  const ToolCallRiskProfile profile{1, 1, R::r3};
  EXPECT_EQ(profile.packed(), 0x030101u);
  EXPECT_EQ(ToolCallRiskProfile::unpack(0x050100u), (ToolCallRiskProfile{0, 1, R::unclassified}));
  EXPECT_EQ(tool_risk_class_name(R::r4), "r4");
  EXPECT_EQ(tool_risk_class_name(R::unclassified), "unclassified");
}

struct ArgumentRow {
  const char* tool;
  const char* arguments;
  ToolCallRiskProfile profile;
  std::vector<std::string_view> classes;
};

std::vector<std::string_view> class_names(std::string_view tool, const Json& arguments) {
  std::vector<std::string_view> names;
  for (const ProtectedCapabilityClass* record : protected_capability_classes(tool, arguments)) {
    names.push_back(record->name);
  }
  return names;
}

TEST(RiskClasses, ArgumentsDecideTheirRowsAndClasses) {
  const std::vector<ArgumentRow> rows = {
      {"page", R"({"action":"get_text"})", {1, 0, R::r2}, {"private_observation"}},
      {"page", R"({"action":"query_dom"})", {1, 0, R::r2}, {"private_observation"}},
      {"page", R"({"action":"execute_javascript"})", {1, 1, R::r3}, {"browser_unbounded_script"}},
      {"page", R"({"action":"enable_javascript_apple_events"})", {1, 1, R::r3}, {"browser_unbounded_script"}},
      {"page", R"({"action":"Get_text"})", {1, 1, R::r3}, {}},
      {"page", R"({})", {1, 1, R::r3}, {}},
      {"browser_dialog", R"({"action":"inspect"})", {1, 1, R::r2}, {"private_observation"}},
      {"browser_dialog", R"({"action":"accept"})", {1, 1, R::r3}, {"browser_consequential_action"}},
      {"browser_dialog", R"({"action":"dismiss"})", {1, 1, R::r3}, {"browser_consequential_action"}},
      {"browser_dialog", R"({"action":"Accept"})", {1, 1, R::r3}, {}},
      {"browser_prepare",
       R"({"strategy":{"kind":"existing_profile"},"profile":{"mode":"isolated_new"}})",
       {1, 0, R::r2},
       {"browser_prepare.existing_profile"}},
      {"browser_prepare",
       R"({"profile":{"mode":"isolated_new"}})",
       {1, 0, R::r1},
       {"browser_prepare.isolated"}},
      {"browser_prepare",
       R"({"profile":{"mode":"isolated_named"}})",
       {1, 0, R::r1},
       {"browser_prepare.isolated"}},
      {"browser_prepare", R"({"profile":{"mode":"isolated"}})", {1, 0, R::r1}, {}},
      {"clipboard_write",
       R"({"file_path":"/tmp/x"})",
       {1, 0, R::r3},
       {"clipboard", "file_transfer_and_output"}},
      {"clipboard_write", R"({"image_path":""})", {1, 0, R::r3}, {"clipboard", "file_transfer_and_output"}},
      {"clipboard_write", R"({"text":"hi","file_path":null})", {1, 0, R::r1}, {"clipboard"}},
      {"check_permissions", R"({"prompt":true})", {1, 1, R::r2}, {"os_permission_prompt"}},
      {"check_permissions", R"({"prompt":1})", {0, 1, R::r0}, {}},
      {"check_permissions", R"({})", {0, 1, R::r0}, {}},
      {"install_ffmpeg", R"({"confirm":true})", {1, 0, R::r3}, {"file_transfer_and_output"}},
      {"install_ffmpeg", R"({"confirm":"true"})", {0, 1, R::r0}, {}},
      {"install_extension", R"({"confirm":false})", {0, 1, R::r0}, {}},
      {"get_window_state", R"({"screenshot_out_file":""})", {1, 0, R::r2}, {"private_observation"}},
      {"get_window_state",
       R"({"screenshot_out_file":"/tmp/s.png"})",
       {1, 0, R::r3},
       {"private_observation", "file_transfer_and_output"}},
      {"get_desktop_state", R"({})", {1, 0, R::r2}, {"private_observation"}},
      {"parse_visual_regions", R"({})", {1, 0, R::r2}, {}},
      {"replay_trajectory", R"({})", {1, 0, R::r3}, {"desktop_input", "file_transfer_and_output"}},
      {"start_recording", R"({})", {1, 0, R::r2}, {"private_observation", "file_transfer_and_output"}},
      {"click", R"({"pid":5})", {0, 0, R::r1}, {"desktop_input"}},
      {"kill_app", R"({})", {1, 0, R::r3}, {"process_control"}},
      {"set_config", R"({})", {1, 0, R::r2}, {"driver_configuration"}},
      {"history_status", R"({})", {1, 0, R::r2}, {"computer_history"}},
      {"browser_navigate", R"({})", {1, 0, R::r2}, {"browser_bound_input"}},
      {"stop_recording", R"({})", {1, 0, R::r3}, {"file_transfer_and_output"}},
      {"launch_app", R"({})", {0, 1, R::r1}, {}},
      {"start_session", R"({})", {0, 1, R::r1}, {}},
      // Arguments that are not an object fall to the lower rows.
      {"page", R"(["get_text"])", {1, 1, R::r3}, {}},
  };
  for (const ArgumentRow& row : rows) {
    const Json arguments = Json::parse(row.arguments);
    EXPECT_EQ(classify_tool_call(row.tool, arguments), row.profile) << row.tool << " " << row.arguments;
    EXPECT_EQ(class_names(row.tool, arguments), row.classes) << row.tool << " " << row.arguments;
  }
}

struct ClassRow {
  const char* name;
  std::optional<std::uint64_t> idle;
  std::optional<std::uint64_t> absolute;
  AdmissionRule rule;
  R risk;
  std::uint8_t exposure;
  const char* resource_kind;
  std::optional<std::string_view> refusal_code;
  std::size_t triggers;
  std::size_t identity_fields;
};

TEST(ProtectedClasses, TheRegistryRows) {
  using A = AdmissionRule;
  const ClassRow rows[] = {
      {"browser_prepare.isolated",
       {},
       {},
       A::standard_profile,
       R::r1,
       0,
       "driver_owned_browser_profile",
       "authorization_required",
       1,
       9},
      {"browser_prepare.existing_profile", 1800, 28800, A::standard_consent, R::r2, 0,
       "existing_browser_profile", "browser_consent_required", 1, 11},
      {"private_observation", 1800, 28800, A::standard_profile, R::r2, 0,
       "user_window_or_display_observation", "authorization_required", 14, 10},
      {"computer_history", 1800, 28800, A::standard_consent, R::r2, 0, "computer_history_metadata",
       "authorization_required", 2, 6},
      {"desktop_input", 1800, 28800, A::standard_profile, R::r1, 0, "user_window_or_display_input",
       "authorization_required", 18, 10},
      {"file_transfer_and_output", 1800, 28800, A::standard_profile, R::r3, 0,
       "canonical_file_path_and_destination", "authorization_required", 9, 10},
      {"browser_consequential_action", 300, 1800, A::standard_profile, R::r3, 0,
       "typed_browser_consequential_action", "authorization_required", 1, 9},
      {"browser_unbounded_script",
       {},
       {},
       A::unrestricted_only,
       R::r3,
       0,
       "unbounded_authenticated_page_script",
       "unbounded_operation_requires_unrestricted",
       1,
       0},
      {"browser_bound_input", 1800, 28800, A::standard_profile, R::r2, 0,
       "authenticated_browser_binding_and_tab_input", "authorization_required", 4, 8},
      {"process_control", 120, 600, A::standard_driver_owned, R::r3, 0, "exact_process_termination",
       "authorization_required", 1, 7},
      {"os_permission_prompt",
       {},
       {},
       A::never,
       R::r2,
       0,
       "operating_system_permission_prompt",
       "os_permission_prompt_requires_trusted_host",
       1,
       2},
      {"driver_configuration", 300, 1800, A::standard_profile, R::r2, 0, "persistent_driver_configuration",
       "authorization_required", 1, 4},
      {"clipboard", 1800, 28800, A::standard_profile, R::r2, 0, "system_clipboard", "authorization_required",
       2, 7},
      {"devices", {}, {}, A::never, R::unclassified, 2, "device_capture", std::nullopt, 2, 0},
      {"shell_and_network",
       {},
       {},
       A::never,
       R::unclassified,
       2,
       "open_ended_external_capability",
       std::nullopt,
       2,
       0},
  };
  const auto registry = protected_capability_registry();
  ASSERT_EQ(registry.size(), std::size(rows));
  for (std::size_t i = 0; i < registry.size(); ++i) {
    const ProtectedCapabilityClass& record = registry[i];
    const ClassRow& row = rows[i];
    EXPECT_EQ(record.name, row.name);
    EXPECT_EQ(record.idle_grant_seconds, row.idle) << row.name;
    EXPECT_EQ(record.absolute_grant_seconds, row.absolute) << row.name;
    EXPECT_EQ(record.admission_rule, row.rule) << row.name;
    EXPECT_EQ(record.risk_class, row.risk) << row.name;
    EXPECT_EQ(record.exposure, row.exposure) << row.name;
    EXPECT_EQ(record.resource_kind, row.resource_kind) << row.name;
    EXPECT_EQ(record.refusal_code, row.refusal_code) << row.name;
    EXPECT_EQ(record.triggers.size(), row.triggers) << row.name;
    EXPECT_EQ(record.identity_fields.size(), row.identity_fields) << row.name;
    EXPECT_EQ(find_protected_class(row.name), &record);
  }
  EXPECT_EQ(find_protected_class("Clipboard"), nullptr);
  EXPECT_EQ(registry[1].revocation_triggers.size(), 8u);
  EXPECT_EQ(registry[7].revocation_triggers.size(), 0u);
  EXPECT_EQ(registry[2].revocation_triggers.size(), 5u);
}

class Gate : public ::testing::Test {
 protected:
  support::runtime::ManualClock clock;
  SessionAuthorizationRegistry registry{open_config(), clock};
  FakePolicies policies;

  std::shared_ptr<AuthorizationContext> context_with(SessionPermissionMode mode,
                                                     std::shared_ptr<CapabilityManifest> manifest) {
    AuthorizationContext::Fields fields;
    fields.permission_mode = mode;
    fields.capability_manifest = std::move(manifest);
    return std::make_shared<AuthorizationContext>(fields, clock);
  }

  std::string gate(std::string_view tool, const Json& arguments, const AuthorizationContext& context) {
    const CallGateDecision decision = check_capability_manifest_tool(tool, arguments, context, policies);
    if (const auto* allowed = std::get_if<CallGateAllowed>(&decision)) {
      return "allowed " + std::string(tool_risk_class_name(allowed->profile.risk_class));
    }
    return call_gate_decision_text(decision);
  }
};

TEST_F(Gate, SelfTargetingIsRefusedBeforePoliciesForOurProcessAndOurThreads) {
  auto context = context_with(SessionPermissionMode::standard, nullptr);
  policies.decision = CallGateDenied{"policy says no"};
  const std::string refused =
      "Permission denied: Ovro Driver refuses operations that target its own authorization process";
  EXPECT_EQ(gate("kill_app", Json{{"pid", ::getpid()}}, *context), refused);

  std::promise<std::int64_t> tid;
  std::promise<void> done;
  std::thread worker([&] {
    tid.set_value(static_cast<std::int64_t>(::syscall(SYS_gettid)));
    done.get_future().wait();
  });
  const std::int64_t thread_id = tid.get_future().get();
  EXPECT_NE(thread_id, ::getpid());
  EXPECT_EQ(gate("click", Json{{"pid", thread_id}}, *context), refused);
  done.set_value();
  worker.join();
  EXPECT_EQ(policies.evaluations, 0);

  // Not an integer, another process, or a tool outside the guard's list: the policies decide.
  EXPECT_EQ(gate("kill_app", Json{{"pid", std::to_string(::getpid())}}, *context),
            "Permission denied: policy says no");
  EXPECT_EQ(gate("kill_app", Json{{"pid", static_cast<double>(::getpid())}}, *context),
            "Permission denied: policy says no");
  EXPECT_EQ(gate("kill_app", Json{{"pid", ::getppid()}}, *context), "Permission denied: policy says no");
  EXPECT_EQ(gate("launch_app", Json{{"pid", ::getpid()}}, *context), "Permission denied: policy says no");
  EXPECT_TRUE(is_own_process(::getpid()));
  EXPECT_FALSE(is_own_process(0));
  EXPECT_FALSE(is_own_process(-1));
}

TEST_F(Gate, ChecksRunInTheirOrder) {
  auto bounded_manifest = [](auto change) {
    auto manifest = std::make_shared<FakeManifest>();
    change(*manifest);
    return manifest;
  };
  const auto none = [](FakeManifest&) {};
  EXPECT_EQ(gate("click", Json::object(), *context_with(SessionPermissionMode::standard, nullptr)),
            "allowed r1");
  EXPECT_EQ(gate("not_a_tool", Json::object(), *context_with(SessionPermissionMode::standard, nullptr)),
            "Permission denied: tool 'not_a_tool' has no reviewed risk classification");
  EXPECT_EQ(gate("click", Json::object(), *context_with(SessionPermissionMode::bounded, nullptr)),
            "Policy loading error: bounded mode capability manifest is unavailable");
  EXPECT_EQ(gate("click", Json::object(),
                 *context_with(SessionPermissionMode::bounded,
                               bounded_manifest([](FakeManifest& m) { m.idle_timeout = false; }))),
            "Permission denied: bounded mode requires capability manifest expires_after and idle_timeout");
  // Outside bounded mode a manifest without durations is only a ceiling.
  EXPECT_EQ(gate("click", Json::object(),
                 *context_with(SessionPermissionMode::unrestricted,
                               bounded_manifest([](FakeManifest& m) { m.idle_timeout = false; }))),
            "allowed r1");
  EXPECT_EQ(gate("click", Json::object(),
                 *context_with(SessionPermissionMode::bounded, bounded_manifest([](FakeManifest& m) {
                                 m.lifetime_failure = "capability manifest expired";
                                 m.membership = ToolSetMembership::denied;
                               }))),
            "Permission denied: capability manifest expired");
  EXPECT_EQ(gate("click", Json::object(),
                 *context_with(SessionPermissionMode::bounded, bounded_manifest([](FakeManifest& m) {
                                 m.membership = ToolSetMembership::ask;
                               }))),
            "Permission denied: capability manifest denies tool 'click'");
  EXPECT_EQ(gate("click", Json::object(),
                 *context_with(SessionPermissionMode::standard, bounded_manifest([](FakeManifest& m) {
                                 m.membership = ToolSetMembership::denied;
                               }))),
            "Permission denied: capability manifest denies tool 'click'");
  EXPECT_EQ(gate("click", Json::object(),
                 *context_with(SessionPermissionMode::bounded, bounded_manifest([](FakeManifest& m) {
                                 m.membership = ToolSetMembership::none;
                               }))),
            "Permission denied: tool 'click' is outside the capability manifest");
  EXPECT_EQ(gate("browser_navigate", Json::object(),
                 *context_with(SessionPermissionMode::bounded, bounded_manifest([](FakeManifest& m) {
                                 m.browser_refusal = "bounded browser navigation requires url";
                               }))),
            "Permission denied: bounded browser navigation requires url");
  EXPECT_EQ(gate("page", Json{{"action", "get_text"}},
                 *context_with(SessionPermissionMode::bounded, bounded_manifest(none))),
            "allowed r2");
}

TEST_F(Gate, ExpiredContextAndPolicyDecisionsComeBeforeClassification) {
  auto bound = bind_context(registry, "pub");
  ASSERT_TRUE(bound);
  clock.advance(1h);
  policies.decision = CallGateLoadingError{"user policy: failed to parse YAML policy /p.yaml"};
  EXPECT_EQ(gate("not_a_tool", Json::object(), *bound->context),
            "Permission denied: authorization context expired");
  EXPECT_EQ(policies.evaluations, 0);

  auto live = context_with(SessionPermissionMode::standard, nullptr);
  EXPECT_EQ(gate("not_a_tool", Json::object(), *live),
            "Policy loading error: user policy: failed to parse YAML policy /p.yaml");
  policies.decision = CallGateEvaluationError{"managed policy: boom"};
  EXPECT_EQ(gate("click", Json::object(), *live), "Policy evaluation error: managed policy: boom");
}

TEST(BackgroundClickRefusal, SetsItsMembersOverTheBase) {
  const std::string message =
      "desktop clicks require delivery_mode:\"foreground\"; background delivery is unavailable for desktop "
      "targets";
  ToolCallOutcome outcome = background_click_refusal(message, "background_unavailable", message,
                                                     Json{{"effect", "refused"}, {"code", "old"}});
  EXPECT_TRUE(outcome.is_error);
  ASSERT_EQ(outcome.content.size(), 1u);
  EXPECT_EQ(outcome.content[0].text, message);
  EXPECT_EQ(
      support::json::write_compact(*outcome.structured_content),
      R"({"code":"background_unavailable","effect":"refused","escalation":{"reason":"desktop clicks require )"
      R"(delivery_mode:\"foreground\"; background delivery is unavailable for desktop targets",)"
      R"("recommended":"foreground"},"suggestion":"Retry this action with delivery_mode:\"foreground\"."})");
  EXPECT_EQ(*background_click_refusal("m", "c", "r", Json::array()).structured_content,
            (Json{{"code", "c"},
                  {"escalation", {{"reason", "r"}, {"recommended", "foreground"}}},
                  {"suggestion", "Retry this action with delivery_mode:\"foreground\"."}}));
}

TEST(ProtectedClasses, EachClassTheToolTableNamesIsTheRegistryRecordOfThatName) {
  using ovro_driver_contract::ProtectedClass;
  const auto registry = protected_capability_registry();
  for (std::size_t i = 0; i < registry.size(); ++i) {
    const auto name = static_cast<ProtectedClass>(i);
    EXPECT_EQ(&protected_class_record(name), find_protected_class(registry[i].name)) << registry[i].name;
  }
  EXPECT_EQ(protected_class_record(ProtectedClass::desktop_input).name, "desktop_input");
  EXPECT_EQ(protected_class_record(ProtectedClass::shell_and_network).name, "shell_and_network");
}

}  // namespace
}  // namespace ovro_driver_core
