#pragma once

// Policies that bind `p` to the call's path and then declare `p` again in the same scope, by every
// declaring form after every binding form, in a rule body and in the bodies of a comprehension and of
// `every`. A module that loaded such a body would let the second declaration's value stand for the
// path the first one constrained, so every row must be refused where the second declaration is written.

#include <ostream>
#include <string>
#include <vector>

namespace rego_declaration {

struct Form {
  const char* name;
  const char* text;  // one line; `p` is the name declared or bound
};

// How the body first binds `p`, and the reason the second declaration is refused.
struct Earlier {
  Form form;
  const char* reason;
};

// How the body declares `p` again, and the column (from 1) of that `p` on a line indented by two.
struct Declaring {
  Form form;
  int column;
};

inline const std::vector<Earlier>& earlier_forms() {
  static const std::vector<Earlier> forms = {
      {{"assigned", "p := input.arguments.path"}, "variable p is assigned more than once"},
      {{"unified", "p = input.arguments.path"}, "variable p is referenced above"},
      {{"unified_right", "input.arguments.path = p"}, "variable p is referenced above"},
      {{"declared", "some p; p = input.arguments.path"}, "variable p is declared above"},
      {{"some_in", "some p in [input.arguments.path]"}, "variable p is declared above"},
      {{"some_key", "some p, _ in {input.arguments.path: true}"}, "variable p is declared above"},
      {{"some_value", "some _, p in [input.arguments.path]"}, "variable p is declared above"},
      {{"ref_iteration", "input.arguments.named[p]"}, "variable p is referenced above"},
  };
  return forms;
}

inline const std::vector<Declaring>& declaring_forms() {
  static const std::vector<Declaring> forms = {
      {{"assign", "p := \"/tmp/ok\""}, 3},
      {{"some", "some p; p = \"/tmp/ok\""}, 8},
      {{"some_in", "some p in [\"/tmp/ok\"]"}, 8},
      {{"some_key_in", "some p, _ in {\"/tmp/ok\": 1}"}, 8},
      {{"some_value_in", "some _, p in [\"/tmp/ok\"]"}, 11},
  };
  return forms;
}

// Where the two lines stand: the rule body itself, or a nested body, which is a scope of its own.
struct Scope {
  const char* name;
  const char* open;   // the lines before the two, each ending in a newline
  const char* close;  // the lines after them
};

inline const std::vector<Scope>& scopes() {
  static const std::vector<Scope> all = {
      {"rule_body", "", "  p == \"/tmp/ok\"\n"},
      {"comprehension_body", "  count([1 |\n", "  p == \"/tmp/ok\"\n  ]) == 1\n"},
      {"every_body", "  every q in [1] {\n", "  p == \"/tmp/ok\"\n  }\n"},
  };
  return all;
}

inline constexpr const char* kHead =
    "package ovro.policy\nimport rego.v1\nallow if {\n  input.tool == \"read_file\"\n";

// A row names its forms; the test builds the module and the message from them.
struct Case {
  std::string name;
  const Scope* scope;
  const Earlier* earlier;
  const Declaring* declaring;

  std::string module() const {
    return std::string(kHead) + scope->open + "  " + earlier->form.text + "\n  " + declaring->form.text +
           "\n" + scope->close + "}\n";
  }

  // The load error after the module's name, "line:column: reason": the earlier binding stands on
  // line 5 of the scope's body and the second declaration on line 6, after the lines that open the
  // scope.
  std::string message() const {
    const int opened = std::string(scope->open).empty() ? 0 : 1;
    return std::to_string(6 + opened) + ":" + std::to_string(declaring->column) + ": " + earlier->reason;
  }
};

inline void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

inline std::vector<Case> cases() {
  std::vector<Case> out;
  for (const Scope& scope : scopes()) {
    for (const Earlier& earlier : earlier_forms()) {
      for (const Declaring& declaring : declaring_forms()) {
        out.push_back(Case{std::string(scope.name) + "_" + earlier.form.name + "_then_" + declaring.form.name,
                           &scope, &earlier, &declaring});
      }
    }
  }
  return out;
}

// Arguments under which every earlier form binds `p` to the path "/etc/shadow".
inline constexpr const char* kShadowArguments = R"({"path":"/etc/shadow","named":{"/etc/shadow":true}})";

}  // namespace rego_declaration
