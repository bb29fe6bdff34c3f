// What the evaluator refuses when a module is added, how modules of one package merge, its limits and
// its use from several threads.

#include <gtest/gtest.h>

#include <thread>

#include "case_name.hpp"
#include "rego_test_support.hpp"

namespace {

using ovro_driver_core::RegoEvaluator;
using ovro_driver_core::RegoLimits;

struct Refusal {
  const char* name;
  const char* module;
  const char* message;  // expected in the load error
};

void PrintTo(const Refusal& r, std::ostream* os) {
  *os << r.name;
}

class RegoRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(RegoRefusal, IsRefusedAtLoadWithAMessage) {
  const Refusal& r = GetParam();
  RegoEvaluator evaluator;
  auto added = evaluator.add_module("p.rego", r.module);
  ASSERT_FALSE(added.has_value()) << r.module;
  EXPECT_NE(added.error().message.find(r.message), std::string::npos) << added.error().message;
  EXPECT_TRUE(added.error().message.starts_with("p.rego")) << added.error().message;
}

const Refusal kRefusals[] = {
    {"empty module", "", "a module must start with a package declaration"},
    {"v0 body", "package t\nallow { input.a }", "rego v1 requires the `if` keyword before a rule body"},
    {"v0 body says v0", "package t\nallow { input.a }", "rego v0 syntax"},
    {"v0 partial set", "package t\ndeny[msg] { msg := 1 }",
     "rego v1 requires `contains` for a partial set rule"},
    {"v0 partial set with if", "package t\ndeny[msg] if { msg := 1 }", "requires `contains`"},
    {"v0 default body", "package t\ndefault allow = false\nallow { true }", "`if` keyword"},
    {"with", "package t\nallow if input.a with input as {\"a\": true}", "`with` is not supported"},
    {"network built-in", "package t\nallow if http.send({\"url\": \"x\"})", "http.send is not allowed"},
    {"clock built-in", "package t\nallow if time.now_ns() > 0", "time.now_ns is not allowed"},
    {"printing", "package t\nallow if print(1)", "print is not allowed"},
    {"unknown built-in", "package t\nallow if base64.encode(\"a\")", "unknown function base64.encode"},
    {"wrong number of arguments", "package t\nallow if count(1, 2)", "count takes 1 arguments"},
    {"recursion through rules", "package t\na if b\nb if a",
     "recursion is not supported: data.t.a -> data.t.b -> data.t.a"},
    {"recursion of a function", "package t\nf(n) := f(n - 1)", "recursion is not supported"},
    {"recursion through data", "package t\nallow if data.t.allow", "recursion is not supported"},
    {"read before assigned", "package t\nallow if { y == 1; y := 2 }",
     "variable y is undefined or used before it has a value"},
    {"declared but never given a value", "package t\nallow if { some y; y == 1 }",
     "variable y is used before it has a value"},
    {"unknown name", "package t\nallow if nothing", "variable nothing is undefined"},
    {"assigned twice", "package t\nallow if { y := 1; y := 2 }", "variable y is assigned more than once"},
    {"assignment to a reference", "package t\nallow if { input.a := 1 }",
     "the left side of := must be a variable"},
    {"unsupported import", "package t\nimport future.strict\nallow := true", "unsupported import"},
    {"import of another root", "package t\nimport lib.x\nallow := true", "unsupported import lib.x"},
    {"invalid constant pattern", "package t\nallow if regex.match(\"(\", input.a)",
     "invalid regular expression"},
    {"invalid constant glob", "package t\nallow if glob.match(\"[a\", null, input.a)",
     "unterminated character class"},
    {"default from the input", "package t\ndefault allow := input.a", "a default value must be a constant"},
    {"constant function argument", "package t\nf(1) := \"one\"", "function arguments must be variables"},
    {"two defaults", "package t\ndefault allow := false\ndefault allow := true", "more than one default"},
    {"two different constants", "package t\nx := {\"a\": [1]}\nx := {\"a\": [2]}",
     "3:1: complete rule data.t.x is given two different constant values"},
    {"default function", "package t\ndefault f(x) := 1", "only complete rules can have a default"},
    {"complete and set rule of one name", "package t\nx := 1\nx contains 2", "defined with different kinds"},
    {"function arities", "package t\nf(a) := 1\nf(a, b) := 2", "different numbers of arguments"},
    {"function used as a value", "package t\nf(a) := a\nallow if f", "function f must be called"},
    {"rule called as a function", "package t\ng := 1\nallow if g(1)", "g is not a function"},
    {"whole package reference", "package a.b\nx := 1\ny := data.a", "references to a whole package (data.a)"},
    {"dotted rule head", "package t\na.b := 1", "dotted reference are not supported"},
    {"rule without body or value", "package t\nallow", "has neither a value nor a body"},
    {"empty body", "package t\nallow if {}", "a body needs at least one expression"},
    {"unterminated string", "package t\nallow := \"abc", "unterminated string"},
    {"invalid UTF-8", "package t\nallow := \"\xff\"", "not valid UTF-8"},
    {"deep nesting",
     "package t\nx := [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
     "nested too deeply"},
    {"second package declaration", "package t\npackage u", "only one package declaration"},
    {"wildcard read", "package t\nallow if _ == 1",
     "`_` can only stand where a value is iterated or ignored"},
    {"every with three variables", "package t\nallow if every a, b, c in [] { true }",
     "takes one or two variables"},
};
INSTANTIATE_TEST_SUITE_P(Load, RegoRefusal, testing::ValuesIn(kRefusals),
                         velkor_test::case_name(&Refusal::name));

TEST(RegoLoading, AByteOrderMarkBeforeThePackageIsIgnored) {
  EXPECT_EQ(rego_test::run({"\xEF\xBB\xBFpackage t\nx := 1\n"}), "Number(1)");
}

TEST(RegoLoading, AFailedModuleLeavesTheEvaluatorAsItWas) {
  RegoEvaluator evaluator;
  ASSERT_TRUE(evaluator.add_module("a.rego", "package t\nx := 1"));
  ASSERT_FALSE(evaluator.add_module("b.rego", "package t\nx := y"));
  EXPECT_EQ(rego_test::outcome(evaluator, "data.t.x"), "Number(1)");
}

TEST(RegoLoading, TheLaterModuleNamesItselfInItsError) {
  RegoEvaluator evaluator;
  ASSERT_TRUE(evaluator.add_module("a.rego", "package t\nx := 1"));
  auto added = evaluator.add_module("b.rego", "package t\n\ny if {\n  z\n}");
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().message, "b.rego:4:3: variable z is undefined or used before it has a value");
}

TEST(RegoLoading, ARuleMayNotShareItsPathWithAPackage) {
  RegoEvaluator evaluator;
  ASSERT_TRUE(evaluator.add_module("a.rego", "package a\nb := 1"));
  auto added = evaluator.add_module("b.rego", "package a.b\nc := 1");
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().message, "a.rego:2:1: rule data.a.b has the name of a package");
}

TEST(RegoModules, ASetAddedAtOnceMayUseWhatItsLaterModulesDefine) {
  const ovro_driver_core::RegoModule modules[] = {
      {"a.rego", "package t\nx if small(input.n)"},
      {"b.rego", "package t\nsmall(n) if n < 10"},
  };
  RegoEvaluator at_once;
  ASSERT_TRUE(at_once.add_modules(modules));
  ASSERT_TRUE(at_once.set_input_json(R"({"n":3})"));
  EXPECT_EQ(rego_test::outcome(at_once, "data.t.x"), "Boolean(true)");

  // Added by itself, the first module is judged alone.
  RegoEvaluator alone;
  auto added = alone.add_module(modules[0].name, modules[0].source);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().message, "a.rego:2:6: unknown function small");
  EXPECT_EQ(added.error().module_name, "a.rego");
}

TEST(RegoModules, ARefusedSetNamesItsFaultyModuleAndAddsNothing) {
  RegoEvaluator evaluator;
  ASSERT_TRUE(evaluator.add_module("a.rego", "package t\nx := 1"));
  const ovro_driver_core::RegoModule modules[] = {
      {"b.rego", "package t\ny := 2"},
      {"c.rego", "package t\nz := count(1, 2)"},
      {"d.rego", "package t\nw := 3"},
  };
  auto added = evaluator.add_modules(modules);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().module_name, "c.rego");
  EXPECT_EQ(added.error().message, "c.rego:2:6: count takes 1 arguments");
  EXPECT_EQ(rego_test::outcome(evaluator, "data.t.x"), "Number(1)");
  EXPECT_EQ(rego_test::outcome(evaluator, "data.t.y"), "undefined");
}

TEST(RegoModules, RulesOfOnePackageMergeAcrossModules) {
  const std::vector<std::string> modules = {"package p\nimport rego.v1\nallow if input.a",
                                            "package p\nallow if input.b\nhelper := 1",
                                            "package q\nuses := data.p.helper + 1"};
  EXPECT_EQ(rego_test::run(modules, R"({"b":true})", "data.p.allow"), "Boolean(true)");
  EXPECT_EQ(rego_test::run(modules, R"({"c":true})", "data.p.allow"), "undefined");
  EXPECT_EQ(rego_test::run(modules, "{}", "data.q.uses"), "Number(2)");
}

TEST(RegoModules, AModuleMayReferToRulesOfALaterOne) {
  EXPECT_EQ(rego_test::run({"package a\nx := data.b.y", "package b\ny := 3"}, "{}", "data.a.x"), "Number(3)");
  EXPECT_EQ(rego_test::run({"package a\nx := data.b.y"}, "{}", "data.a.x"), "undefined");
}

TEST(RegoModules, ConflictingCompleteRulesInTwoModulesAreAnEvaluationError) {
  const std::vector<std::string> modules = {"package p\nallow := true if input.a",
                                            "package p\nallow := false if input.b"};
  EXPECT_EQ(rego_test::run(modules, R"({"a":1})", "data.p.allow"), "Boolean(true)");
  EXPECT_EQ(rego_test::run(modules, R"({"a":1,"b":1})", "data.p.allow"),
            "error: complete rule data.p.allow produced conflicting values");
}

TEST(RegoModules, SetRulesAcrossModulesUnite) {
  const std::vector<std::string> modules = {
      "package p\ndeny contains \"a\" if input.a",
      "package p\ndeny contains \"b\"\nimport data.p\nn := count(p.deny)"};
  EXPECT_EQ(rego_test::run(modules, R"({"a":1})", "data.p.deny"), R"(Set({"a", "b"}))");
}

TEST(RegoModules, FunctionsReachedThroughAnImportedPackage) {
  const std::vector<std::string> modules = {"package lib\ndouble(n) := n * 2",
                                            "package t\nimport data.lib\nx := lib.double(input.n)"};
  EXPECT_EQ(rego_test::run(modules, R"({"n":4})"), "Number(8)");
}

TEST(RegoModules, ImportAliasesDoNotLeakIntoOtherModules) {
  auto out = rego_test::run({"package t\nimport input.arguments as args\nx := 1", "package t\ny := args.n"});
  EXPECT_NE(out.find("variable args is undefined"), std::string::npos) << out;
}

TEST(RegoLimits, AnExhaustedStepBudgetIsAnError) {
  const std::string policy =
      "package t\nx := count([1 | some a in input.n; some b in input.n; some c in input.n])";
  std::string numbers = "[0";
  for (int i = 1; i < 30; ++i) {
    numbers += "," + std::to_string(i);
  }
  numbers += "]";
  const std::string input = R"({"n":)" + numbers + "}";
  EXPECT_EQ(rego_test::run({policy}, input, "data.t.x", RegoLimits{.max_steps = 1000}),
            "error: evaluation exceeded its step budget");
  EXPECT_EQ(rego_test::run({policy}, input, "data.t.x", RegoLimits{.max_steps = 100'000}), "Number(27000)");
}

TEST(RegoLimits, InputDeeperThanTheBoundIsRefused) {
  auto nested = [](int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
  };
  RegoEvaluator evaluator(RegoLimits{.max_input_depth = 8});
  EXPECT_TRUE(evaluator.set_input_json(nested(8)));
  auto refused = evaluator.set_input_json(nested(9));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("deep"), std::string::npos) << refused.error().message;
  auto refused_value = evaluator.set_input(support::json::parse(nested(9)).value());
  ASSERT_FALSE(refused_value);
  EXPECT_EQ(refused_value.error().message, "input is nested too deeply");
}

TEST(RegoLimits, DeepChainsOfRulesStopAtTheCallDepth) {
  std::string policy = "package t\nr0 := input.n\n";
  for (int i = 1; i <= 80; ++i) {
    policy += "r" + std::to_string(i) + " := r" + std::to_string(i - 1) + " + 1\n";
  }
  policy += "x := r80";
  // Checked in the order written, r64 (on line 66) is the first to begin a chain of 65: r64 … r0.
  EXPECT_EQ(rego_test::run({policy}, R"({"n":0})"),
            "load error: m0.rego:66:1: rules and functions use one another too deeply: data.t.r64 begins a "
            "chain of more than 64");
}

TEST(RegoLimits, AVeryLongBodyIsRefusedWhereItPassesTheBound) {
  // Each literal `input.a[_] == 1` nests 10 levels and may iterate, so the rest of the body runs inside
  // it: 100 of them fit in 1,000. Literals with one solution (`input.a[0] == 1`) end before the next
  // starts and do not add up.
  auto body_of = [](int literals, const std::string& literal) {
    std::string policy = "package t\nx if {\n";
    for (int i = 0; i < literals; ++i) {
      policy += "  " + literal + "\n";
    }
    return policy + "}\n";
  };
  EXPECT_EQ(rego_test::run({body_of(100, "input.a[_] == 1")}, R"({"a":[1]})"), "Boolean(true)");
  EXPECT_EQ(rego_test::run({body_of(40'000, "input.a[_] == 1")}, R"({"a":[1]})"),
            "load error: m0.rego:103:3: the expression is nested too deeply (at most 1000 levels)");
  // 10,000 of them would nest 100,000 levels if they added up; their steps stay within the budget.
  EXPECT_EQ(rego_test::run({body_of(10'000, "input.a[0] == 1")}, R"({"a":[1]})"), "Boolean(true)");
}

TEST(RegoEvaluation, WithoutModulesOrInputEverythingIsUndefined) {
  RegoEvaluator empty;
  EXPECT_EQ(rego_test::outcome(empty, "data.ovro.policy.allow"), "undefined");
  RegoEvaluator no_input;
  ASSERT_TRUE(no_input.add_module("p.rego", "package t\nx if input.a == 1\ny := 2"));
  EXPECT_EQ(rego_test::outcome(no_input, "data.t.x"), "undefined");
  EXPECT_EQ(rego_test::outcome(no_input, "data.t.y"), "Number(2)");
}

TEST(RegoEvaluation, AnswersCarryJsonAndTheBooleanWhenThereIsOne) {
  RegoEvaluator evaluator;
  ASSERT_TRUE(evaluator.add_module("p.rego", "package t\ns := {\"b\", \"a\"}\nb := true\nn := null"));
  auto set = evaluator.evaluate("data.t.s");
  ASSERT_TRUE(set && *set);
  EXPECT_EQ((*set)->json, support::json::parse(R"(["a","b"])").value());
  EXPECT_FALSE((*set)->boolean.has_value());
  auto b = evaluator.evaluate("data.t.b");
  ASSERT_TRUE(b && *b);
  EXPECT_EQ((*b)->boolean, true);
  EXPECT_EQ(rego_test::outcome(evaluator, "data.t.n"), "Null");
}

TEST(RegoEvaluation, CopiesShareModulesButNotInput) {
  RegoEvaluator prepared;
  ASSERT_TRUE(prepared.add_module("p.rego", "package t\nx := input.n"));
  RegoEvaluator first = prepared;
  RegoEvaluator second = prepared;
  ASSERT_TRUE(first.set_input_json(R"({"n":1})"));
  ASSERT_TRUE(second.set_input_json(R"({"n":2})"));
  EXPECT_EQ(rego_test::outcome(first, "data.t.x"), "Number(1)");
  EXPECT_EQ(rego_test::outcome(second, "data.t.x"), "Number(2)");
  EXPECT_EQ(rego_test::outcome(prepared, "data.t.x"), "undefined");
}

// Run under the tsan preset: copies of one prepared evaluator on several threads at once.
TEST(RegoEvaluation, ConcurrentEvaluationsOfCopiesAgree) {
  RegoEvaluator prepared;
  ASSERT_TRUE(prepared.add_module("p.rego", R"(package t
import rego.v1
default allow := false
allow if {
  input.tool in {"click", "scroll"}
  every v in input.values { v < 100 }
  regex.match("^[a-z]+$", input.name)
}
)"));
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        bool expect = (round + t) % 2 == 0;
        RegoEvaluator copy = prepared;
        std::string input = std::string(R"({"tool":")") + (expect ? "click" : "type_text") +
                            R"(","values":[1,2,)" + std::to_string(round % 100) + R"(],"name":"abc"})";
        if (!copy.set_input_json(input)) {
          ++wrong[static_cast<std::size_t>(t)];
          continue;
        }
        auto answer = copy.evaluate("data.t.allow");
        if (!answer || !*answer || (*answer)->boolean != expect) {
          ++wrong[static_cast<std::size_t>(t)];
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
}

}  // namespace
