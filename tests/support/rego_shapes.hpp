#pragma once

// Policies and inputs whose evaluation once escaped the policy evaluator's budget, shared by its tests
// and benchmarks: wide literals, copies of a long text, and an import with a long path used by many
// rules. Each policy is package t and gives data.t.x.

#include <cstddef>
#include <string>

namespace velkor_test::rego_shapes {

// {"l": [0, 1, …, members-1], "t": "xxxx…" of `text_bytes` bytes}
inline std::string members_and_text(std::size_t members, std::size_t text_bytes = 0) {
  std::string out = "{\"l\":[";
  for (std::size_t i = 0; i < members; ++i) {
    out += (i == 0 ? "" : ",") + std::to_string(i);
  }
  out += "],\"t\":\"" + std::string(text_bytes, 'x') + "\"}";
  return out;
}

// `unit` written `n` times, joined by `separator`.
inline std::string joined(const std::string& unit, std::size_t n, const std::string& separator) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += (i == 0 ? "" : separator) + unit;
  }
  return out;
}

// For every member, a float sum of `terms` terms compared with zero: each operator is a float operation.
inline std::string float_chain(std::size_t terms) {
  return "package t\nimport rego.v1\nx if {\n  some i in input.l\n  y := i + " +
         joined("0.5", terms - 1, " + ") + "\n  y < 0\n}\n";
}

// For every member, an array literal that names it `names` times.
inline std::string wide_array(std::size_t names) {
  return "package t\nimport rego.v1\nx if {\n  some i in input.l\n  a := [" + joined("i", names, ", ") +
         "]\n  count(a) == 0\n}\n";
}

// Once, an array literal that names the input's text `names` times.
inline std::string text_array(std::size_t names) {
  return "package t\nimport rego.v1\nx := count(a) if {\n  t := input.t\n  a := [" +
         joined("t", names, ", ") + "]\n}\n";
}

// For every member, an array literal naming the text `names` times, passed to a built-in.
inline std::string text_array_per_member(std::size_t names) {
  return "package t\nimport rego.v1\nx := count([i | some i in input.l; t := input.t; a := [" +
         joined("t", names, ", ") + "]; count(a) > 0])\n";
}

// An answer naming the input's list once per member: small to make, since every member shares the list,
// and the list's length squared to write out.
inline std::string shared_answer() {
  return "package t\nimport rego.v1\nx := [input.l | some _ in input.l]\n";
}

// `import input.a.….a as deep` of `segments` segments, used by `rules` rules of their own and by the
// rule `decision` (false unless the input holds that path) of package `package`.
inline std::string deep_alias(std::size_t segments, std::size_t rules, const std::string& package = "t",
                              const std::string& decision = "x") {
  std::string out = "package " + package + "\nimport rego.v1\nimport input." +
                    joined("a", segments - 1, ".") + " as deep\n";
  for (std::size_t i = 0; i < rules; ++i) {
    std::string name = std::to_string(i);
    out += "r" + std::string(name.size() < 4 ? 4 - name.size() : 0, '0') + name + " if deep.b == 1\n";
  }
  out += "default " + decision + " := false\n" + decision + " if r0000\n";
  return out;
}

}  // namespace velkor_test::rego_shapes
