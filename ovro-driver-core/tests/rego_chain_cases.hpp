#pragma once

// Policies whose evaluation nests as deep as they are long: chains of operators, products,
// comparisons and set operators, long bodies, chains of rules and of functions, and a long else
// chain. Each shape is written at a size under its bound, at it and past it (by one, and as far as a
// file of up to 1 MiB takes it). Under and at the bound the policy loads and allows the call; past it,
// loading refuses the file at the place where the bound is passed, and every call is refused.
//
// The bounds: a rule's evaluation nests at most 1,000 levels, a chain of rules and functions at most
// 64 rules. An operator of a chain adds one level and its operands theirs, so a chain of n ones is
// 2n - 1 deep; a literal adds one level to its expression, and a body adds up its literals that may
// iterate (the rest of the body runs inside each); one with a single solution ends before the next.

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "lazy.hpp"

namespace rego_chain {

struct Case {
  std::string name;
  velkor_test::Lazy<std::string> module;  // built by the test that loads it
  // Empty when the policy allows the call; else where loading refuses it and why ("line:col: text").
  std::string refusal;
};

inline void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

inline constexpr const char* kHead = "package ovro.policy\nimport rego.v1\n";
inline constexpr const char* kTooDeep = "the expression is nested too deeply (at most 1000 levels)";

// `allow if 0 < (1 op 1 op … op 1)` with n ones, one operator a line from line 4, at column 3.
inline std::string arithmetic_chain(int n, const std::string& op) {
  std::string out = std::string(kHead) + "allow if 0 < (1";
  for (int i = 1; i < n; ++i) {
    out += "\n  " + op + " 1";
  }
  return out + "\n)\n";
}

// `allow if (1 == 1 == true == … == true)` with n operands: each comparison gives true.
inline std::string comparison_chain(int n) {
  std::string out = std::string(kHead) + "allow if (1\n  == 1";
  for (int i = 2; i < n; ++i) {
    out += "\n  == true";
  }
  return out + "\n)\n";
}

// `allow if count(({1} | {1} | …)) == 1` with n sets.
inline std::string union_chain(int n) {
  std::string out = std::string(kHead) + "allow if count(({1}";
  for (int i = 1; i < n; ++i) {
    out += "\n  | {1}";
  }
  return out + "\n)) == 1\n";
}

// A body of n literals `literal`, one a line from line 4.
inline std::string long_body(int n, const std::string& literal) {
  std::string out = std::string(kHead) + "allow if {";
  for (int i = 0; i < n; ++i) {
    out += "\n  " + literal;
  }
  return out + "\n}\n";
}

// allow, r1, …, r(n-1): n rules, each reading the next.
inline std::string rule_chain(int n) {
  std::string out = std::string(kHead) + "allow if r1\n";
  for (int i = 1; i < n; ++i) {
    out += "r" + std::to_string(i) + " if " + (i + 1 < n ? "r" + std::to_string(i + 1) : "true") + "\n";
  }
  return out;
}

// allow, f1, …, f(n-1): allow and n - 1 functions, each calling the next.
inline std::string function_chain(int n) {
  std::string out = std::string(kHead) + "allow if f1(1) == 1\n";
  for (int i = 1; i < n; ++i) {
    out += "f" + std::to_string(i) + "(x) := " + (i + 1 < n ? "f" + std::to_string(i + 1) + "(x)" : "x") + "\n";
  }
  return out;
}

// `allow if false` followed by n branches `else := false if false` and a last `else := true`.
inline std::string else_chain(int n) {
  std::string out = std::string(kHead) + "allow if false\n";
  for (int i = 0; i < n; ++i) {
    out += "else := false if false\n";
  }
  return out + "else := true\n";
}

inline std::string at(int line, int column, const std::string& message) {
  return std::to_string(line) + ":" + std::to_string(column) + ": " + message;
}

inline std::string too_long_chain(const std::string& rule) {
  return "rules and functions use one another too deeply: data.ovro.policy." + rule +
         " begins a chain of more than 64";
}

inline std::vector<Case> cases() {
  std::vector<Case> out;
  // 0 < chain: the chain of n ones is 2n - 1 deep, the comparison 2n + 1, the literal 2n + 2.
  for (const auto& [name, op] : {std::pair{"sum", "+"}, std::pair{"product", "*"}}) {
    const std::string shape = name;
    out.push_back({shape + " of 10", [op = std::string(op)] { return arithmetic_chain(10, op); }, ""});
    out.push_back(
        {shape + " at the bound", [op = std::string(op)] { return arithmetic_chain(499, op); }, ""});
    // The chain itself fits; the comparison around it passes the bound.
    out.push_back({shape + " past the bound", [op = std::string(op)] { return arithmetic_chain(500, op); },
                   at(3, 12, kTooDeep)});
    // 8,000 ones: the 500th operator, on line 3 + 500, passes the bound.
    out.push_back({shape + " of 8000", [op = std::string(op)] { return arithmetic_chain(8000, op); },
                   at(503, 3, kTooDeep)});
  }
  out.push_back({"product of 100000", [] { return arithmetic_chain(100'000, "*"); }, at(503, 3, kTooDeep)});
  // The comparisons are the literal's expression: 2n - 1 levels, and the literal one more.
  out.push_back({"comparisons of 10", [] { return comparison_chain(10); }, ""});
  out.push_back({"comparisons at the bound", [] { return comparison_chain(500); }, ""});
  out.push_back({"comparisons past the bound", [] { return comparison_chain(501); }, at(503, 3, kTooDeep)});
  // count(chain) == 1: 2n - 1, 2n, 2n + 2 and the literal 2n + 3.
  out.push_back({"set unions of 10", [] { return union_chain(10); }, ""});
  out.push_back({"set unions at the bound", [] { return union_chain(498); }, ""});
  out.push_back({"set unions past the bound", [] { return union_chain(499); }, at(3, 10, kTooDeep)});
  // Each literal `[1][_] == 1` takes 8 levels and may iterate, so the rest of the body runs inside it.
  out.push_back({"body of 10 literals", [] { return long_body(10, "[1][_] == 1"); }, ""});
  out.push_back({"body at the bound", [] { return long_body(125, "[1][_] == 1"); }, ""});
  out.push_back({"body past the bound", [] { return long_body(126, "[1][_] == 1"); }, at(129, 3, kTooDeep)});
  // A literal with one solution is done before the next starts: such bodies are as long as files.
  out.push_back({"body of 40000 literals with one solution", [] { return long_body(40'000, "1 == 1"); }, ""});
  out.push_back({"rule chain of 10", [] { return rule_chain(10); }, ""});
  out.push_back({"rule chain at the bound", [] { return rule_chain(64); }, ""});
  out.push_back(
      {"rule chain past the bound", [] { return rule_chain(65); }, at(3, 1, too_long_chain("allow"))});
  // Checked from the far end, the first rule found to begin more than 64 is r59935 (60,000 - 65).
  out.push_back(
      {"rule chain of 60000", [] { return rule_chain(60'000); }, at(59'938, 1, too_long_chain("r59935"))});
  out.push_back({"function chain of 10", [] { return function_chain(10); }, ""});
  out.push_back({"function chain at the bound", [] { return function_chain(64); }, ""});
  out.push_back({"function chain past the bound", [] { return function_chain(65); },
                 at(3, 1, too_long_chain("allow"))});
  out.push_back({"function chain of 40000", [] { return function_chain(40'000); },
                 at(39'938, 1, too_long_chain("f39935"))});
  // An else chain is taken one branch at a time: it has no bound but its file's size.
  out.push_back({"else chain of 40000", [] { return else_chain(40'000); }, ""});
  return out;
}

}  // namespace rego_chain
