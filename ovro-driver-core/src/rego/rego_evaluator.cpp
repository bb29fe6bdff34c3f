#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "ovro_driver_core/rego.hpp"
#include "rego/rego_builtins.hpp"
#include "rego/rego_eval.hpp"
#include "rego/rego_parser.hpp"
#include "rego/rego_program.hpp"
#include "support/allocation_meter.hpp"
#include "support/json_exact.hpp"

namespace ovro_driver_core {

struct RegoEvaluator::Modules {
  std::vector<std::pair<std::string, std::string>> sources;
  std::shared_ptr<const rego::Program> program;
};

struct RegoEvaluator::Input {
  rego::Value value;
};

namespace {

// A load's bounds: its own budget of steps, an evaluation's memory and time.
rego::MeterBounds load_bounds(const RegoLimits& limits) {
  return {.max_steps = limits.max_load_steps,
          .max_bytes = limits.max_bytes,
          .max_time = limits.max_time,
          .clock = limits.clock};
}

rego::EvalLimits eval_limits(const RegoLimits& limits) {
  return {.max_steps = limits.max_steps,
          .max_bytes = limits.max_bytes,
          .max_time = limits.max_time,
          .clock = limits.clock};
}

std::expected<std::optional<RegoAnswer>, RegoError> answer_of(
    std::expected<std::optional<RegoAnswer>, std::string> result) {
  if (!result) {
    return std::unexpected(RegoError{result.error()});
  }
  return std::move(*result);
}

}  // namespace

RegoEvaluator::RegoEvaluator(RegoLimits limits) : limits_(limits) {}

std::expected<void, RegoError> RegoEvaluator::add_modules(std::span<const RegoModule> modules) {
  // A file may ask for more than there is to give; that refuses the file, never ends the process.
  // What a load allocates, the libraries it calls included, is held to the memory budget of an
  // evaluation: past it, an allocation fails as the machine's own shortage would.
  // A load is metered as an evaluation is: its steps (the patterns it compiles once for the policy to
  // keep are charged here) against a load's budget, its time, and what it allocates and keeps.
  const std::string first = modules.empty() ? "" : std::string(modules[0].name);
  try {
    rego::MeteredWork work(load_bounds(limits_));
    rego::LoadPatterns patterns;
    return add_modules_or_throw(modules);
  } catch (const std::bad_alloc&) {
    return std::unexpected(RegoError{rego::kLoadOutOfMemory, first});
  } catch (const rego::EvalError& e) {
    if (e.message == rego::kOutOfMemory) {
      return std::unexpected(RegoError{rego::kLoadOutOfMemory, first});
    }
    return std::unexpected(RegoError{e.message == rego::kOutOfSteps ? rego::kLoadOutOfSteps : e.message, first});
  }
}

std::expected<void, RegoError> RegoEvaluator::add_modules_or_throw(std::span<const RegoModule> modules) {
  auto next = std::make_shared<Modules>();
  if (modules_) {
    next->sources = modules_->sources;
  }
  for (const RegoModule& module : modules) {
    next->sources.emplace_back(std::string(module.name), std::string(module.source));
  }
  // The whole set is parsed first and then compiled at once: a module may use what any other defines.
  std::vector<rego::Module> parsed;
  parsed.reserve(next->sources.size());
  for (const auto& [module_name, text] : next->sources) {
    auto module = rego::parse_module(module_name, text);
    if (!module) {
      const auto& e = module.error();
      return std::unexpected(RegoError{module_name + ":" + std::to_string(e.position.line) + ":" +
                                           std::to_string(e.position.column) + ": " + e.message,
                                       module_name});
    }
    parsed.push_back(std::move(*module));
  }
  auto program = rego::compile(std::move(parsed));
  if (!program) {
    return std::unexpected(RegoError{program.error().message, program.error().module});
  }
  next->program = std::move(*program);
  modules_ = std::move(next);
  return {};
}

std::expected<void, RegoError> RegoEvaluator::set_input(const support::json::Value& input) {
  // However the limit is set, the input is no deeper than any value may be.
  auto value = rego::from_json(input, std::min<std::size_t>(limits_.max_input_depth, rego::kMaxValueDepth));
  if (!value) {
    return std::unexpected(RegoError{value.error()});
  }
  input_ = std::make_shared<const Input>(Input{std::move(*value)});
  return {};
}

std::expected<void, RegoError> RegoEvaluator::set_input_json(std::string_view json_text) {
  // Numbers stay the texts they were written in: the language compares and prints them as written.
  auto parsed = support::json::parse_exact_numbers(json_text, {.max_depth = limits_.max_input_depth});
  if (!parsed) {
    return std::unexpected(RegoError{"input is not valid JSON: " + parsed.error().message});
  }
  return set_input(*parsed);
}

std::expected<std::optional<RegoAnswer>, RegoError> RegoEvaluator::evaluate(std::string_view rule_path,
                                                                             RegoAnswerForm form) const {
  if (!modules_) {
    return std::nullopt;
  }
  const rego::EvalLimits limits = eval_limits(limits_);
  return answer_of(rego::evaluate_rule(*modules_->program, {.value = input_ ? &input_->value : nullptr},
                                       std::string(rule_path), limits, form));
}

std::expected<std::optional<RegoAnswer>, RegoError> RegoEvaluator::evaluate_input(
    std::string_view rule_path, std::span<const RegoInputMember> input, RegoAnswerForm form) const {
  if (!modules_) {
    return std::nullopt;
  }
  const std::size_t depth = std::min<std::size_t>(limits_.max_input_depth, rego::kMaxValueDepth);
  const auto make = [&] {
    rego::Object document;
    for (const RegoInputMember& member : input) {
      rego::count_made(rego::kObjectSlotBytes + member.name.size());
      auto value = depth == 0 ? std::unexpected(std::string("input is nested too deeply"))
                              : rego::from_json(*member.value, depth - 1, member.omit_prefix);
      if (!value) {
        throw rego::EvalError{value.error()};
      }
      document.insert_or_assign(rego::Value::string(member.name), std::move(*value));
    }
    return rego::Value(std::move(document));
  };
  return answer_of(
      rego::evaluate_rule(*modules_->program, {.make = make}, std::string(rule_path), eval_limits(limits_), form));
}

}  // namespace ovro_driver_core
