// Seeded random policies of at most 4 KB, using every construct of the subset nested and repeated
// (rules of every kind with defaults and else, functions, :=, =, not, comparisons, arithmetic on
// integers and floats, set operators, in, some … in, every, references that iterate, literals and
// comprehensions of every kind, imports, and the built-ins), each decided over a random input of up to
// 1 MiB; and, from a second generator, the shapes the first does not make: patterns and globs taken
// from the input, texts built in loops and by doubling, and the error paths that write about a value
// (a key given two values, sprintf of a large value, to_number of a long text).
// Each run reports its worst decision's processor time (the evaluating thread's, so that the machine's
// load does not move it) beside one pass reading its input, and its worst peak resident memory.
// Goal: the worst decision within 1 s + 10 × that pass of processor time and 100 MB; every answer is a
// value or a refusal (a load error, an evaluation error, the budget), never a crash.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "ovro_driver_core/rego.hpp"
#include "process_memory.hpp"
#include "support/json_exact.hpp"

namespace {

namespace core = ovro_driver_core;

constexpr std::size_t kMaxPolicyBytes = 4 * 1024;
constexpr std::size_t kMaxInputBytes = 1024 * 1024;

// The processor time this thread has run, in seconds.
double thread_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

enum class Type { num, str, coll, boolean, any };

struct Var {
  std::string name;
  Type type;
};

class PolicyMaker {
 public:
  explicit PolicyMaker(std::uint64_t seed) : random_(seed) {}

  // The rules that give a value, besides x which gathers them all.
  const std::vector<std::string>& results() const { return results_; }

  std::string policy(std::size_t rules) {
    std::string out = "package r\nimport rego.v1\nimport input.o as obj\n\n";
    std::vector<std::string> results;
    for (std::size_t i = 0; i < rules; ++i) {
      const std::string name = "r" + std::to_string(i);
      switch (pick(5)) {
        case 0:
        case 1:
          out += complete(name);
          results.push_back(name);
          values_.push_back({name, Type::any});
          break;
        case 2:
          out += partial_set(name);
          results.push_back(name);
          values_.push_back({name, Type::coll});
          break;
        case 3:
          out += partial_object(name);
          results.push_back(name);
          values_.push_back({name, Type::coll});
          break;
        default:
          out += function(name);
          break;
      }
    }
    results_ = results;
    out += "x := [";
    for (std::size_t i = 0; i < results.size(); ++i) {
      out += (i == 0 ? "[v | v := " : ", [v | v := ") + results[i] + "]";
    }
    out += "]\n";
    return out;
  }

 private:
  std::size_t pick(std::size_t n) { return static_cast<std::size_t>(random_() % n); }
  bool chance(std::size_t in) { return pick(in) == 0; }

  std::string fresh() { return "v" + std::to_string(next_var_++); }

  std::string number_literal() {
    switch (pick(4)) {
      case 0:
        return std::to_string(pick(100));
      case 1:
        return std::to_string(pick(1000)) + "." + std::to_string(pick(100));
      case 2:
        return "-" + std::to_string(pick(50)) + ".5";
      default:
        return std::to_string(pick(10)) + "e" + std::to_string(pick(4));
    }
  }

  std::string string_literal() {
    static const char* kWords[] = {"\"a\"", "\"report\"", "\"/home/\"", "\"zz\"",
                                   "\"é\"", "\"k1\"",     "\"x y\"",    "\"\""};
    return kWords[pick(8)];
  }

  std::string var_of(Type t) {
    std::vector<const Var*> fit;
    for (const auto& v : scope_) {
      if (v.type == t || t == Type::any) {
        fit.push_back(&v);
      }
    }
    return fit.empty() ? std::string() : fit[pick(fit.size())]->name;
  }

  std::string rule_of(Type t) {
    std::vector<const Var*> fit;
    for (const auto& v : values_) {
      if (v.type == t || t == Type::any) {
        fit.push_back(&v);
      }
    }
    return fit.empty() ? std::string() : fit[pick(fit.size())]->name;
  }

  std::string call_of(int depth) {
    if (functions_.empty()) {
      return {};
    }
    const auto& [name, arity] = functions_[pick(functions_.size())];
    std::string out = name + "(";
    for (int i = 0; i < arity; ++i) {
      out += (i == 0 ? "" : ", ") + expr(Type::any, depth + 1);
    }
    return out + ")";
  }

  std::string expr(Type t, int depth) {
    if (depth > 3 || chance(3)) {
      if (std::string v = var_of(t); !v.empty() && chance(2)) {
        return v;
      }
      if (std::string r = rule_of(t); !r.empty() && chance(3)) {
        return r;
      }
      switch (t) {
        case Type::num:
          return chance(2) ? number_literal() : "input.l[" + std::to_string(pick(8)) + "]";
        case Type::str:
          return chance(2) ? string_literal()
                           : (chance(2) ? "input.t" : "input.s[" + std::to_string(pick(8)) + "]");
        case Type::coll: {
          static const char* kCollections[] = {"input.l", "input.s", "input.o", "obj", "input.n"};
          return kCollections[pick(5)];
        }
        case Type::boolean:
          return chance(2) ? "true" : "false";
        case Type::any:
          return chance(2) ? number_literal() : string_literal();
      }
    }
    const int d = depth + 1;
    switch (t) {
      case Type::num:
        switch (pick(9)) {
          case 0:
            return expr(Type::num, d) + " + " + expr(Type::num, d);
          case 1:
            return expr(Type::num, d) + " * " + number_literal();
          case 2:
            return expr(Type::num, d) + " / " + std::to_string(1 + pick(9)) + ".5";
          case 3:
            return "count(" + expr(Type::coll, d) + ")";
          case 4:
            return "sum([" + expr(Type::num, d) + ", " + expr(Type::num, d) + "])";
          case 5:
            return "abs(" + expr(Type::num, d) + " - " + expr(Type::num, d) + ")";
          case 6:
            return "max(input.l)";
          case 7:
            return "indexof(" + expr(Type::str, d) + ", \"a\")";
          default:
            if (std::string c = call_of(d); !c.empty()) {
              return c;
            }
            return "to_number(\"" + number_literal() + "\")";
        }
      case Type::str:
        switch (pick(9)) {
          case 0:
            return "lower(" + expr(Type::str, d) + ")";
          case 1:
            return "upper(" + expr(Type::str, d) + ")";
          case 2:
            return "concat(\",\", [" + expr(Type::str, d) + ", " + expr(Type::str, d) + "])";
          case 3:
            return "sprintf(\"%v-%d\", [" + expr(Type::any, d) + ", " + expr(Type::num, d) + "])";
          case 4:
            return "trim_space(" + expr(Type::str, d) + ")";
          case 5:
            return "replace(" + expr(Type::str, d) + ", \"a\", \"bb\")";
          case 6:
            return "substring(" + expr(Type::str, d) + ", 0, " + std::to_string(pick(40)) + ")";
          case 7:
            return "type_name(" + expr(Type::any, d) + ")";
          default:
            return "object.get(obj, " + string_literal() + ", \"none\")";
        }
      case Type::coll:
        switch (pick(11)) {
          case 0:
            return "[" + expr(Type::any, d) + ", " + expr(Type::any, d) + "]";
          case 1:
            return "{" + expr(Type::any, d) + ", " + expr(Type::any, d) + "}";
          case 2:
            return "{" + string_literal() + ": " + expr(Type::any, d) + "}";
          case 3:
            return comprehension(d);
          case 4:
            return "{" + expr(Type::any, d) + "} | {" + expr(Type::any, d) + "}";
          case 5:
            return "{" + expr(Type::any, d) + ", 1} & {1, " + expr(Type::any, d) + "}";
          case 6:
            return "split(" + expr(Type::str, d) + ", \" \")";
          case 7:
            return "array.concat(input.l, [" + expr(Type::any, d) + "])";
          case 8:
            return "object.keys(obj)";
          case 9:
            return "{" + expr(Type::num, d) + ", 2, 3} - {2}";
          default:
            return "[y | some y in input.l; y > " + expr(Type::num, d) + "]";
        }
      case Type::boolean:
        switch (pick(9)) {
          case 0:
            return expr(Type::any, d) + " == " + expr(Type::any, d);
          case 1:
            return expr(Type::num, d) + " < " + expr(Type::num, d);
          case 2:
            return "startswith(" + expr(Type::str, d) + ", " + string_literal() + ")";
          case 3:
            return "contains(" + expr(Type::str, d) + ", \"a\")";
          case 4:
            return "regex.match(\"[a-z]+[0-9]\", " + expr(Type::str, d) + ")";
          case 5:
            return "glob.match(\"*a*\", [], " + expr(Type::str, d) + ")";
          case 6:
            return "is_number(" + expr(Type::any, d) + ")";
          case 7:
            return "(" + expr(Type::any, d) + " in " + expr(Type::coll, d) + ")";
          default:
            return "endswith(" + expr(Type::str, d) + ", \"t\")";
        }
      case Type::any:
        return expr(static_cast<Type>(pick(4)), depth);
    }
    return "null";
  }

  std::string comprehension(int depth) {
    const auto saved = scope_;
    const std::string v = fresh();
    const std::string source = expr(Type::coll, depth + 1);
    scope_.push_back({v, Type::any});
    std::string body = "some " + v + " in " + source;
    if (chance(2)) {
      body += "; " + expr(Type::boolean, depth + 1);
    }
    std::string out;
    switch (pick(3)) {
      case 0:
        out = "[" + expr(Type::any, depth + 1) + " | " + body + "]";
        break;
      case 1:
        out = "{" + v + " | " + body + "}";
        break;
      default:
        out = "{sprintf(\"%v\", [" + v + "]): " + expr(Type::any, depth + 1) + " | " + body + "}";
        break;
    }
    scope_ = saved;
    return out;
  }

  std::string literal(int depth) {
    switch (pick(9)) {
      case 0: {
        const std::string v = fresh();
        const Type t = static_cast<Type>(pick(4));
        std::string line = v + " := " + expr(t, depth);
        scope_.push_back({v, t});
        return line;
      }
      case 1: {
        const std::string v = fresh();
        std::string line = "some " + v + " in " + expr(Type::coll, depth);
        scope_.push_back({v, Type::any});
        return line;
      }
      case 2: {
        const std::string k = fresh();
        const std::string v = fresh();
        std::string line = "some " + k + ", " + v + " in " + expr(Type::coll, depth);
        scope_.push_back({k, Type::any});
        scope_.push_back({v, Type::any});
        return line;
      }
      case 3: {
        const std::string i = fresh();
        const std::string v = fresh();
        std::string line = "some " + i + "\n  " + v + " := input.l[" + i + "]";
        scope_.push_back({i, Type::num});
        scope_.push_back({v, Type::num});
        return line;
      }
      case 4:
        return "not " + expr(Type::boolean, depth);
      case 5: {
        const auto saved = scope_;
        const std::string v = fresh();
        const std::string source = expr(Type::coll, depth);
        scope_.push_back({v, Type::any});
        std::string line = "every " + v + " in " + source + " {\n    " + literal(depth + 1) + "\n  }";
        scope_ = saved;
        return line;
      }
      case 6: {
        const std::string v = fresh();
        std::string line = v + " = " + expr(Type::str, depth);
        scope_.push_back({v, Type::str});
        return line;
      }
      default:
        return expr(Type::boolean, depth);
    }
  }

  std::string body(std::size_t literals) {
    std::string out;
    for (std::size_t i = 0; i < literals; ++i) {
      out += "  " + literal(1) + "\n";
    }
    return out;
  }

  std::string complete(const std::string& name) {
    scope_.clear();
    std::string out;
    if (chance(3)) {
      out += "default " + name + " := " + number_literal() + "\n";
    }
    // The body first: the value may use what it binds.
    const std::string b = body(1 + pick(4));
    out += name + " := " + expr(Type::any, 2) + " if {\n" + b + "}";
    if (chance(3)) {
      scope_.clear();
      out += " else := " + number_literal() + " if {\n" + body(1 + pick(2)) + "}";
    }
    return out + "\n\n";
  }

  std::string partial_set(const std::string& name) {
    scope_.clear();
    std::string b = body(1 + pick(4));
    return name + " contains " + expr(Type::any, 2) + " if {\n" + b + "}\n\n";
  }

  std::string partial_object(const std::string& name) {
    scope_.clear();
    const std::string k = fresh();
    const std::string v = fresh();
    std::string b = "  some " + k + ", " + v + " in " + expr(Type::coll, 2) + "\n";
    scope_.push_back({k, Type::any});
    scope_.push_back({v, Type::any});
    b += body(pick(3));
    return name + "[" + k + "] := " + expr(Type::any, 2) + " if {\n" + b + "}\n\n";
  }

  std::string function(const std::string& name) {
    scope_.clear();
    const int arity = 1 + static_cast<int>(pick(2));
    std::string params;
    for (int i = 0; i < arity; ++i) {
      const std::string p = fresh();
      params += (i == 0 ? "" : ", ") + p;
      scope_.push_back({p, Type::any});
    }
    std::string b = body(1 + pick(2));
    std::string out = name + "(" + params + ") := " + expr(Type::any, 2) + " if {\n" + b + "}\n\n";
    functions_.emplace_back(name, arity);
    return out;
  }

  std::mt19937_64 random_;
  std::vector<std::string> results_;
  std::vector<Var> scope_;
  std::vector<Var> values_;
  std::vector<std::pair<std::string, int>> functions_;
  int next_var_ = 0;
};

// A random input of about `bytes` bytes: numbers, short strings, a text, an object and a nested chain.
std::string input_of(std::mt19937_64& random, std::size_t bytes) {
  auto share = [&](std::size_t parts) { return bytes * (1 + random() % 4) / (4 * parts); };
  std::string l;
  for (std::size_t budget = share(4); l.size() < budget;) {
    l += (l.empty() ? "" : ",") + (random() % 3 == 0
                                       ? std::to_string(random() % 1000) + "." + std::to_string(random() % 10)
                                       : std::to_string(random() % 100000));
  }
  std::string s;
  for (std::size_t budget = share(4); s.size() < budget;) {
    s += (s.empty() ? "\"" : ",\"") + std::string(1 + random() % 12, static_cast<char>('a' + random() % 26)) +
         "\"";
  }
  std::string t;
  for (std::size_t budget = share(4); t.size() < budget;) {
    t += random() % 5 == 0 ? "report " : (random() % 2 == 0 ? "a9 " : "x y ");
  }
  std::string o;
  for (std::size_t budget = share(4), i = 0; o.size() < budget; ++i) {
    o += (o.empty() ? "\"k" : ",\"k") + std::to_string(i) + "\":" + std::to_string(random() % 50);
  }
  std::string n = "1";
  for (std::size_t i = 0, levels = random() % 60; i < levels; ++i) {
    n = "{\"a\":" + n + "}";
  }
  return "{\"l\":[" + l + "],\"s\":[" + s + "],\"t\":\"" + t + "\",\"o\":{" + o + "},\"n\":" + n + "}";
}

// What a run of seeds found: its worst decision (processor time against the bound, and the time itself)
// and its worst peak, and how the decisions ended.
struct RunReport {
  double worst_ratio = 0;
  double worst_of_bound = 0;
  double worst_cpu = 0;
  long worst_peak_kib = 0;
  std::uint64_t worst_seed = 0;
  std::uint64_t peak_seed = 0;
  std::string worst_rule;
  std::uint64_t decisions = 0, values = 0, undefined = 0, budget = 0, errors = 0, unloadable = 0;
  bool message_missing = false;

  // Decides each rule of `policy` over `input` as a call does (a copy of the loaded policy, the input
  // read, one rule evaluated, its answer read for its truth), measuring each decision.
  void decide_all(std::uint64_t seed, const std::string& policy, const std::string& package,
                  const std::vector<std::string>& rules, const std::string& input) {
    const double read_start = thread_seconds();
    auto read = support::json::parse_exact_numbers(input, {.max_depth = 64});
    benchmark::DoNotOptimize(read);
    const double read_seconds = std::max(1e-6, thread_seconds() - read_start);

    core::RegoEvaluator evaluator;
    if (auto loaded = evaluator.add_module("random.rego", policy); !loaded) {
      ++unloadable;
      return;
    }
    for (const std::string& rule : rules) {
      velkor_test::reset_peak();
      const long before = velkor_test::status_kib("VmRSS");
      const double start = thread_seconds();
      core::RegoEvaluator decision = evaluator;
      auto set = decision.set_input_json(input);
      auto answer = set ? decision.evaluate("data." + package + "." + rule, core::RegoAnswerForm::truth)
                        : std::unexpected(set.error());
      const double seconds = thread_seconds() - start;
      const long peak = velkor_test::status_kib("VmHWM") - before;
      if (answer) {
        ++(*answer ? values : undefined);
      } else if (answer.error().message.empty()) {
        message_missing = true;
        return;
      } else {
        ++(answer.error().message == "evaluation exceeded its step budget" ? budget : errors);
      }
      ++decisions;
      worst_ratio = std::max(worst_ratio, seconds / read_seconds);
      worst_cpu = std::max(worst_cpu, seconds);
      if (seconds / (1 + 10 * read_seconds) > worst_of_bound) {
        worst_of_bound = seconds / (1 + 10 * read_seconds);
        worst_seed = seed;
        worst_rule = rule;
      }
      if (peak > worst_peak_kib) {
        worst_peak_kib = peak;
        peak_seed = seed;
      }
    }
  }

  void report(benchmark::State& state, const char* name) const {
    // Also written out whole, since a run past the bound reports an error in place of its counters.
    std::fprintf(stderr, "%s: worst processor time %.3f s (seed %llu, rule %s), peak %.1f MiB (seed %llu)\n",
                 name, worst_cpu, static_cast<unsigned long long>(worst_seed), worst_rule.c_str(),
                 static_cast<double>(worst_peak_kib) / 1024, static_cast<unsigned long long>(peak_seed));
    state.counters["worst_to_read"] = worst_ratio;
    state.counters["worst_of_bound"] = worst_of_bound;
    state.counters["worst_cpu_s"] = worst_cpu;
    state.counters["peak_mib"] = static_cast<double>(worst_peak_kib) / 1024;
    state.counters["decisions"] = static_cast<double>(decisions);
    state.counters["values"] = static_cast<double>(values);
    state.counters["undefined"] = static_cast<double>(undefined);
    state.counters["budget"] = static_cast<double>(budget);
    state.counters["errors"] = static_cast<double>(errors);
    state.counters["unloadable"] = static_cast<double>(unloadable);
    state.counters["worst_seed"] = static_cast<double>(worst_seed);
    state.counters["peak_seed"] = static_cast<double>(peak_seed);
    if (message_missing) {
      state.SkipWithError("an error without a message");
    } else if (worst_of_bound > 1 || worst_peak_kib > 100 * 1024) {
      state.SkipWithError(("a decision past the bound: seed " +
                           std::to_string(worst_of_bound > 1 ? worst_seed : peak_seed) + ", rule " +
                           worst_rule)
                              .c_str());
    }
  }
};

// Runs the row's seeds (the first, then as many as the second says) and reports the worst decision as
// `what` from the first seed. Each seed has a random source whose first draw sizes its input (2^6 to
// 2^20 bytes, kMaxInputBytes at the most); the generators seed sources of their own, so the input is
// the only other draw from it.
template <class DecideSeed>
void run_seeds(benchmark::State& state, const std::string& what, DecideSeed decide_seed) {
  const auto first = static_cast<std::uint64_t>(state.range(0));
  const auto runs = static_cast<std::uint64_t>(state.range(1));
  RunReport run;
  for (auto _ : state) {
    for (std::uint64_t seed = first; seed < first + runs; ++seed) {
      std::mt19937_64 random(seed);
      const double exponent = std::uniform_real_distribution<double>(6, 20)(random);
      decide_seed(run, seed, random, std::min(kMaxInputBytes, static_cast<std::size_t>(std::exp2(exponent))));
    }
  }
  run.report(state, (what + " from seed " + std::to_string(first)).c_str());
}

void BM_RandomPolicies(benchmark::State& state) {
  run_seeds(state, "policies",
            [](RunReport& run, std::uint64_t seed, std::mt19937_64& random, std::size_t input_bytes) {
              std::string policy;
              std::vector<std::string> rules{"x"};
              for (std::size_t count = 14; count > 0; --count) {
                PolicyMaker maker(seed);
                policy = maker.policy(count);
                if (policy.size() <= kMaxPolicyBytes) {
                  rules.insert(rules.end(), maker.results().begin(), maker.results().end());
                  break;
                }
              }
              run.decide_all(seed, policy, "r", rules, input_of(random, input_bytes));
            });
}
BENCHMARK(BM_RandomPolicies)
    ->Args({0, 100})
    ->Args({100, 100})
    ->Args({200, 100})
    ->Args({300, 100})
    ->Args({400, 100})
    ->Args({500, 100})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

// The second generator: a policy of a few rules, each one of the shapes the first generator does not
// make, over an input holding patterns, globs, strings, a long text and numbers.
class ShapeMaker {
 public:
  explicit ShapeMaker(std::uint64_t seed) : random_(seed) {}

  std::string policy(std::size_t rules) {
    std::string out = "package s\nimport rego.v1\n\n";
    for (std::size_t i = 0; i < rules; ++i) {
      const std::string name = "s" + std::to_string(i);
      out += rule(name);
      names_.push_back(name);
    }
    return out;
  }
  const std::vector<std::string>& names() const { return names_; }

  // A pattern of random pieces, nested and repeated: Unicode classes, ASCII classes, literals, groups of
  // every kind, repetitions; up to `bytes` long.
  std::string pattern(std::size_t bytes) {
    static const char* kPieces[] = {"\\pL", "\\p{Greek}", "[ab]",  "a",   ".",
                                    "\\d",  "[^\\pN]",    "(?i)k", "\\w+"};
    std::string out;
    switch (pick(4)) {
      case 0: {  // a piece over and over
        const std::string piece = kPieces[pick(std::size(kPieces))];
        while (out.size() + piece.size() <= bytes) {
          out += piece;
        }
        return out;
      }
      case 1: {  // nested groups around a piece
        const std::size_t depth = 1 + pick(std::min<std::size_t>(1'200, bytes / 4 + 1));
        static const char* kOpen[] = {"(", "(?:", "(b|"};
        static const char* kClose[] = {")*", ")?", ")", ")+"};
        const std::string open = kOpen[pick(3)];
        const std::string close = kClose[pick(4)];
        for (std::size_t i = 0; i < depth; ++i) {
          out += open;
        }
        out += kPieces[pick(std::size(kPieces))];
        for (std::size_t i = 0; i < depth; ++i) {
          out += close;
        }
        return out;
      }
      case 2:  // a wide counted repetition
        return "[ab]*a[ab]{" + std::to_string(1 + pick(40)) + "}c";
      default:
        while (out.size() < bytes) {
          out += std::string(kPieces[pick(std::size(kPieces))]) + (chance(3) ? "*" : "") +
                 (chance(5) ? "|" : "");
        }
        return out;
    }
  }

  std::string glob(std::size_t bytes) {
    static const char* kPieces[] = {"*", "?", "**", "[ab]", "{a,b}", "/", "x"};
    std::string out;
    while (out.size() < bytes) {
      out += kPieces[pick(std::size(kPieces))];
    }
    return out;
  }

 private:
  std::size_t pick(std::size_t n) { return static_cast<std::size_t>(random_() % n); }
  bool chance(std::size_t in) { return pick(in) == 0; }

  std::string doubled(std::size_t times) {
    std::string out = "d0 := [input.t, input.t]\n";
    for (std::size_t i = 1; i < times; ++i) {
      out +=
          "d" + std::to_string(i) + " := [d" + std::to_string(i - 1) + ", d" + std::to_string(i - 1) + "]\n";
    }
    return out;
  }

  std::string rule(const std::string& name) {
    const std::string p = "input.p[" + std::to_string(pick(4)) + "]";
    switch (pick(12)) {
      case 0:
        return name + " := count([s | some s in input.s; regex.match(" + p + ", s)])\n";
      case 1:
        return name + " := regex.match(" + p + ", input.t)\n";
      case 2:
        return name + " := count([s | some s in input.s; glob.match(input.g, [\"/\"], s)])\n";
      case 3: {
        std::string body = name + " := [";
        for (std::size_t i = 0, n = 1 + pick(60); i < n; ++i) {
          body += std::string(i == 0 ? "" : ", ") + "regex.match(`" + pattern(1 + pick(64)) +
                  std::to_string(i) + "`, input.t)";
        }
        return body + "]\n";
      }
      case 4: {  // a text doubled, then written about
        const std::size_t times = 1 + pick(6);
        const std::string top = "d" + std::to_string(times - 1);
        static const char* kUses[] = {"{k: v | some v in [1, 2]; k := %}", "{%: 1, %: 2}",
                                      "sprintf(\"%d\", [%])", "count(sprintf(\"%v\", [%]))",
                                      "count(concat(\"\", [sprintf(\"%v\", [%])]))"};
        std::string use = kUses[pick(std::size(kUses))];
        for (auto at = use.find('%'); at != std::string::npos; at = use.find('%', at + top.size())) {
          if (use.compare(at, 2, "%d") == 0 || use.compare(at, 2, "%v") == 0) {
            at += 1;
            continue;
          }
          use.replace(at, 1, top);
        }
        return doubled(times) + name + " := " + use + "\n";
      }
      case 5:  // a text written in a loop
        return name + " := count(concat(\",\", [sprintf(\"%v-%v\", [x, input.t]) | some x in input.s]))\n";
      case 6:
        return name + " := count(replace(input.t, \"a\", input.t))\n";
      case 7:  // a key given two values, the text its key
        return name + " := {k: v | some v in input.l; k := input.t}\n";
      case 8:
        return name + " := to_number(input.t)\n";
      case 9:
        return name + " := count([u | some w in split(input.t, \" \"); u := upper(w)])\n";
      case 10:
        return name + "[k] := v if {\n  some v in input.l\n  k := concat(\"\", [input.t, \"x\"])\n}\n";
      default:
        return name + " := count([c | some s in input.s; c := concat(s, split(input.t, \"a\"))])\n";
    }
  }

  std::mt19937_64 random_;
  std::vector<std::string> names_;
};

// The second generator's input: four patterns, a glob, strings, a text (letters, spaces and DEL
// characters) and numbers, about `bytes` in all.
std::string shape_input(std::mt19937_64& random, ShapeMaker& maker, std::size_t bytes) {
  nlohmann::json patterns = nlohmann::json::array();
  for (int i = 0; i < 4; ++i) {
    patterns.push_back(maker.pattern(1 + random() % std::max<std::size_t>(bytes / 8, 1)));
  }
  nlohmann::json strings = nlohmann::json::array();
  for (std::size_t used = 0, budget = bytes / 4; used < budget;) {
    std::string s(1 + random() % 24, static_cast<char>('a' + random() % 3));
    used += s.size() + 3;
    strings.push_back(std::move(s));
  }
  std::string text;
  static const char* kWords[] = {"a", "ab ", "report ", "\x7f", "b/a "};
  while (text.size() < bytes / 2) {
    text += kWords[random() % std::size(kWords)];
  }
  nlohmann::json numbers = nlohmann::json::array();
  for (std::size_t i = 0, n = random() % 200; i < n; ++i) {
    numbers.push_back(random() % 1000);
  }
  return nlohmann::json{
      {"p", patterns}, {"g", maker.glob(1 + random() % 64)}, {"s", strings}, {"t", text}, {"l", numbers}}
      .dump();
}

void BM_RandomShapes(benchmark::State& state) {
  run_seeds(state, "shapes",
            [](RunReport& run, std::uint64_t seed, std::mt19937_64& random, std::size_t input_bytes) {
              ShapeMaker maker(seed);
              const std::string policy = maker.policy(3 + seed % 6);
              const std::string input = shape_input(random, maker, input_bytes);
              run.decide_all(seed, policy, "s", maker.names(), input);
            });
}
BENCHMARK(BM_RandomShapes)
    ->Args({0, 100})
    ->Args({100, 100})
    ->Args({200, 100})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
