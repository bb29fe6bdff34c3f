#include "ovro_driver_core/policy_yaml.hpp"

#include <cmath>
#include <string>
#include <string_view>

#include "integer_bases.hpp"
#include "support/json_exact.hpp"
#include "support/unicode.hpp"

namespace ovro_driver_core {

namespace {

using yaml::assign;
using yaml::Node;
using yaml::NodeKind;
using yaml::ReadContext;
using yaml::ReadError;
using yaml::Status;

using yaml::is_string_scalar;

// The sections are read the way untagged alternatives are: a name must be a string, not a scalar that
// reads as a number, boolean or null.
yaml::Read<std::string> read_name(ReadContext& c, const Node& node) {
  if (!is_string_scalar(node)) {
    return std::unexpected(c.invalid_type(node, "a string"));
  }
  return node.text;
}

Status read_names(ReadContext& c, const Node& node, std::vector<std::string>& out) {
  if (node.kind != NodeKind::sequence) {
    return std::unexpected(c.invalid_type(node, "a sequence"));
  }
  return yaml::read_list(
      c, node, [&](const Node& item) -> Status { return assign(read_name(c, item), out.emplace_back()); });
}

// A bound keeps the exact value written, so that the check compares every argument with it by value.
// A literal past the range of a 64-bit float is the integer it spells; one that spells no integer, or
// one too long to keep, and NaN, which compares false both ways, are refused where they are written.
// The YAML infinities (.inf, -.inf, +.inf in any of their three casings) are bounds as written: a `max`
// of .inf admits every number, a `min` of .inf none.
yaml::Read<std::optional<support::json::Value>> read_bound(ReadContext& c, const Node& node) {
  if (node.is_null()) {
    return std::optional<support::json::Value>();
  }
  const yaml::ResolvedScalar value = yaml::resolve_scalar(node);
  if (node.kind != NodeKind::scalar ||
      (value.type != yaml::ScalarType::integer && value.type != yaml::ScalarType::floating)) {
    return std::unexpected(c.invalid_type(node, "f64"));
  }
  if (value.type == yaml::ScalarType::integer || std::isfinite(value.floating)) {
    return yaml::to_json(node);
  }
  const std::string_view text = node.text;
  const bool negative = text.starts_with('-');
  const std::string_view body = text.substr(text.starts_with('+') || negative ? 1 : 0);
  const auto refuse = [](ReadError error) {
    error.settled = true;
    return std::unexpected(std::move(error));
  };
  if (std::isnan(value.floating)) {
    return refuse(c.invalid_value(node, "a number other than NaN"));
  }
  if (body == ".inf" || body == ".Inf" || body == ".INF") {
    return yaml::to_json(node);
  }
  auto digits = integer_digits_of_literal(body);
  if (!digits) {
    return refuse(c.error(node, "a number past the range of a 64-bit float must be an integer of at most " +
                                    std::to_string(kMaxConvertedDigits) + " digits"));
  }
  return std::optional(support::json::exact_integer((negative ? "-" : "") + *digits));
}

Status read_constraint(ReadContext& c, const Node& node, RawConstraint& out) {
  return yaml::read_struct(c, node, "RawConstraint", {"min", "max", "max_length", "pattern", "allowed"}, {},
                           [&](std::size_t field, const Node& value) -> Status {
                             if (field <= 1) {
                               auto bound = read_bound(c, value);
                               if (!bound) {
                                 return std::unexpected(bound.error());
                               }
                               (field == 0 ? out.min : out.max) = *bound;
                               return {};
                             }
                             if (value.is_null()) {
                               return {};
                             }
                             if (field == 2) {
                               auto length = yaml::read_u64(c, value);
                               if (!length) {
                                 return std::unexpected(length.error());
                               }
                               out.max_length = *length;
                               return {};
                             }
                             if (field == 3) {
                               auto pattern = read_name(c, value);
                               if (!pattern) {
                                 return std::unexpected(pattern.error());
                               }
                               out.pattern = std::move(*pattern);
                               return {};
                             }
                             if (value.kind != NodeKind::sequence) {
                               return std::unexpected(c.invalid_type(value, "a sequence"));
                             }
                             auto& allowed = out.allowed.emplace();
                             return yaml::read_list(c, value, [&](const Node& item) -> Status {
                               auto any = yaml::read_any(c, item);
                               if (!any) {
                                 return std::unexpected(any.error());
                               }
                               allowed.push_back(std::move(*any));
                               return {};
                             });
                           });
}

Status read_rule(ReadContext& c, const Node& node, RawYamlRule& out) {
  if (node.kind != NodeKind::mapping) {
    return std::unexpected(c.invalid_type(node, "struct RawYamlRule"));
  }
  return yaml::read_struct(c, node, "RawYamlRule", {"tool", "constraints"}, {0},
                           [&](std::size_t field, const Node& value) -> Status {
                             if (field == 0) {
                               return assign(read_name(c, value), out.tool);
                             }
                             if (value.kind != NodeKind::mapping) {
                               return std::unexpected(c.invalid_type(value, "a map"));
                             }
                             for (const auto& [key, constraint] : value.entries) {
                               auto name = read_name(c, key);
                               if (!name) {
                                 return std::unexpected(name.error());
                               }
                               // A later entry would drop the earlier one's checks and so admit more
                               // than the file says.
                               if (out.constraints.contains(*name)) {
                                 auto refused = c.error(key, "duplicate field `" + *name + "`");
                                 refused.settled = true;
                                 return std::unexpected(std::move(refused));
                               }
                               yaml::PathSegment segment(c, *name);
                               RawConstraint raw;
                               if (auto read = read_constraint(c, constraint, raw); !read) {
                                 return read;
                               }
                               out.constraints.emplace(std::move(*name), std::move(raw));
                             }
                             return {};
                           });
}

Status read_allow(ReadContext& c, const Node& node, RawYamlPolicy& out) {
  if (node.kind == NodeKind::mapping) {
    RawYamlPolicy detailed;
    auto read = yaml::read_struct(c, node, "RawAllowDetailed", {"tools", "rules"}, {},
                                  [&](std::size_t field, const Node& value) -> Status {
                                    if (field == 0) {
                                      return read_names(c, value, detailed.allow_tools);
                                    }
                                    if (value.kind != NodeKind::sequence) {
                                      return std::unexpected(c.invalid_type(value, "a sequence"));
                                    }
                                    return yaml::read_list(c, value, [&](const Node& item) {
                                      return read_rule(c, item, detailed.rules.emplace_back());
                                    });
                                  });
    if (!read) {
      return std::unexpected(read.error().settled
                                 ? std::move(read.error())
                                 : c.error(node, "data did not match any variant of untagged enum RawAllow"));
    }
    out.allow_tools = std::move(detailed.allow_tools);
    out.rules = std::move(detailed.rules);
    return {};
  }
  if (node.kind != NodeKind::sequence) {
    return std::unexpected(c.error(node, "data did not match any variant of untagged enum RawAllow"));
  }
  return yaml::read_list(c, node, [&](const Node& item) -> Status {
    if (is_string_scalar(item)) {
      out.allow_tools.push_back(item.text);
      return {};
    }
    RawYamlRule rule;
    if (auto read = read_rule(c, item, rule); !read) {
      return std::unexpected(
          read.error().settled
              ? std::move(read.error())
              : c.error(item, "data did not match any variant of untagged enum RawAllowEntry"));
    }
    out.rules.push_back(std::move(rule));
    return {};
  });
}

Status read_deny(ReadContext& c, const Node& node, RawYamlPolicy& out) {
  std::vector<std::string> names;
  Status read = std::unexpected(ReadError{});
  if (node.kind == NodeKind::mapping) {
    read = yaml::read_struct(c, node, "RawDenyDetailed", {"tools"}, {},
                             [&](std::size_t, const Node& value) { return read_names(c, value, names); });
  } else if (node.kind == NodeKind::sequence) {
    read = read_names(c, node, names);
  }
  if (!read) {
    return std::unexpected(c.error(node, "data did not match any variant of untagged enum RawDeny"));
  }
  out.deny_tools = std::move(names);
  return {};
}

bool blank(std::string_view text) {
  std::size_t offset = 0;
  while (offset < text.size()) {
    auto c = support::unicode::decode_next(text, offset);
    if (!c || !support::unicode::is_white_space(*c)) {
      return false;
    }
  }
  return true;
}

}  // namespace

yaml::Read<RawYamlPolicy> parse_raw_yaml_policy(std::string_view text) {
  auto root = yaml::parse_root(text);
  if (!root) {
    return std::unexpected(std::move(root.error()));
  }
  RawYamlPolicy out;
  if (root->is_empty()) {
    return out;
  }
  ReadContext c;
  if (root->kind != NodeKind::mapping) {
    return std::unexpected(c.invalid_type(*root, "struct RawYamlPolicy"));
  }
  auto read = yaml::read_struct(c, *root, "RawYamlPolicy", {"allow", "deny"}, {},
                                [&](std::size_t field, const Node& value) {
                                  return field == 0 ? read_allow(c, value, out) : read_deny(c, value, out);
                                });
  if (!read) {
    return std::unexpected(std::move(read.error()));
  }
  return out;
}

std::expected<YamlRule, PolicyError> convert_yaml_rule(const RawYamlRule& raw) {
  if (blank(raw.tool)) {
    return std::unexpected(PolicyError{"YAML allow rule has an empty tool name", {}});
  }
  YamlRule rule{raw.tool, {}};
  for (const auto& [argument, constraint] : raw.constraints) {
    auto compiled = compile_argument_constraint(constraint);
    if (!compiled) {
      std::string cause = compiled.error().message;
      if (!compiled.error().cause.empty()) {
        cause += ": " + compiled.error().cause;
      }
      return std::unexpected(
          PolicyError{"invalid constraint for '" + raw.tool + "." + argument + "'", cause});
    }
    rule.constraints.emplace(argument, std::move(*compiled));
  }
  return rule;
}

std::expected<YamlPolicy, PolicyError> convert_yaml_policy(const RawYamlPolicy& raw) {
  for (const auto* list : {&raw.allow_tools, &raw.deny_tools}) {
    for (const std::string& name : *list) {
      if (blank(name)) {
        return std::unexpected(PolicyError{"YAML tool lists cannot contain an empty tool name", {}});
      }
    }
  }
  YamlPolicy policy{raw.allow_tools, {}, raw.deny_tools};
  for (const RawYamlRule& raw_rule : raw.rules) {
    auto rule = convert_yaml_rule(raw_rule);
    if (!rule) {
      return std::unexpected(rule.error());
    }
    policy.rules.push_back(std::move(*rule));
  }
  return policy;
}

}  // namespace ovro_driver_core
