#pragma once

// Policies whose bodies call a helper, or make a comprehension, once for each argument: 64, 500 and
// 1,000 times one after another. A call or a comprehension nests only while its value is made, and a
// literal with one solution ends before the next starts, so none of them adds up: each policy decides,
// allowing when every argument passes and denying when the last does not. What really nests still
// meets its bound: functions calling one another through comprehensions are refused one level past
// it, and a function calling itself is refused when it is loaded.

#include <ostream>
#include <string>
#include <vector>

#include "lazy.hpp"

namespace rego_long_body {

enum class Outcome { allow, deny, evaluation_error, load_error };

struct Case {
  std::string name;
  velkor_test::Lazy<std::string> module;     // both built by the test
  velkor_test::Lazy<std::string> arguments;  // the call's arguments as JSON
  Outcome outcome;
  std::string message;  // the evaluation error, or the load error after the file's name
};

inline void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

inline constexpr const char* kHead = "package ovro.policy\nimport rego.v1\n";

// {"p0": "/home/u/0", …}: n paths under /home, the last one elsewhere when `last_outside`.
inline std::string paths(int n, bool last_outside) {
  std::string out = "{";
  for (int i = 0; i < n; ++i) {
    const bool outside = last_outside && i + 1 == n;
    out += (i == 0 ? "\"p" : ", \"p") + std::to_string(i) + "\": \"" + (outside ? "/etc/" : "/home/u/") +
           std::to_string(i) + "\"";
  }
  return out + "}";
}

// allow if { is_safe(input.arguments.p0) … is_safe(input.arguments.p(n-1)) }
inline std::string helper_calls(int n) {
  std::string out = std::string(kHead) + "is_safe(p) if startswith(p, \"/home/\")\nallow if {\n";
  for (int i = 0; i < n; ++i) {
    out += "  is_safe(input.arguments.p" + std::to_string(i) + ")\n";
  }
  return out + "}\n";
}

// allow if { count([c | some c in [input.arguments.p0]; startswith(c, "/home/")]) == 1 … }
inline std::string comprehensions(int n) {
  std::string out = std::string(kHead) + "allow if {\n";
  for (int i = 0; i < n; ++i) {
    out += "  count([c | some c in [input.arguments.p" + std::to_string(i) +
           "]; startswith(c, \"/home/\")]) == 1\n";
  }
  return out + "}\n";
}

// allow calls g1, and each g(i) calls g(i+1) inside a comprehension: every function and comprehension
// is a level of real nesting, 2n with allow's own.
inline std::string nested_calls(int n) {
  std::string out = std::string(kHead) + "allow if g1(input.arguments.p0) == \"/home/u/0\"\n";
  for (int i = 1; i < n; ++i) {
    out += "g" + std::to_string(i) + "(x) := [v | v := g" + std::to_string(i + 1) + "(x)][0]\n";
  }
  return out + "g" + std::to_string(n) + "(x) := x\n";
}

inline constexpr const char* kNestedTooDeeply = "evaluation is nested too deeply";

inline std::vector<Case> cases() {
  std::vector<Case> out;
  for (int n : {64, 500, 1000}) {
    const std::string count = std::to_string(n);
    out.push_back({count + " helper calls", [n] { return helper_calls(n); }, [n] { return paths(n, false); },
                   Outcome::allow, ""});
    out.push_back({count + " comprehensions", [n] { return comprehensions(n); },
                   [n] { return paths(n, false); }, Outcome::allow, ""});
  }
  out.push_back({"1000 helper calls, the last failing", [] { return helper_calls(1000); },
                 [] { return paths(1000, true); }, Outcome::deny, ""});
  out.push_back({"1000 comprehensions, the last failing", [] { return comprehensions(1000); },
                 [] { return paths(1000, true); }, Outcome::deny, ""});
  // allow and 32 functions with 31 comprehensions between them: 64 levels, the bound.
  out.push_back(
      {"nested calls at the bound", [] { return nested_calls(32); }, paths(1, false), Outcome::allow, ""});
  out.push_back({"nested calls past the bound", [] { return nested_calls(33); }, paths(1, false),
                 Outcome::evaluation_error, kNestedTooDeeply});
  out.push_back({"a function calling itself", std::string(kHead) + "f(x) := f(x)\nallow if f(1)\n",
                 paths(1, false), Outcome::load_error,
                 "3:1: recursion is not supported: data.ovro.policy.f -> data.ovro.policy.f"});
  return out;
}

}  // namespace rego_long_body
