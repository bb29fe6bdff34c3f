// Fuzzes per-call target resolution. Input: the tool name on the first line, the call's arguments as
// JSON after it. The target never survives; a resolved target leaves flat arguments that pass again
// unchanged, and a refusal always carries the invalid-target code.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core_fuzz.hpp"
#include "ovro_driver_core/action_target.hpp"
#include "support/json.hpp"

using core_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace core = ovro_driver_core;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto newline = input.find('\n');
  if (newline == std::string_view::npos) {
    return 0;
  }
  const std::string_view tool = input.substr(0, newline);
  auto parsed = support::json::parse(input.substr(newline + 1));
  if (!parsed) {
    return 0;
  }
  auto args = *parsed;
  const bool had_target = args.is_object() && args.contains("target");
  auto refusal = core::resolve_action_target(tool, args);
  check(!(args.is_object() && args.contains("target")));
  if (refusal) {
    check(refusal->is_error && refusal->structured_content == support::json::Value{{"code", "invalid_action_target"}});
    check(refusal->content.size() == 1 && !refusal->content.front().text.empty());
    return 0;
  }
  if (had_target) {
    check(core::tool_accepts_target(tool));
    const auto& scope = args.at("scope");
    check(scope == "window" || scope == "desktop");
  } else {
    check(args == *parsed);
  }
  auto again = args;
  check(!core::resolve_action_target(tool, again) && again == args);
  return 0;
}
