// Developer probe of the driver core.
//   core-probe record TOOL [ARGS_JSON]   a tool's raw output on standard input (empty input: the tool
//                                        returned nothing); prints three compact JSON lines: the action
//                                        record, its public projection and its recording form; or the
//                                        error the tool-call path would answer (exit 1). Unreadable
//                                        input exits 2.
//   core-probe manifest FILE             loads a capability manifest; prints "ok" and its identity, or the
//                                        loader's error (exit 1).
//   core-probe decide TOOL               the call's arguments as JSON on standard input (empty: {});
//                                        prints the permission policies' verdict under the policy files
//                                        the environment names: "allowed", or the refusal text (exit 1).

#include <CLI/CLI.hpp>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include "ovro_driver_contract/call_arguments.hpp"
#include "ovro_driver_core/action_record.hpp"
#include "ovro_driver_core/manifest.hpp"
#include "ovro_driver_core/policy.hpp"
#include "support/json.hpp"

namespace {

namespace core = ovro_driver_core;
using support::json::Value;

std::optional<Value> parse_or_report(const std::string& text, std::string_view what) {
  auto value = support::json::parse(text);
  if (!value) {
    std::cerr << "core-probe: " << what << ": " << value.error().message << "\n";
    return std::nullopt;
  }
  return std::move(*value);
}

// Read as the driver reads a call's arguments.
std::optional<Value> arguments_or_report(const std::string& text) {
  auto value = ovro_driver_contract::parse_call_arguments(text);
  if (!value) {
    std::cerr << "core-probe: arguments: " << value.error() << "\n";
    return std::nullopt;
  }
  return std::move(*value);
}

Value nullable(const std::optional<std::string>& text) {
  return text ? Value(*text) : Value(nullptr);
}

// The record field by field; absent members are left out.
Value record_value(const core::ActionRecord& record) {
  Value out = Value::object();
  out["effect"] = core::action_effect_to_value(record.effect);
  out["transport"] = std::string(core::action_transport_name(record.transport));
  out["requested_delivery"] = std::string(core::requested_delivery_name(record.requested_delivery));
  if (record.actual_delivery) {
    out["actual_delivery"] = core::action_delivery_mode_to_value(*record.actual_delivery);
  }
  if (record.delivered_count) {
    out["delivered_count"] = *record.delivered_count;
  }
  out["evidence"] = core::collect_action_record_targets(record.evidence);
  if (record.escalation) {
    out["escalation"] = {{"kind", std::string(core::action_escalation_kind_name(record.escalation->kind))},
                         {"detail", nullable(record.escalation->detail)}};
  }
  if (record.refusal) {
    out["refusal"] = {{"code", record.refusal->code}, {"hint", nullable(record.refusal->hint)}};
  }
  return out;
}

int run_record(const std::string& tool, const std::string& arguments_text) {
  auto arguments = arguments_or_report(arguments_text);
  if (!arguments) {
    return 2;
  }
  const std::string raw{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  std::optional<Value> output = raw.find_first_not_of(" \t\r\n") == std::string::npos
                                    ? std::optional<Value>(Value(nullptr))
                                    : parse_or_report(raw, "tool output");
  if (!output) {
    return 2;
  }
  auto record = core::build_action_record(tool, *arguments, *output);
  auto projection = core::public_action_outcome(record, std::nullopt);
  if (!projection) {
    std::cout << core::action_outcome_mismatch_message(tool, projection.error()) << "\n";
    return 1;
  }
  std::cout << support::json::write_compact(record_value(*record)) << "\n"
            << support::json::write_compact(core::action_result_to_value(*projection)) << "\n"
            << support::json::write_compact(core::action_record_to_recording_value(*record)) << "\n";
  return 0;
}

int run_manifest(const std::string& path) {
  auto manifest = core::load_capability_manifest(path);
  if (!manifest) {
    std::cout << manifest.error() << "\n";
    return 1;
  }
  std::cout << "ok " << (*manifest)->identity << "\n";
  return 0;
}

int run_decide(const std::string& tool) {
  const std::string raw{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  auto arguments = raw.find_first_not_of(" \t\r\n") == std::string::npos
                       ? std::optional<Value>(Value::object())
                       : arguments_or_report(raw);
  if (!arguments) {
    return 2;
  }
  const core::PolicyVerdict verdict = core::evaluate_permission_policies(tool, *arguments);
  if (std::holds_alternative<core::CallGateAllowed>(verdict)) {
    std::cout << "allowed\n";
    return 0;
  }
  std::cout << core::call_gate_decision_text(verdict) << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Runs the driver core's checks and outcome builders on values given by hand."};
  app.require_subcommand(1);
  std::string tool;
  std::string arguments = "{}";
  auto* record =
      app.add_subcommand("record", "Condense a tool's raw output (standard input) into its record");
  record->add_option("TOOL", tool, "Tool name")->required();
  record->add_option("ARGS_JSON", arguments, "The call's arguments as JSON");
  std::string manifest_path;
  auto* manifest = app.add_subcommand("manifest", "Load a capability manifest and print its identity");
  manifest->add_option("FILE", manifest_path, "Manifest file")->required();
  auto* decide =
      app.add_subcommand("decide", "Ask the permission policies about a call (arguments on standard input)");
  decide->add_option("TOOL", tool, "Tool name")->required();
  CLI11_PARSE(app, argc, argv);
  if (record->parsed()) {
    return run_record(tool, arguments);
  }
  if (manifest->parsed()) {
    return run_manifest(manifest_path);
  }
  if (decide->parsed()) {
    return run_decide(tool);
  }
  return 2;
}
