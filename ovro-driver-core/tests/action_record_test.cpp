// Condensing raw tool output into the action record, its projection and its recording form.

#include "ovro_driver_core/action_record.hpp"

#include <gtest/gtest.h>

#include <string>

#include "case_name.hpp"
#include "support/json.hpp"

namespace {

namespace core = ovro_driver_core;
using core::Value;

// One line per record: "effect transport requested>actual #count [kind:detail ...] ^escalation(detail)
// !code(hint)"; absent parts as "-".
std::string describe(const core::ActionRecord& r) {
  std::string out =
      core::action_effect_to_value(r.effect).get<std::string>() + " " +
      std::string(core::action_transport_name(r.transport)) + " " +
      std::string(core::requested_delivery_name(r.requested_delivery)) + ">" +
      (r.actual_delivery ? core::action_delivery_mode_to_value(*r.actual_delivery).get<std::string>() : "-") +
      " #" + (r.delivered_count ? std::to_string(*r.delivered_count) : "-") + " [";
  for (std::size_t i = 0; i < r.evidence.size(); ++i) {
    out += (i ? " " : "") + std::string(core::action_record_evidence_kind_name(r.evidence[i].kind)) + ":" +
           r.evidence[i].detail;
  }
  out += "] ^";
  out += r.escalation ? std::string(core::action_escalation_kind_name(r.escalation->kind)) + "(" +
                            r.escalation->detail.value_or("-") + ")"
                      : "-";
  out += " !";
  out += r.refusal ? r.refusal->code + "(" + r.refusal->hint.value_or("-") + ")" : "-";
  return out;
}

struct RecordCase {
  std::string_view name;
  std::string_view tool;
  std::string_view args;
  std::string_view output;
  std::string_view expected;         // describe() of the record, or "none"
  std::string_view projection = {};  // the public projection as compact JSON, when checked
};

std::ostream& operator<<(std::ostream& out, const RecordCase& c) {
  return out << c.name;
}

class ActionRecordBuilding : public testing::TestWithParam<RecordCase> {};

TEST_P(ActionRecordBuilding, CondensesTheRawOutput) {
  const auto& c = GetParam();
  auto record = core::build_action_record(c.tool, Value::parse(c.args), Value::parse(c.output));
  if (c.expected == "none") {
    EXPECT_FALSE(record) << describe(*record);
    return;
  }
  ASSERT_TRUE(record);
  EXPECT_EQ(describe(*record), c.expected);
  EXPECT_TRUE(core::validate_action_record(*record));
  if (!c.projection.empty()) {
    auto projection = core::action_record_execution_summary(*record);
    ASSERT_TRUE(projection);
    EXPECT_EQ(support::json::write_compact(core::action_result_to_value(*projection)), c.projection);
  }
}

INSTANTIATE_TEST_SUITE_P(
    PartCases, ActionRecordBuilding,
    testing::Values(
        RecordCase{"null_output_click", "click", "{}", "null",
                   "unverifiable windows_targeted_injection background>unknown #- [] ^- !-",
                   R"({"delivery":{"mode":"unknown"},"effect":"unverifiable","route":"global_input"})"},
        RecordCase{"confirmed_without_evidence", "click", "{}",
                   R"({"route":"SendInput","effect":"confirmed"})",
                   "unverifiable windows_send_input background>foreground #- [] ^- !-"},
        RecordCase{"pixel_path_foreground", "click", R"({"delivery_mode":"foreground"})",
                   R"({"path":"pixel","route":"SendInput"})",
                   "unverifiable windows_send_input foreground>foreground #- [] ^- !-"},
        RecordCase{"pixel_path_background", "click", "{}", R"({"path":"pixel","route":"SendInput"})",
                   "unverifiable windows_targeted_injection background>background #- [] ^- !-"},
        RecordCase{"numeric_path_names_no_route", "click", "{}", R"({"path":5,"route":"SendInput"})",
                   "unverifiable windows_targeted_injection background>unknown #- [] ^- !-"},
        RecordCase{"empty_route_is_named", "click", "{}", R"({"route":""})",
                   "unverifiable windows_targeted_injection background>background #- [] ^- !-"},
        RecordCase{"unknown_route", "click", "{}", R"({"route":"foo"})", "none"},
        RecordCase{"route_of_23_bytes", "click", "{}", R"({"route":"key_events_fgxxxxxxxxxx"})", "none"},
        RecordCase{"route_of_22_unknown_bytes", "click", "{}", R"({"route":"key_events_fgxxxxxxxxx"})",
                   "none"},
        RecordCase{
            "move_cursor_overlay", "move_cursor", "{}", "null",
            "unverifiable agent_cursor_overlay background>not_applicable #- [] ^- !-",
            R"({"delivery":{"mode":"not_applicable"},"effect":"unverifiable","route":"synthetic_events"})"},
        RecordCase{"move_cursor_desktop", "move_cursor", R"({"scope":"desktop"})", "null",
                   "unverifiable windows_send_input not_applicable>not_applicable #- [] ^- !-"},
        RecordCase{"browser_type_no_route", "browser_type", "{}", "{}",
                   "unverifiable browser_cdp_input_key not_applicable>background #- [] ^- !-"},
        RecordCase{"browser_click_dom_event", "browser_click", R"({"input_route":"dom_event"})", "{}",
                   "unverifiable browser_cdp_runtime_function not_applicable>background #- [] ^- !-",
                   R"({"delivery":{"mode":"background"},"effect":"unverifiable","route":"dom"})"},
        RecordCase{"invoke_menu_no_route", "invoke_menu", "{}", "{}", "none"},
        RecordCase{"invoke_menu_desktop_scope", "invoke_menu", R"({"scope":"desktop"})", "{}",
                   "unverifiable windows_send_input not_applicable>not_applicable #- [] ^- !-"},
        RecordCase{"invoke_menu_uia", "invoke_menu", "{}", R"({"route":"uia"})",
                   "unverifiable windows_uia_invoke background>background #- [] ^- !-"},
        RecordCase{"scroll_uia", "scroll", "{}", R"({"route":"uia"})",
                   "unverifiable windows_uia_scroll background>background #- [] ^- !-"},
        RecordCase{
            "refused_consent", "click", "{}",
            R"({"status":"refused","refusal":{"code":"browser_consent_required","message":"ask first"}})",
            "refused windows_targeted_injection background>- #- [] ^request_permission(-) "
            "!browser_consent_required(ask first)",
            R"({"effect":"refused","error":{"code":"browser_consent_required","hint":"ask first"},)"
            R"("escalation":{"reason":"permission_required","target":"session"},"route":"global_input"})"},
        RecordCase{"incomplete_browser_input", "browser_type", "{}",
                   R"({"status":"refused","refusal":{"code":"browser_input_incomplete",)"
                   R"("detail":{"delivered_chars":4}}})",
                   "partial browser_cdp_input_key not_applicable>background #4 [] ^- !-",
                   R"({"delivery":{"delivered_count":4,"mode":"background"},"effect":"partial",)"
                   R"("route":"trusted_input"})"},
        RecordCase{"incomplete_browser_input_of_zero", "browser_type", "{}",
                   R"({"status":"refused","refusal":{"code":"browser_input_incomplete",)"
                   R"("detail":{"delivered_chars":0}}})",
                   "refused browser_cdp_input_key not_applicable>- #0 [] ^- !browser_input_incomplete(-)"},
        RecordCase{"partial_without_count", "type_text", "{}", R"({"effect":"partial"})", "none"},
        RecordCase{"partial_count_beyond_u32", "type_text", "{}",
                   R"({"effect":"partial","delivered_chars":4294967296})", "none"},
        RecordCase{"partial_count_at_u32_max", "type_text", "{}",
                   R"({"effect":"partial","delivered_chars":4294967295})",
                   "partial windows_post_message background>unknown #4294967295 [] ^- !-"},
        RecordCase{"partial_fractional_count", "type_text", "{}",
                   R"({"effect":"partial","delivered_chars":3.0})", "none"},
        RecordCase{
            "type_text_ax_readback", "type_text", "{}",
            R"({"route":"ax","verified":true,"effect":"confirmed","verify":"hello"})",
            "confirmed windows_uia_value background>background #- [accessibility_readback:hello] ^- !-",
            R"({"delivery":{"mode":"background"},"effect":"confirmed",)"
            R"("evidence":[{"detail":"hello","kind":"value_readback"}],"route":"accessibility"})"},
        RecordCase{"type_text_trusted_readback", "type_text", "{}",
                   R"({"route":"trusted","verified":true,"effect":"confirmed","verify":"hi"})",
                   "confirmed browser_cdp_input_mouse background>background #- [browser_readback:hi] ^- !-"},
        RecordCase{"readback_needs_boolean_true", "type_text", "{}",
                   R"({"route":"ax","verified":1,"effect":"confirmed","verify":"hi"})",
                   "unverifiable windows_uia_value background>background #- [] ^- !-"},
        RecordCase{"click_readback_needs_listed_kind", "click", "{}",
                   R"({"route":"ax","verified":true,"effect":"confirmed","verify":7,)"
                   R"("evidence":[{"kind":"accessibility_readback","detail":"later"}]})",
                   "confirmed windows_uia_invoke background>background #- [accessibility_readback:] ^- !-",
                   R"({"delivery":{"mode":"background"},"effect":"confirmed",)"
                   R"("evidence":[{"kind":"value_readback"}],"route":"accessibility"})"},
        RecordCase{
            "evidence_first_of_kind_kept", "click", "{}",
            R"({"route":"uia","effect":"confirmed","evidence":[{"kind":"window_change","detail":"a"},)"
            R"({"kind":"window_change","detail":"b"},{"kind":"mystery"},{"detail":"x"},)"
            R"({"kind":"event_receipt","detail":5}]})",
            "confirmed windows_uia_invoke background>background #- [window_change:a event_receipt:] ^- !-",
            R"({"delivery":{"mode":"background"},"effect":"confirmed",)"
            R"("evidence":[{"detail":"a","kind":"window_change"}],"route":"accessibility"})"},
        RecordCase{
            "confirmed_with_only_native_result", "click", "{}",
            R"({"route":"uia","effect":"confirmed","evidence":[{"kind":"native_api_result","detail":"ok"}]})",
            "unverifiable windows_uia_invoke background>background #- [native_api_result:ok] ^- !-",
            R"({"delivery":{"mode":"background"},"effect":"unverifiable","route":"accessibility"})"},
        RecordCase{
            "page_escalation_on_noop", "click", "{}",
            R"({"route":"uia","effect":"suspected_noop","escalation":{"recommended":"page","reason":"why"}})",
            "suspected_noop windows_uia_invoke background>background #- [] ^retry_with_page_action(why) !-",
            R"({"delivery":{"mode":"background"},"effect":"suspected_noop",)"
            R"("escalation":{"reason":"suspected_noop","target":"page"},"route":"accessibility"})"},
        RecordCase{"null_escalation_hides_refusal_code", "click", "{}",
                   R"({"escalation":null,"refusal":{"code":"browser_ref_stale"}})",
                   "unverifiable windows_targeted_injection background>unknown #- [] ^- !-"},
        RecordCase{
            "refusal_code_escalates_without_detail", "click", "{}",
            R"({"status":"refused","refusal":{"code":"browser_ref_stale","hint":7,"message":"m"},"hint":"h"})",
            "refused windows_targeted_injection background>- #- [] ^refresh_page_state(-) "
            "!browser_ref_stale(m)"},
        RecordCase{"refused_with_evidence", "click", "{}",
                   R"({"effect":"refused","evidence":[{"kind":"value_readback"}]})", "none"},
        RecordCase{"refused_with_readback", "type_text", "{}",
                   R"({"status":"refused","verified":true,"effect":"confirmed"})", "none"},
        RecordCase{"refused_code_from_top_level", "click", "{}",
                   R"({"effect":"refused","code":"busy","message":"m"})",
                   "refused windows_targeted_injection background>- #- [] ^- !busy(m)",
                   R"({"effect":"refused","error":{"code":"busy","hint":"m"},"route":"global_input"})"},
        RecordCase{"refusal_code_not_text", "click", "{}",
                   R"({"effect":"refused","refusal":{"code":5},"code":"x"})",
                   "refused windows_targeted_injection background>- #- [] ^- !-",
                   R"({"effect":"refused","route":"global_input"})"},
        RecordCase{"stated_background_from_output", "click", "{}",
                   R"({"route":"SendInput","delivery_mode":"background"})",
                   "unverifiable windows_send_input background>background #- [] ^- !-"},
        RecordCase{"stated_background_from_arguments_only", "click", R"({"delivery_mode":"background"})",
                   R"({"route":"SendInput"})",
                   "unverifiable windows_send_input background>foreground #- [] ^- !-"},
        RecordCase{"stated_foreground_from_arguments", "hotkey", R"({"delivery_mode":"foreground"})", "{}",
                   "unverifiable windows_send_input foreground>foreground #- [] ^- !-"},
        RecordCase{"output_mode_of_other_type_hides_arguments", "click", R"({"delivery_mode":"foreground"})",
                   R"({"route":"uia","delivery_mode":3})",
                   "unverifiable windows_uia_invoke foreground>background #- [] ^- !-"},
        RecordCase{"foreground_route_suffix", "click", "{}", R"({"route":"x11_pixel_fg"})",
                   "unverifiable linux_x_test background>foreground #- [] ^- !-"},
        RecordCase{"pixel_escalation_with_non_text_reason", "click", "{}",
                   R"({"escalation":{"recommended":"px","reason":1}})",
                   "unverifiable windows_targeted_injection background>unknown #- [] "
                   "^retry_with_pixel_target(-) !-"},
        RecordCase{"not_an_input_tool", "get_window_state", "{}", "{}", "none"},
        RecordCase{"tool_names_are_case_sensitive", "Click", "{}", "{}", "none"}),
    velkor_test::case_name(&RecordCase::name));

// The public projection maps each escalation kind to target and reason; a suspected no-op overrides the
// reason except for permission kinds.
TEST(ActionRecordProjection, EscalationTable) {
  struct Row {
    core::ActionEscalationKind kind;
    std::string_view plain;
    std::string_view on_noop;
  };
  using K = core::ActionEscalationKind;
  const Row rows[] = {
      {K::activate_target, R"({"reason":"delivery_failed","target":"foreground"})",
       R"({"reason":"suspected_noop","target":"foreground"})"},
      {K::retry_with_pixel_target, R"({"reason":"effect_unconfirmed","target":"pixel"})",
       R"({"reason":"suspected_noop","target":"pixel"})"},
      {K::retry_with_page_action, R"({"reason":"effect_unconfirmed","target":"page"})",
       R"({"reason":"suspected_noop","target":"page"})"},
      {K::refresh_page_state, R"({"reason":"route_unavailable","target":"page"})",
       R"({"reason":"suspected_noop","target":"page"})"},
      {K::request_permission, R"({"reason":"permission_required","target":"session"})",
       R"({"reason":"permission_required","target":"session"})"},
      {K::elevate_access, R"({"reason":"permission_required","target":"session"})",
       R"({"reason":"permission_required","target":"session"})"},
      {K::expand_capture_scope, R"({"reason":"route_unavailable","target":"session"})",
       R"({"reason":"suspected_noop","target":"session"})"},
      {K::prepare_session, R"({"reason":"route_unavailable","target":"session"})",
       R"({"reason":"suspected_noop","target":"session"})"},
      {K::retry_with_foreground_delivery, R"({"reason":"delivery_failed","target":"foreground"})",
       R"({"reason":"suspected_noop","target":"foreground"})"},
  };
  for (const auto& row : rows) {
    core::ActionRecord record;
    record.escalation = core::ActionRecordEscalation{row.kind, "free text"};
    for (auto [effect, expected] : {std::pair{core::ActionEffect::unverifiable, row.plain},
                                    std::pair{core::ActionEffect::suspected_noop, row.on_noop}}) {
      record.effect = effect;
      auto projection = core::action_record_execution_summary(record);
      ASSERT_TRUE(projection);
      ASSERT_TRUE(projection->escalation);
      EXPECT_EQ(support::json::write_compact(core::action_escalation_to_value(*projection->escalation)),
                expected)
          << core::action_escalation_kind_name(row.kind);
    }
  }
}

TEST(ActionRecordValidation, RulesInOrder) {
  using E = core::ActionRecordError;
  core::ActionRecord confirmed{.effect = core::ActionEffect::confirmed};
  confirmed.evidence = {{core::ActionRecordEvidenceKind::screenshot_comparison, ""}};
  EXPECT_EQ(core::validate_action_record(confirmed).error(), E::ConfirmedRequiresEvidence);

  core::ActionRecord partial{.effect = core::ActionEffect::partial, .delivered_count = 3};
  EXPECT_EQ(core::validate_action_record(partial).error(), E::PartialRequiresDeliveredCount);

  core::ActionRecord refused{.effect = core::ActionEffect::refused,
                             .actual_delivery = core::ActionDeliveryMode::unknown};
  refused.evidence = {{core::ActionRecordEvidenceKind::event_receipt, ""}};
  EXPECT_EQ(core::validate_action_record(refused).error(), E::RefusedCannotHaveDelivery);
  refused.actual_delivery.reset();
  EXPECT_EQ(core::validate_action_record(refused).error(), E::RefusedCannotHaveEvidence);

  // The outcome fields and the projection pass the broken rule on, by name.
  auto outcome = core::action_record_history_outcome(refused);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(core::action_record_error_name(outcome.error()), "RefusedCannotHaveEvidence");
  EXPECT_EQ(core::action_record_execution_summary(confirmed).error(), E::ConfirmedRequiresEvidence);
}

TEST(ActionRecordOutcome, KeepsOnlyEffectEvidenceAndTheActualDelivery) {
  auto record = core::build_action_record(
      "type_text", Value::parse(R"({"delivery_mode":"foreground"})"),
      Value::parse(
          R"({"route":"ax_fg","effect":"confirmed","verified":true,"delivered_chars":5,)"
          R"("evidence":[{"kind":"event_receipt","detail":"e"},{"kind":"window_change","detail":"w"}],)"
          R"("escalation":{"recommended":"foreground","reason":"r"}})"));
  ASSERT_TRUE(record);
  auto outcome = core::action_record_history_outcome(*record);
  ASSERT_TRUE(outcome);
  ASSERT_TRUE(outcome->evidence);
  ASSERT_EQ(outcome->evidence->size(), 2U);
  EXPECT_EQ((*outcome->evidence)[0].kind, core::ActionRecordEvidenceKind::accessibility_readback);
  EXPECT_EQ((*outcome->evidence)[1].kind, core::ActionRecordEvidenceKind::window_change);
  EXPECT_EQ(outcome->delivery, (core::ActionDelivery{core::ActionDeliveryMode::foreground, 5}));
  EXPECT_EQ(outcome->route, core::ActionRoute::accessibility);
  EXPECT_EQ(outcome->escalation,
            (core::ActionRecordEscalation{core::ActionEscalationKind::retry_with_foreground_delivery, "r"}));
  // The recording keeps every entry, the receipt included.
  EXPECT_EQ(core::action_record_to_recording_value(*record)["evidence"].size(), 3U);
}

TEST(ActionRecordRecording, TwelveMembersWithTheBuildersEmptyLists) {
  auto record = core::build_action_record(
      "click", Value::object(),
      Value::parse(
          R"({"status":"refused","refusal":{"code":"browser_requires_setup"},"delivered_chars":2})"));
  ASSERT_TRUE(record);
  EXPECT_EQ(support::json::write_compact(core::action_record_to_recording_value(*record)),
            R"({"actual_delivery":null,"attempts":[],"delivered_count":2,"detail":null,"effect":"refused",)"
            R"("escalation":{"detail":null,"kind":"prepare_session"},"evidence":[],"fallbacks":[],)"
            R"("refusal":{"code":"browser_requires_setup","hint":null},"requested_delivery":"background",)"
            R"("route":"global_input","transport":"windows_targeted_injection"})");
}

// Records that carry attempts, fallbacks and a detail (made by hand: the builder never fills them).
TEST(ActionRecordRecording, ListConvertersWriteEveryEntry) {
  core::ActionRecord record{
      .effect = core::ActionEffect::suspected_noop,
      .transport = core::ActionTransport::linux_x11_configure_window,
      .requested_delivery = core::RequestedDelivery::not_applicable,
      .actual_delivery = core::ActionDeliveryMode::not_applicable,
      .attempts = {{core::ActionTransport::linux_libei, core::ActionDeliveryMode::foreground, "a"},
                   {core::ActionTransport::linux_pty, core::ActionDeliveryMode::unknown, {}}},
      .fallbacks = {{core::ActionTransport::linux_libei, core::ActionTransport::linux_pty, "gone"}},
      .detail = "d"};
  EXPECT_EQ(
      support::json::write_compact(core::action_record_to_recording_value(record)),
      R"({"actual_delivery":"not_applicable","attempts":[{"delivery":"foreground","detail":"a",)"
      R"("transport":"linux_libei"},{"delivery":"unknown","detail":null,"transport":"linux_pty"}],)"
      R"("delivered_count":null,"detail":"d","effect":"suspected_noop","escalation":null,"evidence":[],)"
      R"("fallbacks":[{"from":"linux_libei","reason":"gone","to":"linux_pty"}],"refusal":null,)"
      R"("requested_delivery":"not_applicable","route":"system_api",)"
      R"("transport":"linux_x11_configure_window"})");
}

}  // namespace

namespace {

TEST(PublicActionOutcome, SummaryFilledOrTheToolCallPathsText) {
  auto record = core::build_action_record("click", Value::object(), Value(nullptr));
  auto shown = core::public_action_outcome(record, "clicked OK");
  ASSERT_TRUE(shown);
  EXPECT_EQ(
      support::json::write_compact(core::action_result_to_value(*shown)),
      R"({"delivery":{"mode":"unknown"},"effect":"unverifiable","route":"global_input","summary":"clicked OK"})");

  auto missing = core::public_action_outcome(std::nullopt, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(
      core::action_outcome_mismatch_message("invoke_menu", missing.error()),
      "internal action outcome mismatch for invoke_menu: successful action omitted its internal execution "
      "record; the tool may have executed. Verify state before retrying.");

  core::ActionRecord broken{.effect = core::ActionEffect::partial};
  EXPECT_EQ(core::public_action_outcome(broken, std::nullopt).error(),
            "invalid internal execution record: PartialRequiresDeliveredCount");
}

}  // namespace
