// Fuzzes the characterisation of a call from its tool name and outside arguments, and the resource
// digest that binds consent. Input: the tool name, a newline, then the arguments as JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "ovro_driver_core/call_gate.hpp"
#include "ovro_driver_core/consent.hpp"
#include "support/json.hpp"

namespace {

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

std::vector<std::string_view> names(std::string_view tool, const support::json::Value& arguments) {
  std::vector<std::string_view> out;
  for (const auto* record : ovro_driver_core::protected_capability_classes(tool, arguments)) {
    check(record != nullptr && record->exposure == 0);
    out.push_back(record->name);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ovro_driver_core;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  if (newline == std::string_view::npos) {
    return 0;
  }
  const std::string_view tool = input.substr(0, newline);
  auto arguments = support::json::parse(input.substr(newline + 1));
  if (!arguments) {
    return 0;
  }
  const ToolCallRiskProfile profile = classify_tool_call(tool, *arguments);
  check(profile.elevated <= 1 && profile.unmatched <= 1);
  check(static_cast<int>(profile.risk_class) <= 5 && profile.risk_class != ToolRiskClass::r4);
  check(ToolCallRiskProfile::unpack(profile.packed()) == profile);
  const auto classes = names(tool, *arguments);
  check(std::set<std::string_view>(classes.begin(), classes.end()).size() == classes.size());
  // Protected classes come only with a reviewed risk class. (A name spelled like a bracketed trigger
  // counts as matched, so the unmatched flag says nothing here.)
  if (profile.risk_class == ToolRiskClass::unclassified) {
    check(classes.empty() && profile.elevated == 0);
  }

  // Writing the arguments and reading them back changes neither the characterisation nor the digest.
  const std::string written = support::json::write_compact(*arguments);
  auto again = support::json::parse(written);
  check(again.has_value() && support::json::typed_equal(*again, *arguments));
  check(classify_tool_call(tool, *again) == profile);
  check(names(tool, *again) == classes);
  check(resource_digest(tool, *arguments) == resource_digest(tool, *again));
  check(resource_digest(tool, *arguments).size() == 64);
  return 0;
}
