#include "ovro_driver_core/action_target.hpp"

#include <cstdint>
#include <limits>
#include <string>

#include "json_members.hpp"
#include "ovro_driver_contract/tool_table.hpp"
#include "ovro_driver_core/call_gate.hpp"

namespace ovro_driver_core {
namespace {

using namespace json_members;

ToolCallOutcome invalid_target(std::string message) {
  return tool_call_outcome_with_error(error_outcome_from_text(std::move(message)),
                                      Json{{"code", "invalid_action_target"}});
}

}  // namespace

bool tool_accepts_target(std::string_view tool) {
  const auto* facts = ovro_driver_contract::find_tool_facts(tool);
  return facts != nullptr && facts->takes_target;
}

std::optional<ToolCallOutcome> resolve_action_target(std::string_view tool, Json& arguments) {
  if (!arguments.is_object()) {
    return std::nullopt;
  }
  auto found = arguments.find("target");
  if (found == arguments.end()) {
    if (member_is_text(arguments, "scope", "desktop") &&
        (arguments.contains("pid") || arguments.contains("window_id"))) {
      return invalid_target("desktop scope cannot be combined with pid or window_id");
    }
    return std::nullopt;
  }
  // The target leaves the arguments whether the call then passes or not.
  Json target = std::move(*found);
  arguments.erase(found);

  if (!tool_accepts_target(tool)) {
    return invalid_target(std::string(tool) + " does not accept a per-call target");
  }
  if (arguments.contains("scope") || arguments.contains("pid") || arguments.contains("window_id")) {
    return invalid_target("target cannot be combined with legacy scope, pid, or window_id fields");
  }
  if (!target.is_object()) {
    return invalid_target("target must be an object");
  }
  auto kind = target.find("kind");
  if (kind == target.end() || !kind->is_string()) {
    return invalid_target("target.kind is required");
  }
  const auto& kind_name = kind->get_ref<const std::string&>();
  if (kind_name == "window") {
    auto pid = count_of(member(&target, "pid"));
    if (!pid || *pid < 1 || *pid > std::numeric_limits<std::uint32_t>::max()) {
      return invalid_target("window target requires a positive 32-bit pid");
    }
    auto window_id = count_of(member(&target, "window_id"));
    if (!window_id || *window_id == 0) {
      return invalid_target("window target requires a positive window_id");
    }
    if (target.size() != 3) {
      return invalid_target("window target accepts only kind, pid, and window_id");
    }
    arguments["scope"] = "window";
    arguments["pid"] = *pid;
    arguments["window_id"] = *window_id;
    return std::nullopt;
  }
  if (kind_name == "desktop") {
    auto display = target.find("display_id");
    if (display == target.end() || !display->is_string() || display->get_ref<const std::string&>().empty()) {
      return invalid_target("desktop target requires display_id");
    }
    if (target.size() != 2) {
      return invalid_target("desktop target accepts only kind and display_id");
    }
    if (display->get_ref<const std::string&>() != "primary") {
      return invalid_target("this release supports only display_id='primary'");
    }
    arguments["scope"] = "desktop";
    return std::nullopt;
  }
  return invalid_target("target.kind must be window or desktop");
}

std::optional<ToolCallOutcome> refuse_background_desktop_click(std::string_view tool, const Json& arguments) {
  const auto* facts = ovro_driver_contract::find_tool_facts(tool);
  if (facts == nullptr || facts->input != ovro_driver_contract::InputForm::click || !arguments.is_object() ||
      !member_is_text(arguments, "scope", "desktop") ||
      !member_is_text(arguments, "delivery_mode", "background")) {
    return std::nullopt;
  }
  constexpr std::string_view kMessage =
      "desktop clicks require delivery_mode:\"foreground\"; background delivery is unavailable for desktop "
      "targets";
  return background_click_refusal(std::string(kMessage), "background_unavailable", kMessage,
                                  Json{{"effect", "refused"}});
}

}  // namespace ovro_driver_core
