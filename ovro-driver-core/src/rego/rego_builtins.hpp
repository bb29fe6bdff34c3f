#pragma once

// The built-in functions a policy may call. None of them reads the clock, the network or anything
// outside its arguments. A built-in given the wrong kind of argument is an evaluation error, never a
// quiet undefined, so a mistaken `not f(x)` cannot turn into an allow.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "rego/rego_ast.hpp"
#include "rego/rego_value.hpp"

namespace ovro_driver_core::rego {

struct Builtin {
  std::string_view name;
  std::size_t arity;
  // std::nullopt is undefined; a failure throws EvalError.
  std::optional<Value> (*call)(const Term& call, std::span<const Value> args);
  // Work done once at load when the arguments allow it (a constant pattern checked); the result goes
  // to the call's `cache`. A constant argument that can never work is a load error.
  std::expected<std::shared_ptr<const void>, std::string> (*prepare)(const Term& call) = nullptr;
  // What the built-in reads of its arguments: all of them (a scan, a copy, a text); nothing but their
  // kinds (the type tests, abs; object.get's lookups are counted as comparisons); only the scalars of
  // a string (count); or all of its last argument and as much of the first (startswith, endswith).
  enum class Reads : std::uint8_t { all, none, strings, needle };
  Reads reads = Reads::all;
};

// The steps a call of `b` costs before it runs: one, every value it reads in its arguments and every
// kBytesPerStep bytes of their strings. The count stops once it passes `at_most`, so that measuring a
// huge argument costs no more than the budget it is measured against.
std::uint64_t call_cost(const Builtin& b, std::span<const Value> args, std::uint64_t at_most);
// The steps the value a built-in returns costs to have been built: its members and kBytesPerStep-byte
// blocks of its strings, at the top level (what the built-in wrote, not what it shares from its input).
std::uint64_t result_cost(const Value& result);

// The expressions one evaluation compiles (regex.match's patterns and glob.match's taken from values),
// each with the memory its program and search caches hold: open on the evaluating thread while the
// evaluation runs, and dropped with it, so that nothing an evaluation compiled outlives it. A pattern
// written in a policy is not among them: the load compiles it once and the policy keeps it.
class EvaluationPatterns {
 public:
  struct Entries {
    std::unordered_map<std::string, std::shared_ptr<void>> by_text;
    std::int64_t held = 0;  // bytes, as allocated
  };
  EvaluationPatterns();
  ~EvaluationPatterns();
  EvaluationPatterns(const EvaluationPatterns&) = delete;
  EvaluationPatterns& operator=(const EvaluationPatterns&) = delete;
  // Those of the evaluation running on this thread, if any.
  static Entries* open();

 private:
  std::unique_ptr<Entries> entries_;
  Entries* previous_;
};

// The patterns one load keeps, by their text, while a policy is loaded on this thread (Rego modules
// added, or a YAML file converted): a pattern written several times in a policy is compiled and
// charged once, whatever the policy's language.
class LoadPatterns {
 public:
  struct Kept {
    std::unordered_map<std::string, std::shared_ptr<const void>> by_text;
    std::int64_t search_bytes = 0;  // the search caches given to the patterns kept so far
  };
  LoadPatterns();
  ~LoadPatterns();
  LoadPatterns(const LoadPatterns&) = delete;
  LoadPatterns& operator=(const LoadPatterns&) = delete;
  static Kept* open();

  // What the open load keeps under `key` (the pattern's kind and text), else what `compile` gives
  // (it is passed the open load, or null when none is open), kept under `key` for the rest of the load.
  template <typename Compile>
  static std::expected<std::shared_ptr<const void>, std::string> once(std::string key, Compile compile) {
    Kept* load = open();
    if (load != nullptr) {
      if (auto it = load->by_text.find(key); it != load->by_text.end()) {
        return it->second;
      }
    }
    std::expected<std::shared_ptr<const void>, std::string> kept = compile(load);
    if (kept && load != nullptr) {
      load->by_text.emplace(std::move(key), *kept);
    }
    return kept;
  }

 private:
  std::unique_ptr<Kept> kept_;
  Kept* previous_;
};

const Builtin* find_builtin(std::string_view name);
// Why a known built-in outside the subset is refused, when `name` is one.
std::optional<std::string> refused_builtin(std::string_view name);

}  // namespace ovro_driver_core::rego
