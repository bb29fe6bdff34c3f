// Resolving per-call targets into flat arguments, and refusing background clicks on the desktop.

#include "ovro_driver_core/action_target.hpp"

#include <gtest/gtest.h>

#include <string>

#include "case_name.hpp"
#include "support/json.hpp"

namespace {

namespace core = ovro_driver_core;
using support::json::Value;

struct TargetCase {
  std::string_view tool;
  std::string_view args;
  std::string expected;  // "pass " + the arguments afterwards, or the refusal message
};

std::ostream& operator<<(std::ostream& out, const TargetCase& c) {
  return out << c.tool << " " << c.args;
}

class ActionTargetResolution : public testing::TestWithParam<TargetCase> {};

TEST_P(ActionTargetResolution, PassesOrRefusesWithTheExactMessage) {
  Value args = Value::parse(GetParam().args);
  auto refusal = core::resolve_action_target(GetParam().tool, args);
  if (!refusal) {
    EXPECT_EQ("pass " + support::json::write_compact(args), GetParam().expected);
    return;
  }
  EXPECT_TRUE(refusal->is_error);
  EXPECT_EQ(refusal->content.at(0).text, GetParam().expected);
  EXPECT_EQ(support::json::write_compact(*refusal->structured_content), R"({"code":"invalid_action_target"})");
  // The target is taken out whatever the answer.
  EXPECT_FALSE(args.is_object() && args.contains("target"));
}

constexpr std::string_view kPid = "window target requires a positive 32-bit pid";

INSTANTIATE_TEST_SUITE_P(
    Table, ActionTargetResolution,
    testing::Values(
        TargetCase{"click", R"({"target":{"kind":"window","pid":1234,"window_id":77},"x":1})",
                   R"(pass {"pid":1234,"scope":"window","window_id":77,"x":1})"},
        TargetCase{"click",
                   R"({"target":{"kind":"window","pid":4294967295,"window_id":18446744073709551615}})",
                   R"(pass {"pid":4294967295,"scope":"window","window_id":18446744073709551615})"},
        TargetCase{"scroll", R"({"target":{"kind":"desktop","display_id":"primary"}})",
                   R"(pass {"scope":"desktop"})"},
        TargetCase{"get_window_state", R"({"target":{"kind":"window","pid":1234,"window_id":77}})",
                   "get_window_state does not accept a per-call target"},
        TargetCase{"right_click", R"({"target":{"kind":"desktop","display_id":"primary"}})",
                   "right_click does not accept a per-call target"},
        TargetCase{"click", R"({"target":{"kind":"window","pid":0,"window_id":1}})", std::string(kPid)},
        TargetCase{"click", R"({"target":{"kind":"window","pid":-1,"window_id":1}})", std::string(kPid)},
        TargetCase{"click", R"({"target":{"kind":"window","pid":4294967296,"window_id":1}})",
                   std::string(kPid)},
        TargetCase{"click", R"({"target":{"kind":"window","pid":12.0,"window_id":1}})", std::string(kPid)},
        TargetCase{"click", R"({"target":{"kind":"window","pid":"5","window_id":1}})", std::string(kPid)},
        TargetCase{"click", R"({"target":{"kind":"window","pid":5,"window_id":0}})",
                   "window target requires a positive window_id"},
        TargetCase{"click", R"({"target":{"kind":"window","pid":5}})",
                   "window target requires a positive window_id"},
        TargetCase{"click", R"({"target":{"kind":"window","pid":0,"window_id":1,"display_id":"primary"}})",
                   std::string(kPid)},
        TargetCase{"click", R"({"target":{"kind":"window","pid":5,"window_id":1,"display_id":"primary"}})",
                   "window target accepts only kind, pid, and window_id"},
        TargetCase{"click", R"({"target":{"kind":"desktop","display_id":"secondary"}})",
                   "this release supports only display_id='primary'"},
        TargetCase{"click", R"({"target":{"kind":"desktop"}})", "desktop target requires display_id"},
        TargetCase{"click", R"({"target":{"kind":"desktop","display_id":""}})",
                   "desktop target requires display_id"},
        TargetCase{"click", R"({"target":{"kind":"desktop","display_id":"primary","pid":5}})",
                   "desktop target accepts only kind and display_id"},
        TargetCase{"click", R"({"target":{"kind":5}})", "target.kind is required"},
        TargetCase{"click", R"({"target":{}})", "target.kind is required"},
        TargetCase{"click", R"({"target":{"kind":"Window"}})", "target.kind must be window or desktop"},
        TargetCase{"click", R"({"target":"window"})", "target must be an object"},
        TargetCase{"click", R"({"target":{"kind":"window","pid":5,"window_id":1},"pid":null})",
                   "target cannot be combined with legacy scope, pid, or window_id fields"},
        TargetCase{"click", R"({"target":"junk","scope":"window"})",
                   "target cannot be combined with legacy scope, pid, or window_id fields"},
        TargetCase{"get_window_state", R"({"scope":"desktop","window_id":null})",
                   "desktop scope cannot be combined with pid or window_id"},
        TargetCase{"click", R"({"scope":"desktop","pid":3})",
                   "desktop scope cannot be combined with pid or window_id"},
        TargetCase{"click", R"({"scope":"window","pid":5})", R"(pass {"pid":5,"scope":"window"})"},
        TargetCase{"click", R"({"scope":"desktop"})", R"(pass {"scope":"desktop"})"},
        TargetCase{"click", R"([1,2])", R"(pass [1,2])"}),
    velkor_test::case_name(&TargetCase::tool, &TargetCase::args));

TEST(BackgroundDesktopClick, RefusedOnlyForClickAfterResolution) {
  Value args =
      Value::parse(R"({"target":{"kind":"desktop","display_id":"primary"},"delivery_mode":"background"})");
  ASSERT_FALSE(core::resolve_action_target("click", args));
  auto refusal = core::refuse_background_desktop_click("click", args);
  ASSERT_TRUE(refusal);
  const std::string message =
      "desktop clicks require delivery_mode:\"foreground\"; background delivery is unavailable for desktop "
      "targets";
  EXPECT_TRUE(refusal->is_error);
  EXPECT_EQ(refusal->content.at(0).text, message);
  Value expected = {{"code", "background_unavailable"},
                    {"effect", "refused"},
                    {"suggestion", "Retry this action with delivery_mode:\"foreground\"."},
                    {"escalation", {{"recommended", "foreground"}, {"reason", message}}}};
  EXPECT_EQ(*refusal->structured_content, expected);

  EXPECT_FALSE(core::refuse_background_desktop_click("right_click", args));
  EXPECT_FALSE(core::refuse_background_desktop_click("double_click", args));
  args["delivery_mode"] = "foreground";
  EXPECT_FALSE(core::refuse_background_desktop_click("click", args));
  EXPECT_FALSE(core::refuse_background_desktop_click(
      "click", Value::parse(R"({"scope":"window","delivery_mode":"background"})")));
}

}  // namespace
