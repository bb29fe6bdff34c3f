// The evaluator's semantics, one case per row: a module body in package t, an input, and the value of
// data.t.x as Kind(content), "undefined" or "error: …".

#include <gtest/gtest.h>

#include "case_name.hpp"
#include "rego_test_support.hpp"

namespace {

struct Case {
  const char* name;
  const char* body;
  const char* input;
  const char* expected;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class RegoSemantics : public testing::TestWithParam<Case> {};

TEST_P(RegoSemantics, GivesTheValue) {
  const Case& c = GetParam();
  EXPECT_EQ(rego_test::run({std::string("package t\n") + c.body}, c.input), c.expected) << c.body;
}

const Case kUndefined[] = {
    {"missing member is undefined", "x := input.a.b.c", R"({"a":{}})", "undefined"},
    {"comparison with undefined is undefined", "x if input.missing == 1", "{}", "undefined"},
    {"undefined argument leaves a call undefined", "x := count(input.missing)", "{}", "undefined"},
    {"undefined inside an array literal", "x := [1, input.missing]", "{}", "undefined"},
    {"an index past the end", "x := input.a[3]", R"({"a":[1,2]})", "undefined"},
    {"strings are not indexed", "x := input.a[0]", R"({"a":"abc"})", "undefined"},
    {"one false literal ends the body", "x if {\n  input.a\n  input.b\n}", R"({"a":true,"b":false})",
     "undefined"},
    {"a defined non-false value passes", "x if input.n", R"({"n":0})", "Boolean(true)"},
    {"a rule never defined in the package", "y := 1", "{}", "undefined"},
    {"data path that names nothing", "x := data.nowhere.at.all", "{}", "undefined"},
};
INSTANTIATE_TEST_SUITE_P(Undefined, RegoSemantics, testing::ValuesIn(kUndefined),
                         velkor_test::case_name(&Case::name));

const Case kNegation[] = {
    {"not of undefined is true", "x if not input.missing", "{}", "Boolean(true)"},
    {"not of false is true", "x if not input.flag", R"({"flag":false})", "Boolean(true)"},
    {"not of true fails", "x if not input.flag", R"({"flag":true})", "undefined"},
    {"not of a comparison with undefined", "x if not input.a == 1", "{}", "Boolean(true)"},
    {"not of a failing iteration", "x if not input.a[_] == 3", R"({"a":[1,2]})", "Boolean(true)"},
    {"not of a matching iteration", "x if not input.a[_] == 2", R"({"a":[1,2]})", "undefined"},
    {"not of a rule", "x if not blocked\nblocked if input.tool == \"click\"", R"({"tool":"scroll"})",
     "Boolean(true)"},
};
INSTANTIATE_TEST_SUITE_P(Negation, RegoSemantics, testing::ValuesIn(kNegation),
                         velkor_test::case_name(&Case::name));

const Case kNumbers[] = {
    {"1 equals 1.0", "x := 1 == 1.0", "{}", "Boolean(true)"},
    {"1 and 1.0 are one set member", "x := count({1, 1.0})", "{}", "Number(1)"},
    {"1.0 finds the object key 1", "x := {1: \"a\"}[1.0]", "{}", R"(String("a"))"},
    {"input integer equals a float literal", "x if input.n == 2.0", R"({"n":2})", "Boolean(true)"},
    {"exact integer division", "x := 6 / 3", "{}", "Number(2)"},
    {"inexact division is real", "x := 3 / 2", "{}", "Number(1.5)"},
    {"modulo", "x := 7 % 3", "{}", "Number(1)"},
    {"modulo of a real", "x := 7.5 % 2", "{}", "error: modulo on floating-point number"},
    {"division by zero is an error", "x := 1 / input.z", R"({"z":0})", "error: divide by zero"},
    {"overflow turns real", "x := 9223372036854775807 + 1 > 9223372036854775807", "{}", "Boolean(true)"},
    {"negation", "x := -input.n", R"({"n":4})", "Number(-4)"},
    {"precedence", "x := 1 + 2 * 3 - 4 / 2", "{}", "Number(5)"},
    {"arithmetic on a string is an error", "x := input.s + 1", R"({"s":"1"})",
     "error: operator + expects numbers, got string and number"},
    {"big integers compare exactly", "x := 12345678901234567891 == 12345678901234567890", "{}",
     "Boolean(false)"},
    {"input integers past 63 bits stay apart", "x := input.a == input.b",
     R"({"a":18446744073709551615,"b":18446744073709551614})", "Boolean(false)"},
    {"big integers print exactly", "x := [12345678901234567891, -12345678901234567891, input.a]",
     R"({"a":18446744073709551615})",
     "Array([12345678901234567891, -12345678901234567891, 18446744073709551615])"},
    {"big integers order around the 64-bit ones",
     "x := [-99999999999999999999 < -9223372036854775809, -9223372036854775809 < -9223372036854775808, "
     "9223372036854775807 < 9223372036854775808, 18446744073709551614 < 18446744073709551615, "
     "100000000000000000001 > 1e20, 100000000000000000000 == 1e20]",
     "{}", "Array([true, true, true, true, true, true])"},
    {"big integers are distinct set members", "x := count({12345678901234567891, 12345678901234567890})",
     "{}", "Number(2)"},
    {"the negated lowest integer stays exact", "x := -(-9223372036854775808)", "{}",
     "Number(9223372036854775808)"},
    {"input integers past 64 bits stay exact", "x := [input.a == 18446744073709551616, input.a, input.b]",
     R"({"a":18446744073709551617,"b":-18446744073709551617})",
     "Array([false, 18446744073709551617, -18446744073709551617])"},
    {"%d prints integers of any size exactly",
     "x := sprintf(\"%d %d %d %d\", [-9223372036854775809, -9223372036854776832, 18446744073709551616, "
     "123456789012345678901234567890])",
     "{}",
     "String(\"-9223372036854775809 -9223372036854776832 18446744073709551616 "
     "123456789012345678901234567890\")"},
    {"%d of a number written as a real is a float64", "x := sprintf(\"%d\", [1e20])", "{}",
     "String(\"%!d(float64=1e+20)\")"},
    {"%x and %X print integers of any size exactly",
     "x := sprintf(\"%x %x %X %x %x\", [-9223372036854775809, 18446744073709551616, "
     "340282366920938463463374607431768211455, 4294967296, 0])",
     "{}", "String(\"-8000000000000001 10000000000000000 FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF 100000000 0\")"},
    {"%d and %x of input integers past 64 bits", "x := sprintf(\"%d %x\", [input.a, input.a])",
     R"({"a":18446744073709551617})", "String(\"18446744073709551617 10000000000000001\")"},
    {"%d of a fraction stays refused", "x := sprintf(\"%d\", [1.5])", "{}", "String(\"%!d(float64=1.5)\")"},
    {"to_number is exact past 64 bits",
     "x := [to_number(\"18446744073709551617\") == 18446744073709551616, "
     "to_number(\"18446744073709551617\") == 18446744073709551617, to_number(\"-18446744073709551617\"), "
     "to_number(\"1.8446744073709552e19\") == 18446744073709551616]",
     "{}", "Array([false, true, -18446744073709551617, false])"},
};
INSTANTIATE_TEST_SUITE_P(Numbers, RegoSemantics, testing::ValuesIn(kNumbers),
                         velkor_test::case_name(&Case::name));

const Case kOrder[] = {
    {"null < boolean < number < string < array < object < set",
     "x := [null < false, false < true, true < 0, 0 < \"\", \"\" < [], [] < {}, {} < set()]", "{}",
     "Array([true, true, true, true, true, true, true])"},
    {"arrays compare element by element", "x := [[1, 2] < [1, 3], [1] < [1, 0], [2] > [1, 9]]", "{}",
     "Array([true, true, true])"},
    {"strings compare by bytes", "x := [\"B\" < \"a\", \"ab\" < \"b\"]", "{}", "Array([true, true])"},
    {"max across kinds", "x := max([1, \"a\", null, [0]])", "{}", "Array([0])"},
    {"min across kinds", "x := min({\"a\", 2, false})", "{}", "Boolean(false)"},
    {"a set holds mixed kinds in order", "x := {\"b\", 1, null, [2], \"a\"}", "{}",
     R"(Set({null, 1, "a", "b", [2]}))"},
};
INSTANTIATE_TEST_SUITE_P(CrossTypeOrder, RegoSemantics, testing::ValuesIn(kOrder),
                         velkor_test::case_name(&Case::name));

const Case kIteration[] = {
    {"object keys iterate in order", "x := [k | some k, _ in input.o]", R"({"o":{"b":1,"c":2,"a":3}})",
     R"(Array(["a", "b", "c"]))"},
    {"reference iteration binds keys in order", "x := [v | v := input.o[_]]", R"({"o":{"b":1,"c":2,"a":3}})",
     "Array([3, 1, 2])"},
    {"set members iterate in order", "x := [e | some e in {\"z\", \"m\", \"a\"}]", "{}",
     R"(Array(["a", "m", "z"]))"},
    {"array iteration keeps positions", "x := [[i, v] | some i, v in input.a]", R"({"a":["p","q"]})",
     R"(Array([[0, "p"], [1, "q"]]))"},
    {"nested iteration", "x := [[a, b] | some a in [1, 2]; some b in [\"x\"]]", "{}",
     R"(Array([[1, "x"], [2, "x"]]))"},
    {"concat over a set is ordered", "x := concat(\",\", {\"b\", \"c\", \"a\"})", "{}", R"(String("a,b,c"))"},
    {"object comprehension", "x := {k: v + 1 | some k, v in input.o}", R"({"o":{"a":1}})",
     R"(Object({"a": 2}))"},
    {"set comprehension", "x := {n % 2 | some n in [1, 2, 3]}", "{}", "Set({0, 1})"},
};
INSTANTIATE_TEST_SUITE_P(DeterministicIteration, RegoSemantics, testing::ValuesIn(kIteration),
                         velkor_test::case_name(&Case::name));

const Case kDefaults[] = {
    {"a yielding definition wins over the default", "default x := \"d\"\nx := \"v\" if input.on",
     R"({"on":true})", R"(String("v"))"},
    {"the default when nothing yields", "default x := \"d\"\nx := \"v\" if input.on", R"({"on":false})",
     R"(String("d"))"},
    {"a definition yielding false is not replaced by the default",
     "default x := true\nx := false if input.on", R"({"on":true})", "Boolean(false)"},
    {"the default when the body is undefined", "default x := false\nx if input.a.b", "{}", "Boolean(false)"},
    {"else takes the first branch that holds",
     "x := \"a\" if input.n == 1\nelse := \"b\" if input.n == 2\nelse := \"c\"", R"({"n":2})",
     R"(String("b"))"},
    {"else falls through to the last branch", "x := \"a\" if input.n == 1 else := \"c\"", R"({"n":5})",
     R"(String("c"))"},
    {"else without a value is true", "x := false if input.n == 1 else if input.n == 2", R"({"n":2})",
     "Boolean(true)"},
    {"two definitions that agree", "x if input.a\nx if input.b", R"({"a":true,"b":true})", "Boolean(true)"},
    {"two constant definitions that agree", "x := [1, {\"a\"}]\nx := [1.0, {\"a\"}]", "{}",
     R"(Array([1, {"a"}]))"},
    {"two definitions that disagree are an error", "x := 1 if input.a\nx := 2 if input.b", R"({"a":1,"b":1})",
     "error: complete rule data.t.x produced conflicting values"},
    {"one body yielding two values is an error", "x := v if some v in input.a", R"({"a":[1,2]})",
     "error: complete rule data.t.x produced conflicting values"},
};
INSTANTIATE_TEST_SUITE_P(DefaultsAndElse, RegoSemantics, testing::ValuesIn(kDefaults),
                         velkor_test::case_name(&Case::name));

const Case kRules[] = {
    {"partial set",
     "deny contains m if {\n  some a in input.a\n  m := sprintf(\"bad %v\", [a])\n}\nx := deny",
     R"({"a":[2,1]})", R"(Set({"bad 1", "bad 2"}))"},
    {"partial set with no members is empty", "deny contains 1 if input.no\nx := count(deny)", "{}",
     "Number(0)"},
    {"partial object", "p[k] := v if some k, v in input.o\nx := p.b", R"({"o":{"a":1,"b":2}})", "Number(2)"},
    {"partial object key conflict", "p[\"k\"] := v if some v in [1, 2]\nx := p", "{}",
     "error: object rule data.t.p produced conflicting values for key \"k\""},
    {"function", "f(a, b) := a * b\nx := f(3, 4)", "{}", "Number(12)"},
    {"function with if and else", "f(n) := \"neg\" if n < 0 else := \"pos\"\nx := [f(-1), f(1)]", "{}",
     R"(Array(["neg", "pos"]))"},
    {"boolean function", "small(n) if n < 10\nx if small(input.n)", R"({"n":3})", "Boolean(true)"},
    {"function undefined for an argument", "small(n) if n < 10\nx if small(input.n)", R"({"n":30})",
     "undefined"},
    {"function definitions that disagree", "f(_) := 1\nf(_) := 2\nx := f(0)", "{}",
     "error: function data.t.f produced conflicting values for the same arguments"},
    {"rule referring to another", "a := input.n + 1\nb := a * 2\nx := b", R"({"n":1})", "Number(4)"},
    {"constant rule", "x := {\"k\": [1, 2]}", "{}", R"(Object({"k": [1, 2]}))"},
    {"rule reached through data", "y := 5\nx := data.t.y", "{}", "Number(5)"},
};
INSTANTIATE_TEST_SUITE_P(Rules, RegoSemantics, testing::ValuesIn(kRules),
                         velkor_test::case_name(&Case::name));

const Case kExpressions[] = {
    {"some in over an object's values", "x if {\n  some v in input.o\n  v == 2\n}", R"({"o":{"a":1,"b":2}})",
     "Boolean(true)"},
    {"membership", "x := [2 in [1, 2], 3 in {1}, \"a\" in {\"k\": \"a\"}]", "{}",
     "Array([true, false, true])"},
    {"key and value membership",
     "x if { 0, \"a\" in [\"a\"]; \"k\", 2 in {\"k\": 2}; not \"k\", 1 in {\"k\": 2} }", "{}",
     "Boolean(true)"},
    {"key and value membership of a set", "x if { \"a\", \"a\" in {\"a\"}; not \"a\", \"b\" in {\"a\"} }",
     "{}", "Boolean(true)"},
    {"every holds", "x if every n in input.a { n > 0 }", R"({"a":[1,2]})", "Boolean(true)"},
    {"every fails on one member", "x if every n in input.a { n > 1 }", R"({"a":[1,2]})", "undefined"},
    {"every over an empty collection", "x if every n in [] { n > 1 }", "{}", "Boolean(true)"},
    {"every over an undefined collection", "x if every n in input.none { n > 1 }", "{}", "undefined"},
    {"every with keys", "x if every k, v in {\"a\": \"a\"} { k == v }", "{}", "Boolean(true)"},
    {"unification binds a variable", "x if {\n  y = input.a\n  y == 3\n}", R"({"a":3})", "Boolean(true)"},
    {"unification with the variable on the right", "x := y if input.a = y", R"({"a":3})", "Number(3)"},
    {"unification of two values compares", "x if input.a = 3", R"({"a":3})", "Boolean(true)"},
    {"a comparison's value can be assigned", "x := input.a == 1", R"({"a":2})", "Boolean(false)"},
    {"set union, intersection and difference", "s := {1, 2}\nt := {2, 3}\nx := [(s | t), s & t, s - t]", "{}",
     "Array([{1, 2, 3}, {2}, {1}])"},
    {"some declaration then reference iteration", "x := [i | some i; input.a[i] == \"b\"]",
     R"({"a":["a","b","b"]})", "Array([1, 2])"},
    {"wildcards are independent", "x := count([1 | input.a[_]; input.a[_]])", R"({"a":[1,2,3]})",
     "Number(9)"},
    {"a bound variable is a lookup, not an iteration", "x := [v | i := 1; v := input.a[i]]",
     R"({"a":["a","b"]})", R"(Array(["b"]))"},
    {"multi-line body with semicolons", "x if { input.a == 1; input.b == 2 }", R"({"a":1,"b":2})",
     "Boolean(true)"},
    {"string escapes and raw strings", "x := [\"a\\n\\u00e9\", `c\\d`]", "{}", R"(Array(["a\né", "c\\d"]))"},
    {"object literal with a duplicate key that disagrees", "x := {\"a\": 1, \"a\": input.n}", R"({"n":2})",
     "error: object literal has conflicting values for key \"a\""},
    {"sets index to their members", "s := {\"a\"}\nx := [s[\"a\"], s[\"a\"] == \"a\"]", "{}",
     R"(Array(["a", true]))"},
};
INSTANTIATE_TEST_SUITE_P(Expressions, RegoSemantics, testing::ValuesIn(kExpressions),
                         velkor_test::case_name(&Case::name));

const Case kImports[] = {
    {"rego.v1 and future.keywords",
     "import rego.v1\nimport future.keywords.in\nimport future.keywords\nx if 1 in [1]", "{}",
     "Boolean(true)"},
    {"input alias", "import input.arguments as args\nx := args.n", R"({"arguments":{"n":7}})", "Number(7)"},
    {"input alias by last name", "import input.arguments\nx := arguments.n", R"({"arguments":{"n":7}})",
     "Number(7)"},
    {"a local variable shadows an alias", "import input.arguments\nx := [arguments | arguments := 1]",
     R"({"arguments":{"n":7}})", "Array([1])"},
};
INSTANTIATE_TEST_SUITE_P(Imports, RegoSemantics, testing::ValuesIn(kImports),
                         velkor_test::case_name(&Case::name));

const Case kBuiltins[] = {
    {"count", "x := [count(\"héllo\"), count([1]), count({\"a\": 1, \"b\": 2}), count(set())]", "{}",
     "Array([5, 1, 2, 0])"},
    {"count of a number is an error", "x := count(5)", "{}",
     "error: count: argument 1 must be a string or a collection, got number"},
    {"string tests",
     "x := [startswith(\"abc\", \"ab\"), endswith(\"abc\", \"bc\"), contains(\"abc\", \"d\")]", "{}",
     "Array([true, true, false])"},
    {"a wrong argument kind is an error, not undefined", "x if not startswith(input.n, \"a\")", R"({"n":1})",
     "error: startswith: argument 1 must be a string, got number"},
    {"case mapping", "x := [lower(\"ÀB\"), upper(\"straße\")]", "{}", R"(Array(["àb", "STRAßE"]))"},
    {"trimming",
     "x := [trim_space(\"\\u00a0 a b \\t\"), trim(\"xxaxx\", \"x\"), trim_prefix(\"ab\", \"a\"), "
     "trim_suffix(\"ab\", \"b\")]",
     "{}", R"(Array(["a b", "a", "b", "a"]))"},
    {"split and concat",
     "x := [split(\"a,b,,c\", \",\"), split(\"añ\", \"\"), concat(\"-\", [\"a\", \"b\"])]", "{}",
     R"(Array([["a", "b", "", "c"], ["a", "ñ"], "a-b"]))"},
    {"sprintf",
     "x := sprintf(\"%s=%d %v %.2f %q %x %5s|%-3d|%%\", [\"a\", 7, [1], 3.14159, \"q\", 255, \"r\", 4])",
     "{}", R"(String("a=7 [1] 3.14 \"q\" ff     r|4  |%"))"},
    {"sprintf with a missing argument", "x := sprintf(\"%s %s\", [\"a\"])", "{}",
     R"v(String("a %!s(MISSING)"))v"},
    {"regex.match searches unanchored", "x := [regex.match(\"b+\", \"abbc\"), regex.match(\"^b\", \"abc\")]",
     "{}", "Array([true, false])"},
    {"regex.match with a pattern from the input", "x := regex.match(input.p, \"abc\")", R"({"p":"("})",
     "error: regex.match: invalid regular expression: missing ): ("},
    {"glob.match",
     "x := [glob.match(\"*.com\", [\".\"], \"a.com\"), glob.match(\"*.com\", [\".\"], \"a.b.com\"), "
     "glob.match(\"**.com\", [\".\"], \"a.b.com\"), glob.match(\"f?o\", null, \"fxo\"), "
     "glob.match(\"{a,b}[!c]\", [], \"bd\")]",
     "{}", "Array([true, false, true, true, true])"},
    {"type tests",
     "x := [is_string(\"a\"), is_number(1), is_boolean(false), is_array([]), is_object({}), "
     "is_set(set()), is_null(null), is_string(1)]",
     "{}", "Array([true, true, true, true, true, true, true, false])"},
    {"type_name", "x := [type_name(null), type_name(1.5), type_name({1}), type_name({})]", "{}",
     R"(Array(["null", "number", "set", "object"]))"},
    {"object.get",
     "x := [object.get(input, \"a\", 0), object.get(input, \"z\", 0), object.get(input, [\"b\", \"c\"], 0)]",
     R"({"a":1,"b":{"c":2}})", "Array([1, 0, 2])"},
    {"object.keys", "x := object.keys({\"b\": 1, \"a\": 2})", "{}", R"(Set({"a", "b"}))"},
    {"sum, max, min", "x := [sum([1, 2.5]), max({3, 1}), min([3, 1])]", "{}", "Array([3.5, 3, 1])"},
    {"max of nothing is undefined", "x := max([])", "{}", "undefined"},
    {"to_number", "x := [to_number(\"10\"), to_number(\"-1.5\"), to_number(true), to_number(null)]", "{}",
     "Array([10, -1.5, 1, 0])"},
    {"to_number of a word is an error", "x := to_number(\"ten\")", "{}",
     "error: to_number: invalid number \"ten\""},
    {"substring, indexof, replace",
     "x := [substring(\"héllo\", 1, 3), indexof(\"héllo\", \"l\"), replace(\"aXa\", \"a\", \"b\")]", "{}",
     R"(Array(["éll", 2, "bXb"]))"},
    {"abs and array.concat", "x := [abs(-2), array.concat([1], [2])]", "{}", "Array([2, [1, 2]])"},
};
INSTANTIATE_TEST_SUITE_P(Builtins, RegoSemantics, testing::ValuesIn(kBuiltins),
                         velkor_test::case_name(&Case::name));

}  // namespace
