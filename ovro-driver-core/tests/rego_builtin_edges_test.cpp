// Every built-in at its edges: empty strings, negative and huge numbers, each sprintf verb and flag,
// arguments of the wrong kind, text outside ASCII. Each row holds the language's own answer (sprintf is
// Go's fmt.Sprintf over int, *big.Int, float64 and string arguments; the string functions are Go's
// strings package over scalars) or an error, which refuses the call; never a third answer.

#include <gtest/gtest.h>

#include <string>

#include "case_name.hpp"
#include "rego_test_support.hpp"

namespace {

struct Edge {
  const char* name;
  const char* expression;  // the value of x
  const char* expected;    // Kind(content), "undefined" or "error: …"
};

void PrintTo(const Edge& c, std::ostream* os) {
  *os << c.name;
}

class RegoBuiltinEdge : public testing::TestWithParam<Edge> {};

TEST_P(RegoBuiltinEdge, AnswersTheLanguagesValueOrAnError) {
  const Edge& c = GetParam();
  EXPECT_EQ(rego_test::run({std::string("package t\nx := ") + c.expression}, R"~({"empty":"","p":"("})~"),
            c.expected)
      << c.expression;
}

#define EDGES(Suite, ...)                                                       \
  const Edge k##Suite[] = {__VA_ARGS__};                                        \
  INSTANTIATE_TEST_SUITE_P(Suite, RegoBuiltinEdge, testing::ValuesIn(k##Suite), \
                           velkor_test::case_name(&Edge::name))

EDGES(Indexof,
      Edge{"an empty search is an error", R"~(indexof("abc", ""))~",
           "error: indexof: empty search character"},
      Edge{"an empty search in an empty string is an error", R"~(indexof(input.empty, input.empty))~",
           "error: indexof: empty search character"},
      Edge{"nothing found in an empty string", R"~(indexof("", "a"))~", "Number(-1)"},
      Edge{"the first of several", R"~(indexof("abcabc", "c"))~", "Number(2)"},
      Edge{"counts scalars, not bytes", R"~(indexof("ñandú", "dú"))~", "Number(3)"},
      Edge{"a longer search", R"~(indexof("abc", "abcd"))~", "Number(-1)"},
      Edge{"a number is an error", R"~(indexof(1, "a"))~",
           "error: indexof: argument 1 must be a string, got number"});

EDGES(Replace,
      Edge{"an empty pattern inserts at every boundary", R"~(replace("abc", "", "-"))~",
           R"~(String("-a-b-c-"))~"},
      Edge{"an empty pattern in an empty string", R"~(replace("", "", "-"))~", R"~(String("-"))~"},
      Edge{"an empty pattern between scalars", R"~(replace("ñb", "", "|"))~", R"~(String("|ñ|b|"))~"},
      Edge{"matches do not overlap", R"~(replace("aaa", "aa", "b"))~", R"~(String("ba"))~"},
      Edge{"an empty replacement removes", R"~(replace("abc", "b", ""))~", R"~(String("ac"))~"},
      Edge{"a number is an error", R"~(replace("a", 1, "b"))~",
           "error: replace: argument 2 must be a string, got number"});

EDGES(CaseMapping, Edge{"sharp s has no simple upper case", R"~(upper("straße"))~", R"~(String("STRAßE"))~"},
      Edge{"dotted capital I lowers to i", R"~(lower("İ"))~", R"~(String("i"))~"},
      Edge{"a final sigma lowers as any sigma", R"~(lower("ΟΔΟΣ"))~", R"~(String("οδοσ"))~"},
      Edge{"a ligature has no simple upper case", R"~(upper("ﬁ"))~", R"~(String("ﬁ"))~"},
      Edge{"a title-case digraph", R"~([upper("ǅ"), lower("ǅ")])~", R"~(Array(["Ǆ", "ǆ"]))~"},
      Edge{"the Kelvin sign lowers to k", R"~(lower("K"))~", R"~(String("k"))~"},
      Edge{"long s uppers to S", R"~(upper("ſ"))~", R"~(String("S"))~"},
      Edge{"empty", R"~([upper(""), lower("")])~", R"~(Array(["", ""]))~"},
      Edge{"a number is an error", "upper(1)", "error: upper: argument 1 must be a string, got number"});

EDGES(SprintfIntegers, Edge{"d", R"~(sprintf("%d|%d", [0, -5]))~", R"~(String("0|-5"))~"},
      Edge{"zero fill after the sign", R"~(sprintf("%05d|%08d", [-5, 42]))~",
           R"~(String("-0005|00000042"))~"},
      Edge{"plus and space", R"~(sprintf("%+d|% d|%+d|% d", [5, 5, -5, -5]))~", R"~(String("+5| 5|-5|-5"))~"},
      Edge{"precision is a least number of digits", R"~(sprintf("%.3d|%8.3d|%.3d", [7, -7, 12345]))~",
           R"~(String("007|    -007|12345"))~"},
      Edge{"zero precision of zero prints nothing", R"~(sprintf("[%.0d][%3.0d]", [0, 0]))~",
           R"~(String("[][   ]"))~"},
      Edge{"precision wins over the zero flag", R"~(sprintf("%06.3d", [7]))~", R"~(String("   007"))~"},
      Edge{"left justified ignores the zero flag", R"~(sprintf("%-05d|%0-5d|", [3, 3]))~",
           R"~(String("3    |3    |"))~"},
      Edge{"hexadecimal", R"~(sprintf("%x %X %x %#x %#X", [255, 255, -255, 255, 255]))~",
           R"~(String("ff FF -ff 0xff 0XFF"))~"},
      Edge{"hexadecimal prefix after zero fill", R"~(sprintf("%#08x", [255]))~", R"~(String("0x000000ff"))~"},
      Edge{"octal", R"~(sprintf("%o %#o %O %#o", [8, 8, 8, 0]))~", R"~(String("10 010 0o10 0"))~"},
      Edge{"binary", R"~(sprintf("%b %#b %b", [5, 5, -5]))~", R"~(String("101 0b101 -101"))~"},
      Edge{"character", R"~(sprintf("%c%c|%3c|", [65, 128512, 241]))~", R"~(String("A😀|  ñ|"))~"},
      Edge{"character out of range", R"~(sprintf("%c%c%c", [-1, 55296, 1114112]))~", R"~(String("���"))~"},
      Edge{"quoted character", R"~(sprintf("%q %q %+q %q", [65, 39, 233, 10]))~",
           R"~(String("'A' '\\'' '\\u00e9' '\\n'"))~"},
      Edge{"code point", R"~(sprintf("%U %#U %.6U %U", [65, 233, 65, -1]))~",
           R"~(String("U+0041 U+00E9 'é' U+000041 U+FFFFFFFFFFFFFFFF"))~"},
      Edge{"v of an int takes no plus", R"~(sprintf("%v|%+v|%#v|%5v", [3, 3, 3, 3]))~",
           R"~(String("3|3|3|    3"))~"},
      Edge{"the largest and smallest ints",
           R"~(sprintf("%d %x", [-9223372036854775808, 9223372036854775807]))~",
           R"~(String("-9223372036854775808 7fffffffffffffff"))~"},
      Edge{"precision above 64 is kept", R"~(count(sprintf("%.70d", [1])))~", "Number(70)"},
      Edge{"a float verb of an int is a bad verb", R"~(sprintf("%f|%.2e|%g", [1, 2, 3]))~",
           R"~(String("%!f(int=1)|%!e(int=02)|%!g(int=3)"))~"},
      Edge{"s of an int is a bad verb", R"~(sprintf("%s|%t|%5s", [1, 2, 3]))~",
           R"~(String("%!s(int=1)|%!t(int=2)|%!s(int=    3)"))~"},
      Edge{"type", R"~(sprintf("%T %T %T %T", [1, 18446744073709551616, 1.5, "a"]))~",
           R"~(String("int *big.Int float64 string"))~"});

EDGES(
    SprintfBigIntegers,
    Edge{
        "d and s",
        R"~(sprintf("%d %s %v %+d", [18446744073709551616, -18446744073709551616, 18446744073709551616, 18446744073709551616]))~",
        R"~(String("18446744073709551616 -18446744073709551616 18446744073709551616 +18446744073709551616"))~"},
    Edge{
        "bases",
        R"~(sprintf("%#x %X %o %O %b", [18446744073709551616, 18446744073709551615, 18446744073709551616, 18446744073709551616, 36893488147419103232]))~",
        R"~(String("0x10000000000000000 FFFFFFFFFFFFFFFF 2000000000000000000000 0o2000000000000000000000 100000000000000000000000000000000000000000000000000000000000000000"))~"},
    Edge{
        "width and zero fill",
        R"~(sprintf("%25d|%025d|%-22d|", [-18446744073709551616, -18446744073709551616, 18446744073709551616]))~",
        R"~(String("    -18446744073709551616|-000018446744073709551616|18446744073709551616  |"))~"},
    Edge{
        "bad verbs name big.Int",
        R"~(sprintf("%c %e %q", [18446744073709551616, 18446744073709551616, 18446744073709551616]))~",
        R"~(String("%!c(big.Int=18446744073709551616) %!e(big.Int=18446744073709551616) %!q(big.Int=18446744073709551616)"))~"});

EDGES(SprintfFloats,
      Edge{"v is the shortest g", R"~(sprintf("%v %v %v %v", [1.5, 1234567.5, 0.00001, 100000.5]))~",
           R"~(String("1.5 1.2345675e+06 1e-05 100000.5"))~"},
      Edge{"e f g", R"~(sprintf("%e %E %f %F %g %G", [1.5, 1.5, 1.5, 1.5, 0.000001234, 1e-7]))~",
           R"~(String("1.500000e+00 1.500000E+00 1.500000 1.500000 1.234e-06 1E-07"))~"},
      Edge{"precision rounds half to even",
           R"~(sprintf("%.2f %.1f %.0f %.3g", [3.14159, 2.25, 2.5, 2.0005]))~",
           R"~(String("3.14 2.2 2 2"))~"},
      Edge{"zero fill after the sign",
           R"~(sprintf("%08.3f|%+08.2f|% 08.2f|%-8.2f|", [-3.14159, 2.5, 2.5, 2.5]))~",
           R"~(String("-003.142|+0002.50| 0002.50|2.50    |"))~"},
      Edge{"sharp keeps the point and zeros", R"~(sprintf("%#g %#.0f %#.3g", [1.5, 2.5, 1.5]))~",
           R"~(String("1.50000 2. 1.50"))~"},
      Edge{"binary exponent", R"~(sprintf("%b", [1.5]))~", R"~(String("6755399441055744p-52"))~"},
      Edge{"hexadecimal float", R"~(sprintf("%x %X", [1.5, -0.75]))~", R"~(String("0x1.8p+00 -0X1.8P-01"))~"},
      Edge{"precision above 64 is kept", R"~(sprintf("%.70f", [0.1]))~",
           R"~(String("0.1000000000000000055511151231257827021181583404541015625000000000000000"))~"},
      Edge{"an int verb of a float is a bad verb", R"~(sprintf("%d|%x|%c", [1.5, "a", 2.5]))~",
           R"~(String("%!d(float64=1.5)|61|%!c(float64=2.5)"))~"},
      Edge{"v of an integral float below a million", R"~(sprintf("%v|%05v", [3.0, -3.0]))~",
           R"~(String("3|-0003"))~"},
      Edge{"d of a number written as a real", R"~(sprintf("%d", [3.0]))~", "String(\"%!d(float64=3)\")"},
      Edge{"v of a real past a million", R"~(sprintf("%v", [2000000.0]))~", "String(\"2e+06\")"},
      Edge{"x with a precision is refused", R"~(sprintf("%.2x", [1.5]))~",
           "error: sprintf: %x and %X of a float with a precision are refused"});

EDGES(SprintfText,
      Edge{"s truncates to the precision in scalars", R"~(sprintf("%.2s|%.0s|%.9s", ["ñandú", "a", "ab"]))~",
           R"~(String("ña||ab"))~"},
      Edge{"width counts scalars", R"~(sprintf("%5s|%-4s|%2s", ["ñ", "ab", "abc"]))~",
           R"~(String("    ñ|ab  |abc"))~"},
      Edge{"hex of bytes", R"~(sprintf("%x|% x|%# x|%#x|%.1x|%X", ["hi", "hi", "hi", "hi", "hi", "ñ"]))~",
           R"~(String("6869|68 69|0x68 0x69|0x6869|68|C3B1"))~"},
      Edge{"hex of empty text pads", R"~(sprintf("[%4x]", [""]))~", R"~(String("[    ]"))~"},
      Edge{"quoted", R"~(sprintf("%q|%+q|%#q|%#q", ["é\n\"", "é", "a", "a`b"]))~",
           R"~(String("\"é\\n\\\"\"|\"\\u00e9\"|`a`|\"a`b\""))~"},
      Edge{"quoted escapes what does not print", R"~(sprintf("%q", ["\u0001\u00a0\u200b\ud83d\ude00"]))~",
           R"~(String("\"\\x01\\u00a0\\u200b😀\""))~"},
      Edge{"v with sharp quotes", R"~(sprintf("%#v", ["a"]))~", R"~(String("\"a\""))~"},
      Edge{"an int verb of text is a bad verb", R"~(sprintf("%d|%.1d", ["ab", "ab"]))~",
           R"~(String("%!d(string=ab)|%!d(string=a)"))~"},
      Edge{"zero padding of text is refused", R"~(sprintf("%05s", ["a"]))~",
           "error: sprintf: the 0 flag with text is refused: zero padding of text has no single meaning"});

EDGES(SprintfOtherValues,
      Edge{"values are their policy text",
           R"~(sprintf("%v|%v|%v|%v|%v", [true, null, {"a": [1]}, {1, 2}, set()]))~",
           R"~(String("true|null|{\"a\": [1]}|{1, 2}|set()"))~"},
      Edge{"a boolean is text to t", R"~(sprintf("%t", [true]))~", R"~(String("%!t(string=true)"))~"},
      Edge{"q of an array quotes its text", R"~(sprintf("%q", [["a"]]))~", R"~(String("\"[\\\"a\\\"]\""))~"});

EDGES(SprintfArguments,
      Edge{"a missing argument", R"~(sprintf("%d %d", [1]))~", R"~(String("1 %!d(MISSING)"))~"},
      Edge{"extra arguments", R"~(sprintf("%d", [1, "a", 1.5]))~",
           R"~(String("1%!(EXTRA string=a, float64=1.5)"))~"},
      Edge{"no verb", R"~(sprintf("a%", []))~", R"~(String("a%!(NOVERB)"))~"},
      Edge{"percent takes no argument", R"~(sprintf("%5%|%d", [1]))~", R"~(String("%|1"))~"},
      Edge{"an unknown verb", R"~(sprintf("%z|%é", [1, 2]))~", R"~(String("%!z(int=1)|%!é(int=2)"))~"},
      Edge{"a point without a verb", R"~(sprintf("%.", [1]))~", R"~(String("%!.(int=1)"))~"},
      Edge{"argument indexes are refused", R"~(sprintf("%[1]d", [1]))~",
           "error: sprintf: argument indexes and * widths are refused"},
      Edge{"star widths are refused", R"~(sprintf("%*d", [3, 1]))~",
           "error: sprintf: argument indexes and * widths are refused"},
      Edge{"p is refused", R"~(sprintf("%p", [1]))~", "error: sprintf: %p is refused"},
      Edge{"a width past the bound is refused", R"~(sprintf("%2000000d", [1]))~",
           "error: sprintf: a width or precision past 1048576 is refused"},
      Edge{"a width past fmt's own limit ends the format", R"~(sprintf("%999999999d", [1]))~",
           R"~(String("%!(NOVERB)%!(EXTRA int=1)"))~"},
      Edge{"a result past the bound is an error", R"~(sprintf("%1000000d%1000000d", [1, 2]))~",
           "error: sprintf: the result is longer than 1048576 bytes"},
      Edge{"a set of arguments is an error", R"~(sprintf("%d", {1}))~",
           "error: sprintf: argument 2 must be an array, got set"},
      Edge{"a format that is no string", R"~(sprintf(1, []))~",
           "error: sprintf: argument 1 must be a string, got number"});

EDGES(StringTests,
      Edge{"an empty needle is in every string",
           R"~([contains("abc", ""), contains("", ""), startswith("", ""), endswith("abc", "")])~",
           "Array([true, true, true, true])"},
      Edge{"a longer prefix", R"~([startswith("a", "ab"), endswith("b", "ab")])~", "Array([false, false])"},
      Edge{"non-ASCII", R"~([contains("ñandú", "dú"), startswith("ñ", "\u00f1")])~", "Array([true, true])"},
      Edge{"an array is an error", R"~(startswith(["a"], "a"))~",
           "error: startswith: argument 1 must be a string, got array"},
      Edge{"a number needle is an error", R"~(contains("a", 1))~",
           "error: contains: argument 2 must be a string, got number"});

EDGES(Count, Edge{"scalars of a string", R"~([count(""), count("ñß🎉")])~", "Array([0, 3])"},
      Edge{"collections", R"~([count([]), count({}), count(set()), count({"a": 1})])~",
           "Array([0, 0, 0, 1])"},
      Edge{"null is an error", "count(null)",
           "error: count: argument 1 must be a string or a collection, got null"},
      Edge{"a boolean is an error", "count(true)",
           "error: count: argument 1 must be a string or a collection, got boolean"});

EDGES(SplitAndConcat,
      Edge{"an empty string splits into one empty string", R"~(split("", ","))~", R"~(Array([""]))~"},
      Edge{"an empty string and delimiter split into nothing", R"~(split("", ""))~", "Array([])"},
      Edge{"an empty delimiter splits scalars", R"~(split("añ", ""))~", R"~(Array(["a", "ñ"]))~"},
      Edge{"a trailing delimiter", R"~(split("a,b,", ","))~", R"~(Array(["a", "b", ""]))~"},
      Edge{"the whole string as delimiter", R"~(split("abc", "abc"))~", R"~(Array(["", ""]))~"},
      Edge{"split of a number is an error", R"~(split(1, ","))~",
           "error: split: argument 1 must be a string, got number"},
      Edge{"concat of nothing", R"~(concat(",", []))~", R"~(String(""))~"},
      Edge{"concat of a set in order", R"~(concat("-", {"b", "a"}))~", R"~(String("a-b"))~"},
      Edge{"concat of a number member is an error", R"~(concat(",", ["a", 1]))~",
           "error: concat: argument 2 must hold strings only"},
      Edge{"concat of a string is an error", R"~(concat(",", "ab"))~",
           "error: concat: argument 2 must be an array or a set, got string"});

EDGES(
    Trimming,
    Edge{"trim cuts scalars of the set", R"~([trim("  a  ", " "), trim("ñañ", "ñ"), trim("xyx", "xy")])~",
         R"~(Array(["a", "a", ""]))~"},
    Edge{"trim with an empty set", R"~(trim("abc", ""))~", R"~(String("abc"))~"},
    Edge{"trim_space takes Unicode spaces", R"~(trim_space("\u2003\u00a0a\t\u3000"))~", R"~(String("a"))~"},
    Edge{"trim_space keeps a zero-width space", R"~(count(trim_space("\u200ba")))~", "Number(2)"},
    Edge{
        "prefix and suffix",
        R"~([trim_prefix("abc", ""), trim_prefix("abc", "abc"), trim_suffix("abc", "c"), trim_suffix("abc", "abcd")])~",
        R"~(Array(["abc", "", "ab", "abc"]))~"},
    Edge{"trim of a number is an error", R"~(trim_prefix(1, "a"))~",
         "error: trim_prefix: argument 1 must be a string, got number"});

EDGES(Substring, Edge{"in the middle", R"~(substring("abc", 1, 1))~", R"~(String("b"))~"},
      Edge{"an offset past the end", R"~(substring("abc", 5, 1))~", R"~(String(""))~"},
      Edge{"a negative length takes the rest", R"~(substring("abc", 1, -1))~", R"~(String("bc"))~"},
      Edge{"a length past the end", R"~(substring("abc", 0, 100))~", R"~(String("abc"))~"},
      Edge{"counts scalars", R"~(substring("ñandú", 1, 3))~", R"~(String("and"))~"},
      Edge{"a negative offset is an error", R"~(substring("abc", -1, 1))~",
           "error: substring: negative offset"},
      Edge{"a fractional offset is an error", R"~(substring("abc", 1.5, 1))~",
           "error: substring: argument 2 must be an integer"},
      Edge{"an offset past 64 bits is an error", R"~(substring("abc", 18446744073709551616, 1))~",
           "error: substring: argument 2 must be an integer"});

EDGES(
    Numbers,
    Edge{"abs", R"~([abs(-5), abs(-1.5), abs(0), abs(-9223372036854775808)])~",
         "Array([5, 1.5, 0, 9223372036854775808])"},
    Edge{"abs of a string is an error", R"~(abs("1"))~",
         "error: abs: argument 1 must be a number, got string"},
    Edge{"sum", R"~([sum([]), sum({1, 2}), sum([1.5, 1])])~", "Array([0, 3, 2.5])"},
    Edge{"sum of a string member is an error", R"~(sum(["a"]))~",
         "error: sum: argument 1 must hold numbers only"},
    Edge{"max and min across kinds", R"~([max([1, "a"]), min({3, 1}), max([[1], [0, 5]])])~",
         R"~(Array(["a", 1, [1]]))~"},
    Edge{"max of nothing is undefined", "max([])", "undefined"},
    Edge{"min of a string is an error", R"~(min("ab"))~",
         "error: min: argument 1 must be an array or a set, got string"},
    Edge{"to_number",
         R"~([to_number("-1.5"), to_number(true), to_number(null), to_number("1e3") == 1000, to_number(7)])~",
         "Array([-1.5, 1, 0, true, 7])"},
    Edge{"to_number of an empty string is an error", R"~(to_number(""))~",
         R"~(error: to_number: invalid number "")~"},
    Edge{"to_number with a space is an error", R"~(to_number(" 1"))~",
         R"~(error: to_number: invalid number " 1")~"},
    Edge{"to_number of an array is an error", "to_number([])",
         "error: to_number: argument 1 must be a null, boolean, number or string, "
         "got array"});

EDGES(
    Collections,
    Edge{"array.concat", R"~([array.concat([], []), array.concat([1], [[2]])])~", "Array([[], [1, [2]]])"},
    Edge{"array.concat of a set is an error", R"~(array.concat({1}, [2]))~",
         "error: array.concat: arguments must be arrays"},
    Edge{
        "object.get by a path",
        R"~([object.get({"a": {"b": 1}}, ["a", "b"], 0), object.get({"a": [5]}, ["a", 0], 0), object.get({"a": 1}, "b", "d")])~",
        R"~(Array([1, 5, "d"]))~"},
    Edge{"object.get of an array is an error", "object.get([1], 0, 0)",
         "error: object.get: argument 1 must be an object, got array"},
    Edge{"object.keys", R"~(object.keys({"b": 1, "a": 2}))~", R"~(Set({"a", "b"}))~"},
    Edge{"object.keys of an array is an error", "object.keys([1])",
         "error: object.keys: argument 1 must be an object, got array"});

EDGES(
    Types,
    Edge{
        "kind tests",
        R"~([is_string(1), is_number(1.5), is_set(set()), is_object({}), is_array({1}), is_boolean(false), is_null(null)])~",
        "Array([false, true, true, true, false, true, true])"},
    Edge{
        "type names",
        R"~([type_name(set()), type_name(null), type_name(1.5), type_name({}), type_name([]), type_name(""), type_name(true)])~",
        R"~(Array(["set", "null", "number", "object", "array", "string", "boolean"]))~"});

EDGES(Patterns,
      Edge{"regex.match searches",
           R"~([regex.match("", "abc"), regex.match("^$", ""), regex.match("b+", "abbc")])~",
           "Array([true, true, true])"},
      Edge{"\\d is ASCII", R"~(regex.match("^\\d$", "٣"))~", "Boolean(false)"},
      Edge{"an invalid pattern from the input is an error", R"~(regex.match(input.p, "a"))~",
           "error: regex.match: invalid regular expression: missing ): ("},
      Edge{"glob delimiters default to the point",
           R"~([glob.match("*", [], "a.b"), glob.match("*", null, "a.b")])~", "Array([false, true])"},
      Edge{"glob super-asterisk crosses delimiters",
           R"~([glob.match("**", ["/"], "a/b"), glob.match("a?c", ["/"], "a/c")])~", "Array([true, false])"},
      Edge{"glob classes and alternatives",
           R"~([glob.match("[!a]b", [], "bb"), glob.match("{x,y}z", [], "yz")])~", "Array([true, true])"});

}  // namespace
