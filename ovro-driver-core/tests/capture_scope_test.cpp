// The legacy per-session capture scope: which calls it refuses, the refusal's output, and the clean-ups.

#include "ovro_driver_core/capture_scope.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "case_name.hpp"
#include "ovro_driver_core/session_services.hpp"
#include "support/json.hpp"

namespace {

namespace core = ovro_driver_core;
using core::CaptureScope;
using support::json::Value;

struct ScopeCase {
  std::string_view session_state;  // "desktop", "window", "auto", "auto+authorized"
  std::string_view tool;
  std::string_view args;      // "session" is added as "s1" unless the arguments name one
  std::string_view expected;  // "pass" or "code: message"
};

std::ostream& operator<<(std::ostream& out, const ScopeCase& c) {
  return out << c.session_state << " " << c.tool << " " << c.args;
}

core::CaptureScopeState state_named(std::string_view name) {
  if (name == "desktop") {
    return {.capture_scope = CaptureScope::desktop};
  }
  if (name == "window") {
    return {.capture_scope = CaptureScope::window};
  }
  return {.capture_scope = CaptureScope::auto_, .desktop_capture_authorized = name == "auto+authorized"};
}

class CaptureScopeCheck : public testing::TestWithParam<ScopeCase> {};

TEST_P(CaptureScopeCheck, RefusesOnlyCallsOutsideTheScope) {
  core::CaptureScopeTable table;
  table.set("s1", state_named(GetParam().session_state));
  Value args = Value::parse(GetParam().args);
  if (args.is_object() && !args.contains("session")) {
    args["session"] = "s1";
  }
  auto refusal = table.check(GetParam().tool, args);
  EXPECT_EQ(refusal ? refusal->code + ": " + refusal->message : std::string("pass"), GetParam().expected);
}

constexpr std::string_view kPermanent =
    "window_scope_disabled: window-scope tool 'get_window_state' is disabled because escalation to desktop "
    "scope "
    "is permanent for session 's1'; to recover, call end_session for session 's1', then call start_session "
    "with a "
    "new session id";
constexpr std::string_view kMouseUpPermanent =
    "window_scope_disabled: window-scope tool 'mouse_button_up' is disabled because escalation to desktop "
    "scope "
    "is permanent for session 's1'; to recover, call end_session for session 's1', then call start_session "
    "with a "
    "new session id";

INSTANTIATE_TEST_SUITE_P(
    Table, CaptureScopeCheck,
    testing::Values(
        ScopeCase{"desktop", "get_window_state", "{}",
                  "window_scope_disabled: window-scope tool 'get_window_state' is disabled while session "
                  "'s1' is in "
                  "desktop scope"},
        ScopeCase{"desktop", "get_desktop_state", "{}", "pass"},
        ScopeCase{"desktop", "click", R"({"scope":"desktop"})", "pass"},
        ScopeCase{
            "desktop", "click", R"({"scope":"desktop","pid":42})",
            "window_scope_disabled: window-scope tool 'click' is disabled while session 's1' is in desktop "
            "scope"},
        ScopeCase{
            "desktop", "click", R"({"scope":"desktop","element_token":null})",
            "window_scope_disabled: window-scope tool 'click' is disabled while session 's1' is in desktop "
            "scope"},
        ScopeCase{
            "desktop", "browser_click", "{}",
            "window_scope_disabled: window-scope tool 'browser_click' is disabled while session 's1' is in "
            "desktop scope"},
        ScopeCase{"auto+authorized", "get_window_state", "{}", kPermanent},
        ScopeCase{"auto+authorized", "mouse_button_up", "{}", "pass"},
        ScopeCase{"auto+authorized", "mouse_button_up", R"({"x":null,"from_zoom":null})", "pass"},
        ScopeCase{"auto+authorized", "mouse_button_up", R"({"x":5})", kMouseUpPermanent},
        ScopeCase{"auto+authorized", "get_cursor_position", "{}", "pass"},
        ScopeCase{
            "auto", "get_screen_size", "{}",
            "desktop_escalation_required: desktop-scope tool 'get_screen_size' requires desktop capture "
            "authorization for auto session 's1'; this is separate from the host lock-screen state. Exhaust "
            "the window action ladder, verify each attempt, then call escalate_session"},
        ScopeCase{"auto", "click", R"({"scope":"desktop","element_token":"e1"})", "pass"},
        ScopeCase{"auto", "mouse_button_down", "{}", "pass"},
        ScopeCase{
            "window", "get_cursor_position", "{}",
            "desktop_scope_disabled: desktop-scope tool 'get_cursor_position' is disabled for strict window "
            "session 's1'"},
        ScopeCase{
            "window", "type_text", R"({"scope":"desktop"})",
            "desktop_scope_disabled: desktop-scope tool 'type_text' is disabled for strict window session "
            "'s1'"},
        ScopeCase{"desktop", "browser_download", "{}", "pass"},
        ScopeCase{"desktop", "browser_prepare", "{}", "pass"},
        ScopeCase{"desktop", "escalate_session", "{}", "pass"},
        ScopeCase{"desktop", "list_windows", "{}", "pass"},
        ScopeCase{"desktop", "get_window_state", R"({"session":"default"})", "pass"},
        ScopeCase{"desktop", "get_window_state", R"({"session":""})", "pass"},
        ScopeCase{"desktop", "get_window_state", R"({"session":5})", "pass"},
        ScopeCase{"desktop", "get_window_state", R"({"session":"other"})", "pass"},
        ScopeCase{"desktop", "get_window_state", "null", "pass"}),
    velkor_test::case_name(&ScopeCase::session_state, &ScopeCase::tool, &ScopeCase::args));

TEST(CaptureScopeCheck, EmptyTablePassesEverything) {
  core::CaptureScopeTable table;
  EXPECT_FALSE(
      table.check("get_window_state", Value::parse(R"({"session":"s1","scope":"desktop","pid":1})")));
  EXPECT_FALSE(table.check("get_screen_size", Value::parse(R"({"session":"s1"})")));
}

TEST(CaptureScopeOutput, CarriesTheSessionStateAndTheCode) {
  core::CaptureScopeRefusal plain{"m", {.capture_scope = CaptureScope::window}, "desktop_scope_disabled"};
  EXPECT_EQ(support::json::write_compact(core::capture_scope_output_value(plain, "s1")),
            R"({"capture_scope":"window","code":"desktop_scope_disabled","desktop_capture_authorized":false,)"
            R"("desktop_unlocked":false,"effective_scope":"window","escalation_detail":null,)"
            R"("escalation_reason":null,"session":"s1"})");
  core::CaptureScopeRefusal escalated;
  escalated.message = "m";
  escalated.code = "window_scope_disabled";
  escalated.state.capture_scope = CaptureScope::auto_;
  escalated.state.desktop_capture_authorized = true;
  escalated.state.escalation_reason = core::EscalationReason::no_window_target;
  escalated.state.escalation_detail = "no window";
  auto result = core::capture_scope_refusal_result(escalated, Value::parse(R"({"session":7})"));
  EXPECT_TRUE(result.is_error);
  EXPECT_EQ(result.content.at(0).text, "m");
  EXPECT_EQ(support::json::write_compact(*result.structured_content),
            R"({"capture_scope":"auto","code":"window_scope_disabled","desktop_capture_authorized":true,)"
            R"("desktop_unlocked":true,"effective_scope":"desktop","escalation_detail":"no window",)"
            R"("escalation_reason":"no_window_target","session":""})");
}

TEST(CaptureScopeCleanup, ProcessWideTableForgetsBySessionAndRuntimePrefix) {
  auto& table = core::capture_scope_table();
  const std::string prefix = core::session_services::runtime_session_prefix("0123abcd");
  EXPECT_EQ(prefix, "__ovro_runtime_0123abcd:");
  table.set(prefix + "a", {.capture_scope = CaptureScope::desktop});
  table.set(prefix + "b", {.capture_scope = CaptureScope::window});
  table.set("__ovro_runtime_0123abcd", {.capture_scope = CaptureScope::window});  // shorter than the prefix
  table.set("__ovro_runtime_0123abce:c", {.capture_scope = CaptureScope::window});
  ASSERT_TRUE(core::check_capture_scope_for_call("get_window_state", Value{{"session", prefix + "a"}}));

  EXPECT_EQ(core::forget_capture_scopes_with_prefix("__ovro_runtime_ffff:"), 0U);
  EXPECT_EQ(core::forget_capture_scopes_with_prefix(prefix), 2U);
  EXPECT_FALSE(core::capture_scope_for_session(prefix + "a"));
  EXPECT_FALSE(core::check_capture_scope_for_call("get_window_state", Value{{"session", prefix + "a"}}));
  EXPECT_TRUE(core::capture_scope_for_session("__ovro_runtime_0123abcd"));
  core::forget_session_capture_scope("__ovro_runtime_0123abcd");
  EXPECT_FALSE(core::capture_scope_for_session("__ovro_runtime_0123abcd"));
  EXPECT_EQ(core::forget_capture_scopes_with_prefix(""), 1U);
}

class CountingStore : public core::SnapshotStore {
 public:
  std::size_t release() override {
    ++calls;
    return 3;
  }
  std::atomic<int> calls = 0;
};

TEST(SnapshotRegistry, ForgettingReleasesALiveStoreOnce) {
  core::SnapshotRegistry registry;
  auto store = std::make_shared<CountingStore>();
  registry.register_store("runtime-1", store);
  EXPECT_EQ(registry.forget("runtime-1"), std::optional<std::size_t>(3));
  EXPECT_EQ(store->calls, 1);
  EXPECT_EQ(registry.forget("runtime-1"), std::nullopt);
  EXPECT_EQ(store->calls, 1);

  auto gone = std::make_shared<CountingStore>();
  registry.register_store("runtime-2", gone);
  gone.reset();
  EXPECT_EQ(registry.forget("runtime-2"), std::nullopt);
}

// The store's release may use the registry itself: it runs after the registry's lock is released.
TEST(SnapshotRegistry, ReleaseRunsOutsideTheRegistryLock) {
  struct Reentrant : core::SnapshotStore {
    std::size_t release() override {
      core::snapshot_registry().register_store("runtime-b", std::weak_ptr<core::SnapshotStore>());
      return 0;
    }
  };
  auto store = std::make_shared<Reentrant>();
  core::snapshot_registry().register_store("runtime-a", store);
  EXPECT_EQ(core::forget_session_snapshots("runtime-a"), std::optional<std::size_t>(0));
  EXPECT_EQ(core::forget_session_snapshots("runtime-b"), std::nullopt);
}

}  // namespace
