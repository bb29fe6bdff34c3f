#pragma once

// The YAML permission policy: which tools run unconditionally, which never, and which only when their
// arguments meet a rule's constraints.

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ovro_driver_core/argument_constraint.hpp"
#include "ovro_driver_core/yaml_record.hpp"

namespace ovro_driver_core {

struct RawYamlRule {
  std::string tool;
  std::map<std::string, RawConstraint, std::less<>> constraints;  // each name once
};

// The file as read, both allow forms already split into names and rules, each in file order.
struct RawYamlPolicy {
  std::vector<std::string> allow_tools;
  std::vector<RawYamlRule> rules;
  std::vector<std::string> deny_tools;
};

struct YamlRule {
  std::string tool;
  RuleConstraints constraints;
};

struct YamlPolicy {
  std::vector<std::string> allow_tools;
  std::vector<YamlRule> rules;
  std::vector<std::string> deny_tools;
};

// A failure that reports `message` and keeps the specific text under it as `cause`. A load refused
// by a bound (its steps, its memory) names that bound in `message` too: the file is well formed and
// only its cost tells the person why it is refused.
struct PolicyError {
  std::string message;
  std::string cause;
};

yaml::Read<RawYamlPolicy> parse_raw_yaml_policy(std::string_view text);
std::expected<YamlRule, PolicyError> convert_yaml_rule(const RawYamlRule& raw);
std::expected<YamlPolicy, PolicyError> convert_yaml_policy(const RawYamlPolicy& raw);

}  // namespace ovro_driver_core
