#include "ovro_driver_core/argument_constraint.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

#include "pattern_size.hpp"
#include "rego/rego_builtins.hpp"
#include "rego/rego_meter.hpp"
#include "rego/rego_search_width.hpp"
#include "rego/rego_value.hpp"
#include "support/allocation_meter.hpp"
#include "support/json_exact.hpp"
#include "unicode_pattern.hpp"

namespace ovro_driver_core {

std::string format_bound(double value) {
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) {
    return std::to_string(value);
  }
  return std::string(buffer, end);
}

namespace {

std::optional<double> infinity_of(const support::json::Value& value) {
  if (value.is_number_float() && std::isinf(value.get<double>())) {
    return value.get<double>();
  }
  return std::nullopt;
}

// The order of two JSON numbers by their exact values, however large: the order policies written in
// Rego use. A bound may be an infinity, which Rego numbers cannot hold: every finite number stands
// between the two.
int compare_numbers(const support::json::Value& a, const support::json::Value& b) {
  const auto a_infinity = infinity_of(a);
  const auto b_infinity = infinity_of(b);
  if (a_infinity || b_infinity) {
    const double x = a_infinity.value_or(0.0);
    const double y = b_infinity.value_or(0.0);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  const auto exact = [](const support::json::Value& v) {
    return v.is_number_float() ? rego::exact_real(v.get<double>()) : rego::from_json(v, 0).value();
  };
  return rego::compare(exact(a), exact(b));
}

bool is_number(const support::json::Value& value) {
  return value.is_number() || support::json::wide_integer_text(value).has_value();
}

// NaN compares false both ways, so it would bound nothing in the way written. An infinity bounds as
// written: `max` .inf admits every number, `min` .inf none.
bool is_bound(const std::optional<support::json::Value>& bound) {
  return !bound || (is_number(*bound) && (!bound->is_number_float() || !std::isnan(bound->get<double>())));
}

// An integer bound prints all its digits; a float one as format_bound gives it.
std::string bound_text(const support::json::Value& bound) {
  if (bound.is_number_float()) {
    return format_bound(bound.get<double>());
  }
  if (auto wide = support::json::wide_integer_text(bound)) {
    return std::string(*wide);
  }
  return bound.dump();
}

// A YAML pattern checks one argument's text: search caches of a fraction of a Rego pattern's serve it.
constexpr std::int64_t kYamlSearchBytes = 128 * 1024;

std::shared_ptr<const RE2> compile_with(const std::string& pattern, std::int64_t max_mem) {
  RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(max_mem);
  // RE2 cannot be unwound halfway: it allocates counted but unrefused, and the load checks after.
  support::UnrefusedAllocations unrefused;
  return std::make_shared<const RE2>(pattern, options);
}

// A pattern compiled by the load that keeps it, as a Rego policy's constant patterns are: charged
// before it is read (rego/rego_meter.hpp), weighed before RE2 parses it (RE2's parser holds every
// class's ranges until the pattern ends), compiled with the memory kept_max_mem gives it, and held
// by the load with the room its searches may still take (search_room), so the policy keeps what its
// load counted.
std::expected<std::shared_ptr<const RE2>, std::string> compile_weighed(const std::string& pattern) {
  const PatternWeight weight = weigh_pattern(pattern);
  if (auto too_large = weight.too_large()) {
    return std::unexpected(*too_large);
  }
  rego::count_work(compile_steps(weight));
  auto* meter = support::AllocationMeter::current();
  auto compiled = compile_with(pattern, kept_max_mem(weight, kYamlSearchBytes));
  if (compiled->error_code() == RE2::ErrorPatternTooLarge && kept_max_mem(weight, kYamlSearchBytes) < kDefaultMaxMem) {
    compiled.reset();
    rego::count_work(compile_steps(weight));
    compiled = compile_with(pattern, kDefaultMaxMem);
  }
  if (meter != nullptr && meter->over()) {
    throw support::AllocationLimitExceeded();
  }
  if (!compiled->ok()) {
    return std::unexpected(compiled->error());
  }
  if (meter != nullptr) {
    meter->hold(static_cast<std::uint64_t>(search_room(*compiled)));
  }
  return compiled;
}

// A class counted over the whole text is compiled as its class run (pattern_size.hpp: class_run), the
// rest as written; a run RE2 refuses is compiled as written, for RE2's own text about it.
std::expected<std::shared_ptr<const RE2>, std::string> compile_kept(const std::string& pattern) {
  rego::count_work(expression_steps(pattern.size()));
  if (auto run = class_run(pattern)) {
    if (auto compiled = compile_weighed(run->pattern)) {
      return compiled;
    }
  }
  return compile_weighed(pattern);
}

// A search of a kept pattern, charged before it runs and counted as it allocates (its caches grow).
bool search(const ArgumentConstraint& constraint, const std::string& text) {
  rego::count_work(rego::search_steps(
      text.size(), static_cast<std::uint64_t>(std::max(constraint.pattern->ProgramSize(), 1)),
      constraint.pattern_width));
  if (!ScalarCount{constraint.pattern_min_scalars, constraint.pattern_max_scalars}.admits(text)) {
    return false;
  }
  bool found = false;
  {
    support::UnrefusedAllocations unrefused;
    found = RE2::PartialMatch(text, *constraint.pattern);
  }
  if (const auto* meter = support::AllocationMeter::current(); meter != nullptr && meter->over()) {
    throw rego::EvalError{rego::kOutOfMemory};
  }
  return found;
}

}  // namespace

std::expected<ArgumentConstraint, ConstraintError> compile_argument_constraint(const RawConstraint& raw) {
  if (!raw.min && !raw.max && !raw.max_length && !raw.pattern && !raw.allowed) {
    return std::unexpected(ConstraintError{"constraint must define at least one check", {}});
  }
  if (!is_bound(raw.min) || !is_bound(raw.max)) {
    return std::unexpected(ConstraintError{"a bound must be a number other than NaN", {}});
  }
  if (raw.min && raw.max && compare_numbers(*raw.min, *raw.max) > 0) {
    return std::unexpected(ConstraintError{"min cannot be greater than max", {}});
  }
  ArgumentConstraint out;
  if (raw.pattern) {
    auto unicode = unicode_pattern(*raw.pattern);
    if (!unicode) {
      return std::unexpected(ConstraintError{"invalid regex pattern", unicode.error()});
    }
    // Compiled once per load, however many rules name it (an anchor shared by several rules too).
    auto pattern = rego::LoadPatterns::once(
        "y" + *unicode, [&](rego::LoadPatterns::Kept*) -> std::expected<std::shared_ptr<const void>, std::string> {
          return compile_kept(*unicode);
        });
    if (!pattern) {
      return std::unexpected(ConstraintError{"invalid regex pattern", pattern.error()});
    }
    out.pattern = std::static_pointer_cast<const RE2>(std::move(*pattern));
    const auto run = class_run(*unicode);
    // The run's own program, when RE2 took it (a run it refused leaves the pattern as written).
    if (run && out.pattern->pattern() == run->pattern) {
      out.pattern_min_scalars = run->count.min;
      out.pattern_max_scalars = run->count.max;
    }
    out.pattern_width = rego::search_width(out.pattern->pattern());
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
    auto found = name.starts_with('_') ? arguments.end() : arguments.find(name);
    if (found == arguments.end()) {
      return std::unexpected("missing required argument '" + name + "'");
    }
    const support::json::Value& value = *found;
    if (constraint.min || constraint.max) {
      if (!is_number(value)) {
        return std::unexpected("argument '" + name + "' must be a number");
      }
      if (constraint.min && compare_numbers(value, *constraint.min) < 0) {
        return std::unexpected("argument '" + name + "' must be >= " + bound_text(*constraint.min));
      }
      if (constraint.max && compare_numbers(value, *constraint.max) > 0) {
        return std::unexpected("argument '" + name + "' must be <= " + bound_text(*constraint.max));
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
      if (constraint.pattern && !search(constraint, text)) {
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
