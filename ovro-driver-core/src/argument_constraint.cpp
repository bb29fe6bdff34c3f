#include "ovro_driver_core/argument_constraint.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <vector>

#include "support/json_exact.hpp"

namespace ovro_driver_core {
namespace {

// The engine's shorthand classes and word boundaries see only ASCII. Patterns read them with their
// Unicode meaning, so each class is spelled out in Unicode properties before compiling.
constexpr std::string_view kWordSet = R"(\p{L}\p{M}\p{Nd}\p{Pc})";
constexpr std::string_view kSpaceSet = R"(\p{Z}\t\n\v\f\r)";

struct Shorthand {
  std::string_view set;  // the members, as written inside brackets
  bool negated;
  std::string_view negated_member;  // the complement as one bracket member, where there is one
};

std::optional<Shorthand> shorthand(char c) {
  switch (c) {
    case 'd':
      return Shorthand{R"(\p{Nd})", false, {}};
    case 'D':
      return Shorthand{R"(\p{Nd})", true, R"(\P{Nd})"};
    case 'w':
      return Shorthand{kWordSet, false, {}};
    case 'W':
      return Shorthand{kWordSet, true, {}};
    case 's':
      return Shorthand{kSpaceSet, false, {}};
    case 'S':
      return Shorthand{kSpaceSet, true, {}};
    default:
      return std::nullopt;
  }
}

// One bracketed class starting at `at` ('['): rewritten, with `at` moved past its ']'. A negated shorthand
// inside an ordinary class becomes an alternative beside it; inside a negated class it would need an
// intersection, which the engine lacks.
std::expected<std::string, std::string> rewrite_class(std::string_view pattern, std::size_t& at) {
  std::size_t i = at + 1;
  const bool negated_class = i < pattern.size() && pattern[i] == '^';
  if (negated_class) {
    ++i;
  }
  std::string members;
  std::vector<std::string_view> complements;
  bool first = true;
  while (i < pattern.size() && (pattern[i] != ']' || first)) {
    first = false;
    const char c = pattern[i];
    if (c == '[' && i + 1 < pattern.size() && pattern[i + 1] == ':') {
      const auto end = pattern.find(":]", i + 2);
      const auto stop = end == std::string_view::npos ? pattern.size() : end + 2;
      members.append(pattern.substr(i, stop - i));
      i = stop;
      continue;
    }
    if (c == '\\' && i + 1 < pattern.size()) {
      if (auto set = shorthand(pattern[i + 1])) {
        if (!set->negated) {
          members.append(set->set);
        } else if (!set->negated_member.empty()) {
          members.append(set->negated_member);
        } else if (negated_class) {
          return std::unexpected(std::string("\\") + pattern[i + 1] +
                                 " inside a negated character class is not supported");
        } else {
          complements.push_back(set->set);
        }
      } else {
        members.append(pattern.substr(i, 2));
      }
      i += 2;
      continue;
    }
    members.push_back(c);
    ++i;
  }
  if (i >= pattern.size()) {
    // Unterminated: left as written for the engine to refuse.
    std::string rest(pattern.substr(at));
    at = pattern.size();
    return rest;
  }
  at = i + 1;
  if (members.starts_with('^')) {
    members.insert(0, "\\");  // a leading caret of the members must not negate the rewritten class
  }
  if (complements.empty()) {
    return std::string(negated_class ? "[^" : "[") + members + "]";
  }
  std::string out = "(?:";
  if (!members.empty()) {
    out += "[" + members + "]|";
  }
  for (std::size_t k = 0; k < complements.size(); ++k) {
    out += (k == 0 ? "[^" : "|[^") + std::string(complements[k]) + "]";
  }
  return out + ")";
}

std::expected<std::string, std::string> unicode_pattern(std::string_view pattern) {
  std::string out;
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c == '[') {
      auto rewritten = rewrite_class(pattern, i);
      if (!rewritten) {
        return rewritten;
      }
      out += *rewritten;
      continue;
    }
    if (c != '\\' || i + 1 == pattern.size()) {
      out.push_back(c);
      ++i;
      continue;
    }
    const char next = pattern[i + 1];
    if (next == 'Q') {
      // Quoted text runs to \E or to the end and is copied untouched.
      const auto end = pattern.find("\\E", i + 2);
      const auto stop = end == std::string_view::npos ? pattern.size() : end + 2;
      out.append(pattern.substr(i, stop - i));
      i = stop;
      continue;
    }
    if (next == 'b' || next == 'B') {
      return std::unexpected(std::string("\\") + next +
                             " is not supported: a word boundary would only see ASCII letters");
    }
    if (auto set = shorthand(next)) {
      out += set->negated_member.empty()
                 ? std::string(set->negated ? "[^" : "[") + std::string(set->set) + "]"
                 : std::string(set->negated_member);
    } else {
      out.append(pattern.substr(i, 2));
    }
    i += 2;
  }
  return out;
}

}  // namespace

std::string format_bound(double value) {
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) {
    return std::to_string(value);
  }
  return std::string(buffer, end);
}

std::expected<ArgumentConstraint, ConstraintError> compile_argument_constraint(const RawConstraint& raw) {
  if (!raw.min && !raw.max && !raw.max_length && !raw.pattern && !raw.allowed) {
    return std::unexpected(ConstraintError{"constraint must define at least one check", {}});
  }
  if (raw.min && raw.max && *raw.min > *raw.max) {
    return std::unexpected(ConstraintError{"min cannot be greater than max", {}});
  }
  ArgumentConstraint out;
  if (raw.pattern) {
    auto unicode = unicode_pattern(*raw.pattern);
    if (!unicode) {
      return std::unexpected(ConstraintError{"invalid regex pattern", unicode.error()});
    }
    RE2::Options options;
    options.set_log_errors(false);
    auto pattern = std::make_shared<const RE2>(*unicode, options);
    if (!pattern->ok()) {
      return std::unexpected(ConstraintError{"invalid regex pattern", pattern->error()});
    }
    out.pattern = std::move(pattern);
  }
  out.min = raw.min;
  out.max = raw.max;
  out.max_length = raw.max_length;
  out.allowed = raw.allowed;
  return out;
}

std::expected<void, std::string> check_rule_constraints(const RuleConstraints& constraints,
                                                        const support::json::Value& arguments) {
  if (!arguments.is_object()) {
    return std::unexpected("arguments must be a JSON object");
  }
  for (const auto& [name, constraint] : constraints) {
    auto found = arguments.find(name);
    if (found == arguments.end()) {
      return std::unexpected("missing required argument '" + name + "'");
    }
    const support::json::Value& value = *found;
    if (constraint.min || constraint.max) {
      // An integer past 64 bits is a number too, compared here by its nearest double.
      const std::optional<double> read = support::json::number_as_double(value);
      if (!read) {
        return std::unexpected("argument '" + name + "' must be a number");
      }
      const double number = *read;
      if (constraint.min && number < *constraint.min) {
        return std::unexpected("argument '" + name + "' must be >= " + format_bound(*constraint.min));
      }
      if (constraint.max && number > *constraint.max) {
        return std::unexpected("argument '" + name + "' must be <= " + format_bound(*constraint.max));
      }
    }
    if (constraint.max_length || constraint.pattern) {
      if (!value.is_string()) {
        return std::unexpected("argument '" + name + "' must be a string");
      }
      const std::string& text = value.get_ref<const std::string&>();
      if (constraint.max_length) {
        // JSON strings hold well-formed UTF-8, so every byte that does not continue a sequence starts one.
        const auto scalars = static_cast<std::uint64_t>(std::count_if(
            text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
        if (scalars > *constraint.max_length) {
          return std::unexpected("argument '" + name + "' must be at most " +
                                 std::to_string(*constraint.max_length) + " characters");
        }
      }
      if (constraint.pattern && !RE2::PartialMatch(text, *constraint.pattern)) {
        return std::unexpected("argument '" + name + "' does not match the required pattern");
      }
    }
    if (constraint.allowed) {
      const bool listed =
          std::any_of(constraint.allowed->begin(), constraint.allowed->end(),
                      [&](const support::json::Value& v) { return support::json::typed_equal(v, value); });
      if (!listed) {
        return std::unexpected("argument '" + name + "' is not in the allowed values");
      }
    }
  }
  return {};
}

}  // namespace ovro_driver_core
