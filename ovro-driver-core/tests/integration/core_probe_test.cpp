// The core probe as a separate process: a raw tool output on standard input, the record, its public
// projection and its recording form on standard output.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "case_name.hpp"
#include "run_program.hpp"
#include "support/json.hpp"

namespace {

using support::json::Value;
using velkor_test::run;

const std::string kProbe = std::string(VELKOR_BINARY_DIR) + "/tools/core-probe/core-probe";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

TEST(CoreProbe, PrintsRecordProjectionAndRecording) {
  const auto done =
      run({kProbe, "record", "type_text", R"({"delivery_mode":"foreground"})"},
          R"({"route":"ax","verified":true,"effect":"confirmed","verify":"typed","delivered_chars":5})");
  EXPECT_EQ(done.exit_code, 0);
  EXPECT_EQ(
      done.out,
      R"({"actual_delivery":"foreground","delivered_count":5,"effect":"confirmed",)"
      R"("evidence":[{"detail":"typed","kind":"accessibility_readback"}],"requested_delivery":"foreground",)"
      R"("transport":"windows_uia_value"})"
      "\n"
      R"({"delivery":{"delivered_count":5,"mode":"foreground"},"effect":"confirmed",)"
      R"("evidence":[{"detail":"typed","kind":"value_readback"}],"route":"accessibility"})"
      "\n"
      R"({"actual_delivery":"foreground","attempts":[],"delivered_count":5,"detail":null,)"
      R"("effect":"confirmed","escalation":null,"evidence":[{"detail":"typed",)"
      R"("kind":"accessibility_readback"}],"fallbacks":[],"refusal":null,"requested_delivery":"foreground",)"
      R"("route":"accessibility","transport":"windows_uia_value"})"
      "\n");
}

struct ProbeRow {
  std::string_view tool;
  std::string_view args;    // empty: no argument given
  std::string_view output;  // standard input
  std::string_view transport;
  std::string_view route;
  std::string_view actual_delivery;  // as the recording writes it ("null" when absent)
  std::string_view evidence;         // the recording's evidence array
};

std::ostream& operator<<(std::ostream& out, const ProbeRow& row) {
  return out << row.tool << " " << row.args << " <- " << row.output;
}

class CoreProbeRows : public testing::TestWithParam<ProbeRow> {};

TEST_P(CoreProbeRows, TransportRouteDeliveryAndEvidence) {
  const auto& row = GetParam();
  std::vector<std::string> argv = {kProbe, "record", std::string(row.tool)};
  if (!row.args.empty()) {
    argv.emplace_back(row.args);
  }
  const auto done = run(argv, std::string(row.output));
  ASSERT_EQ(done.exit_code, 0) << done.out;
  const auto lines = lines_of(done.out);
  ASSERT_EQ(lines.size(), 3U);
  const Value recording = Value::parse(lines[2]);
  EXPECT_EQ(recording["transport"], Value(std::string(row.transport)));
  EXPECT_EQ(recording["route"], Value(std::string(row.route)));
  EXPECT_EQ(recording["actual_delivery"].dump(), row.actual_delivery);
  EXPECT_EQ(support::json::write_compact(recording["evidence"]), row.evidence);
  EXPECT_EQ(recording.size(), 12U);
  // The projection reads back as an outcome with the recording's route.
  EXPECT_EQ(Value::parse(lines[1])["route"], recording["route"]);
}

INSTANTIATE_TEST_SUITE_P(
    PartRows, CoreProbeRows,
    testing::Values(
        ProbeRow{"click", "", "", "windows_targeted_injection", "global_input", R"("unknown")", "[]"},
        ProbeRow{"click", "", "null", "windows_targeted_injection", "global_input", R"("unknown")", "[]"},
        ProbeRow{"click", "", R"({"route":"SendInput","effect":"confirmed"})", "windows_send_input",
                 "global_input", R"("foreground")", "[]"},
        ProbeRow{"click", R"({"delivery_mode":"foreground"})", R"({"path":"pixel","route":"SendInput"})",
                 "windows_send_input", "global_input", R"("foreground")", "[]"},
        ProbeRow{"click", "{}", R"({"path":"pixel","route":"SendInput"})", "windows_targeted_injection",
                 "global_input", R"("background")", "[]"},
        ProbeRow{"click", "{}", R"({"path":5,"route":"SendInput"})", "windows_targeted_injection",
                 "global_input", R"("unknown")", "[]"},
        ProbeRow{"click", "{}", R"({"route":""})", "windows_targeted_injection", "global_input",
                 R"("background")", "[]"},
        ProbeRow{"move_cursor", "", "{}", "agent_cursor_overlay", "synthetic_events", R"("not_applicable")",
                 "[]"},
        ProbeRow{"move_cursor", R"({"scope":"desktop"})", "{}", "windows_send_input", "global_input",
                 R"("not_applicable")", "[]"},
        ProbeRow{"browser_type", "", "{}", "browser_cdp_input_key", "trusted_input", R"("background")", "[]"},
        ProbeRow{"browser_click", R"({"input_route":"dom_event"})", "{}", "browser_cdp_runtime_function",
                 "dom", R"("background")", "[]"},
        ProbeRow{"invoke_menu", "", R"({"route":"uia"})", "windows_uia_invoke", "accessibility",
                 R"("background")", "[]"},
        ProbeRow{"type_text", "", R"({"route":"trusted","verified":true,"effect":"confirmed","verify":"v"})",
                 "browser_cdp_input_mouse", "trusted_input", R"("background")",
                 R"([{"detail":"v","kind":"browser_readback"}])"},
        ProbeRow{"click", "",
                 R"({"route":"uia","effect":"confirmed","evidence":[{"kind":"native_api_result"}]})",
                 "windows_uia_invoke", "accessibility", R"("background")",
                 R"([{"detail":"","kind":"native_api_result"}])"},
        ProbeRow{"press_key", "", R"({"status":"refused","refusal":{"code":"browser_consent_required"}})",
                 "windows_post_message", "synthetic_events", "null", "[]"},
        ProbeRow{"mouse_button_down", "", R"({"route":"wayland_desktop"})", "linux_wayland_virtual_pointer",
                 "global_input", R"("background")", "[]"}),
    velkor_test::case_name(&ProbeRow::tool, &ProbeRow::args, &ProbeRow::output));

TEST(CoreProbe, NoRecordAndUnreadableInput) {
  for (const auto& [tool, output] : std::vector<std::pair<std::string, std::string>>{
           {"invoke_menu", "{}"},
           {"click", R"({"route":"foo"})"},
           {"click", R"({"route":"aaaaaaaaaaaaaaaaaaaaaaa"})"},
           {"type_text", R"({"effect":"partial","delivered_chars":4294967296})"},
           {"click", R"({"effect":"refused","evidence":[{"kind":"value_readback"}]})"},
           {"get_window_state", "{}"}}) {
    const auto done = run({kProbe, "record", tool}, output);
    EXPECT_EQ(done.exit_code, 1) << tool << " " << output;
    EXPECT_EQ(done.out,
              "internal action outcome mismatch for " + tool +
                  ": successful action omitted its internal execution record; the tool may have executed. "
                  "Verify state before retrying.\n")
        << tool << " " << output;
  }
  EXPECT_EQ(run({kProbe, "record", "click"}, "{").exit_code, 2);
  EXPECT_EQ(run({kProbe, "record", "click", "{"}, "{}").exit_code, 2);
  EXPECT_EQ(run({kProbe, "record", "click"}, R"({"route":"a","route":"b"})").exit_code, 2);
}

}  // namespace
