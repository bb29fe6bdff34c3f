// Which names a body may declare: a second declaration of a name the same scope already declared, bound
// or read is refused where it is written; nested bodies may shadow the names around them; no rule,
// function or variable may stand for the root documents input and data.

#include <gtest/gtest.h>

#include "case_name.hpp"
#include "rego_declaration_cases.hpp"
#include "rego_test_support.hpp"

namespace {

using ovro_driver_core::RegoEvaluator;

class RedeclaredName : public testing::TestWithParam<rego_declaration::Case> {};

TEST_P(RedeclaredName, IsRefusedWhereTheSecondDeclarationStands) {
  const auto& c = GetParam();
  RegoEvaluator evaluator;
  auto added = evaluator.add_module("p.rego", c.module());
  ASSERT_FALSE(added.has_value()) << c.module();
  EXPECT_EQ(added.error().message, "p.rego:" + c.message()) << c.module();
}

INSTANTIATE_TEST_SUITE_P(EveryFormAfterEveryBinding, RedeclaredName,
                         testing::ValuesIn(rego_declaration::cases()),
                         velkor_test::case_name(&rego_declaration::Case::name));

struct Declaration {
  const char* name;
  const char* module;
  const char* message;  // the whole load error; empty: the module loads and data.t.x is true
};

void PrintTo(const Declaration& d, std::ostream* os) {
  *os << d.name;
}

class Declarations : public testing::TestWithParam<Declaration> {};

TEST_P(Declarations, AreRefusedOrKeptAsTheLanguageSays) {
  const Declaration& d = GetParam();
  RegoEvaluator evaluator;
  auto added = evaluator.add_module("p.rego", d.module);
  if (std::string(d.message).empty()) {
    ASSERT_TRUE(added.has_value()) << added.error().message;
    EXPECT_EQ(rego_test::outcome(evaluator, "data.t.x"), "Boolean(true)") << d.module;
    return;
  }
  ASSERT_FALSE(added.has_value()) << d.module;
  EXPECT_EQ(added.error().message, d.message);
}

const Declaration kDeclarations[] = {
    // Refused: a second declaration in one scope.
    {"two_some_in", "package t\nx if {\n  some t in [1]\n  some t in [2]\n}",
     "p.rego:4:8: variable t is declared above"},
    {"some_lists_one_name_twice", "package t\nx if {\n  some a, a\n  a = 1\n}",
     "p.rego:3:11: variable a is declared above"},
    {"some_key_and_value_alike", "package t\nx if {\n  some a, a in [1]\n}",
     "p.rego:3:11: variable a is declared above"},
    {"every_key_and_value_alike", "package t\nx if {\n  every a, a in [1] { true }\n}",
     "p.rego:3:12: variable a is declared above"},
    {"assign_after_some", "package t\nx if {\n  some a\n  a := 1\n}",
     "p.rego:4:3: variable a is declared above"},
    {"function_argument_by_some_in", "package t\nf(a) if {\n  some a in [1]\n}\nx if f(2)",
     "p.rego:3:8: argument a is declared again"},
    {"function_argument_by_assign", "package t\nf(a) if {\n  a := 1\n}\nx if f(2)",
     "p.rego:3:3: argument a is declared again"},
    {"rule_read_then_declared", "package t\nr := 1\nx if {\n  r == 1\n  some r in [2]\n}",
     "p.rego:5:8: variable r is referenced above"},
    {"outer_name_read_in_a_comprehension_then_declared",
     "package t\nx if {\n  a := 1\n  count([1 | a == 1; a := 2]) == 1\n}",
     "p.rego:4:22: variable a is referenced above"},
    {"bound_in_a_negation_then_declared", "package t\nx if {\n  not input.l[a]\n  some a in [1]\n}",
     "p.rego:4:8: variable a is referenced above"},
    {"collection_names_itself", "package t\nr := [1]\nx if {\n  some r in r\n}",
     "p.rego:4:8: variable r is referenced above"},
    // Kept: `_` is never declared, nested bodies are scopes of their own, and reading a name is no
    // declaration.
    {"wildcards", "package t\nx if {\n  some _ in [1]\n  some _, _ in [1]\n  _ := 1\n  _ := 2\n  some _\n}",
     ""},
    {"comprehension_shadows", "package t\nx if {\n  p := 1\n  c := [p | p := 2]\n  c == [2]\n  p == 1\n}",
     ""},
    {"comprehension_some_in_shadows",
     "package t\nx if {\n  p := 1\n  [p | some p in [3]] == [3]\n  p == 1\n}", ""},
    {"every_key_shadows", "package t\nx if {\n  p := 5\n  every p in [1, 2] { p < 3 }\n  p == 5\n}", ""},
    {"every_body_shadows_its_value", "package t\nx if {\n  every p in [1, 2, 3] { p := 2; p == 2 }\n}", ""},
    {"comprehension_shadows_on_every_element",
     "package t\nx if {\n  p := 1\n  [p | some q in [1, 2]; p := q * 10] == [10, 20]\n  p == 1\n}", ""},
    {"declared_then_bound", "package t\nx if {\n  some p\n  p = 1\n  p == 1\n}", ""},
    {"assigned_then_compared", "package t\nx if {\n  p := 1\n  p = 1\n  p == 1\n  not p == 2\n}", ""},
    {"sibling_comprehensions",
     "package t\nx if {\n  [p | some p in [1]] == [1]\n  [p | some p in [2]] == [2]\n}", ""},
    {"declared_after_a_comprehension_used_it",
     "package t\nx if {\n  [p | some p in [1]] == [1]\n  p := 3\n  p == 3\n}", ""},
    {"rule_shadowed_before_any_read", "package t\nr := 1\nx if {\n  some r in [2]\n  r == 2\n}", ""},
    {"each_rule_its_own_scope",
     "package t\nx if {\n  p := 1\n  p == 1\n}\nx if {\n  some p in [2]\n  p == 2\n}", ""},
    {"function_argument_read", "package t\nf(a) := b if {\n  b := a + 1\n}\nx if f(1) == 2", ""},
    // The root documents keep their names.
    {"rule_input", "package t\ninput := {\"tool\": \"read_file\"}\nx := true",
     "p.rego:2:1: rule input would shadow the root document input"},
    {"rule_data", "package t\ndata := 1\nx := true",
     "p.rego:2:1: rule data would shadow the root document data"},
    {"partial_set_input", "package t\ninput contains 1\nx := true",
     "p.rego:2:1: rule input would shadow the root document input"},
    {"partial_object_data", "package t\ndata[k] := 1 if { some k in [\"a\"] }\nx := true",
     "p.rego:2:1: rule data would shadow the root document data"},
    {"function_input", "package t\ninput(a) := a\nx := true",
     "p.rego:2:1: rule input would shadow the root document input"},
    {"default_input", "package t\ndefault input := {}\nx := true",
     "p.rego:2:1: rule input would shadow the root document input"},
    {"variable_input", "package t\nx if {\n  input := 1\n}", "p.rego:3:3: cannot assign to input"},
    {"some_data", "package t\nx if {\n  some data in [1]\n}", "p.rego:3:8: cannot declare data"},
    {"some_decl_input", "package t\nx if {\n  some input\n}", "p.rego:3:8: cannot declare input"},
    {"every_input", "package t\nx if {\n  every input in [1] { true }\n}",
     "p.rego:3:9: cannot declare input"},
    {"argument_data", "package t\nf(data) := 1\nx := true",
     "p.rego:2:3: function arguments must be variables"},
};

INSTANTIATE_TEST_SUITE_P(Table, Declarations, testing::ValuesIn(kDeclarations),
                         velkor_test::case_name(&Declaration::name));

// A rule that would shadow input is refused whichever module of the package holds it, before or after
// the module that reads input.
TEST(RegoRootDocuments, ARuleNamedInputInAnyModuleIsRefused) {
  const std::string reads = "package ovro.policy\nimport rego.v1\nallow if input.tool == \"read_file\"\n";
  const std::string shadows = "package ovro.policy\nimport rego.v1\ninput := {\"tool\": \"read_file\"}\n";
  for (const bool shadow_first : {false, true}) {
    SCOPED_TRACE(shadow_first ? "shadowing module first" : "shadowing module second");
    RegoEvaluator evaluator;
    if (!shadow_first) {
      ASSERT_TRUE(evaluator.add_module("a.rego", reads));
    }
    auto added = evaluator.add_module("b.rego", shadows);
    ASSERT_FALSE(added.has_value());
    EXPECT_EQ(added.error().message, "b.rego:3:1: rule input would shadow the root document input");
    if (shadow_first) {
      ASSERT_TRUE(evaluator.add_module("c.rego", reads));
    }
    ASSERT_TRUE(evaluator.set_input_json(R"({"tool":"delete_file"})"));
    EXPECT_EQ(rego_test::outcome(evaluator, "data.ovro.policy.allow"), "undefined");
  }
}

}  // namespace
