#pragma once

// Policies that compute values nested far deeper than anything they spell: f0 wraps its argument in 30
// levels (brackets, comprehensions or set braces), f1 applies f0 ten times, f2 applies f1 ten times,
// and so on, so that a 400-byte file builds 30,000, 300,000 or 3,000,000 levels. The bound on a value's
// depth refuses each where the value is made, as an evaluation error of the call that asks for it;
// values at the bound are made, compared, weighed, printed and dropped.
//
// The values are built only when the call's arguments hold "build": true, so that the load-time check
// (which sees empty arguments) passes and the refusal is the decision's.

#include <ostream>
#include <string>
#include <vector>

#include "lazy.hpp"

namespace rego_value_depth {

struct Case {
  std::string name;
  velkor_test::Lazy<std::string> module;  // built by the test
  // Empty when the call is allowed; else the evaluation error that refuses it.
  std::string refusal;
};

inline void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

inline constexpr const char* kHead = "package ovro.policy\nimport rego.v1\n";
inline constexpr const char* kArguments = R"({"build": true})";
inline constexpr const char* kTooDeep = "a value is nested too deeply (at most 128 levels)";

enum class Shape { array, comprehension, set };

// `levels` levels around x, as the shape writes them.
inline std::string wrapped(Shape shape, int levels) {
  std::string out = "x";
  for (int i = 0; i < levels; ++i) {
    switch (shape) {
      case Shape::array:
        out = "[" + out + "]";
        break;
      case Shape::comprehension:
        out = "[v" + std::to_string(i) + " | v" + std::to_string(i) + " := " + out + "]";
        break;
      case Shape::set:
        out = "{" + out + "}";
        break;
    }
  }
  return out;
}

// f0 wraps in 30 levels (a comprehension takes more of the parser's nesting than a bracket, so
// comprehensions come ten at a time from p); each f(i) applies f(i-1) ten times; allow builds
// f(top)(1), 30 × 10^top levels.
inline std::string tower(Shape shape, int top) {
  std::string out = std::string(kHead);
  if (shape == Shape::comprehension) {
    out += "p(x) := " + wrapped(shape, 10) + "\nf0(x) := p(p(p(x)))\n";
  } else {
    out += "f0(x) := " + wrapped(shape, 30) + "\n";
  }
  for (int i = 1; i <= top; ++i) {
    std::string call = "x";
    for (int j = 0; j < 10; ++j) {
      call = "f" + std::to_string(i - 1) + "(" + call + ")";
    }
    out += "f" + std::to_string(i) + "(x) := " + call + "\n";
  }
  return out + "allow if {\n  input.arguments.build\n  x := f" + std::to_string(top) +
         "(1)\n  is_array(x)\n}\n";
}

// b applied `times` times to `inner`.
inline std::string applied(int times, const std::string& inner) {
  std::string out = inner;
  for (int i = 0; i < times; ++i) {
    out = "b(" + out + ")";
  }
  return out;
}

// b wraps in 16 levels, at(x) eight times over: 128 levels, the bound. Two such values are compared,
// joined and counted, and one of 127 levels is printed (sprintf's array of arguments adds the 128th:
// 127 pairs of brackets around the 1); `over` wraps one more level around a value at the bound.
inline std::string at_the_bound(Shape shape, bool over) {
  std::string out = std::string(kHead) + "b(x) := " + wrapped(shape, 16) + "\n";
  out += "at(x) := " + applied(8, "x") + "\n";
  out += "below(x) := " + applied(7, wrapped(shape, 15)) + "\n";
  out += "allow if {\n  input.arguments.build\n  x := at(1)\n  y := at(1)\n  x == y\n";
  out += "  count(sprintf(\"%v\", [below(1)])) == 255\n";
  if (shape == Shape::set) {
    out += "  count(x | y) == 1\n";
  } else {
    out += "  count(array.concat(x, y)) == 2\n";
  }
  if (over) {
    out += "  z := " + wrapped(shape, 1) + "\n  z != x\n";
  }
  return out + "}\n";
}

inline std::vector<Case> cases() {
  std::vector<Case> out;
  for (const auto& [shape, label] :
       {std::pair{Shape::array, "arrays"}, std::pair{Shape::comprehension, "comprehensions"},
        std::pair{Shape::set, "sets"}}) {
    const std::string name = label;
    out.push_back({name + " at the bound", [shape] { return at_the_bound(shape, false); }, ""});
    out.push_back({name + " one past the bound", [shape] { return at_the_bound(shape, true); }, kTooDeep});
    out.push_back({name + " 30000 deep", [shape] { return tower(shape, 3); }, kTooDeep});
    out.push_back({name + " 300000 deep", [shape] { return tower(shape, 4); }, kTooDeep});
    out.push_back({name + " 3000000 deep", [shape] { return tower(shape, 5); }, kTooDeep});
  }
  return out;
}

}  // namespace rego_value_depth
