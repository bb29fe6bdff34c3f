#include "support/json.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "case_name.hpp"
#include "log_capture.hpp"
#include "support/json_document.hpp"
#include "support/json_exact.hpp"

namespace {

using support::json::DuplicateKeys;
using support::json::parse;
using support::json::ParseOptions;
using support::json::Value;
using support::json::write_compact;

std::string nested(std::size_t depth, std::string_view open, std::string_view close) {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i)
    s += open;
  for (std::size_t i = 0; i < depth; ++i)
    s += close;
  return s;
}

struct ParseCase {
  std::string name;
  std::string text;
  ParseOptions options;
  // Accepted: the value written compactly. Refused: a piece of the message and the offset.
  bool accepted;
  std::string expected;
  std::size_t offset = 0;
};

ParseOptions with(DuplicateKeys d, std::optional<DuplicateKeys> nested = std::nullopt,
                  std::size_t depth = 128) {
  ParseOptions o;
  o.duplicates = d;
  o.nested_duplicates = nested;
  o.max_depth = depth;
  return o;
}

std::vector<ParseCase> parse_cases() {
  const auto refuse = DuplicateKeys::refuse;
  const auto last = DuplicateKeys::last_wins;
  const auto first = DuplicateKeys::first_wins;
  return {
      {"duplicate_refused", R"({"a":1,"a":2})", with(refuse), false, "duplicate key \"a\"", 9},
      {"duplicate_last_wins", R"({"a":1,"a":2})", with(last), true, R"({"a":2})"},
      {"duplicate_first_wins", R"({"a":1,"a":2})", with(first), true, R"({"a":1})"},
      {"first_wins_skips_whole_container", R"({"a":1,"a":{"b":[1,{"a":2}],"c":{}},"d":[3]})", with(first),
       true, R"({"a":1,"d":[3]})"},
      {"last_wins_replaces_container", R"({"a":{"x":1},"a":[2]})", with(last), true, R"({"a":[2]})"},
      {"duplicate_refused_when_nested", R"({"r":[{"x":1,"x":2}]})", with(refuse), false,
       "duplicate key \"x\"", 15},
      {"nested_policy_keeps_last_inside", R"({"ok":true,"result":{"x":1,"x":2}})", with(refuse, last), true,
       R"({"ok":true,"result":{"x":2}})"},
      {"nested_policy_still_refuses_top", R"({"ok":true,"result":{},"ok":false})", with(refuse, last), false,
       "duplicate key \"ok\"", 26},
      {"keys_differing_in_bytes_are_distinct", R"({"a":1,"a ":2,"A":3})", with(refuse), true,
       R"({"A":3,"a":1,"a ":2})"},
      {"depth_128_arrays", nested(128, "[", "]"), {}, true, nested(128, "[", "]")},
      {"depth_129_arrays", nested(129, "[", "]"), {}, false, "nesting deeper than 128", 128},
      {"depth_128_mixed", nested(64, "{\"k\":[", "]}"), {}, true, nested(64, "{\"k\":[", "]}")},
      {"depth_129_objects",
       "[" + nested(64, "{\"k\":[", "]}") + "]",
       {},
       false,
       "nesting deeper than 128",
       384},
      {"depth_limit_option", "[[[]]]", with(refuse, std::nullopt, 2), false, "nesting deeper than 2", 2},
      {"depth_limit_counts_skipped_values", R"({"a":1,"a":[[[]]]})", with(first, std::nullopt, 3), false,
       "nesting deeper than 3", 13},
      {"scalar_root_at_depth_zero", "7", with(refuse, std::nullopt, 0), true, "7"},
      {"byte_order_mark", "\xEF\xBB\xBF{}", {}, false, "byte-order mark", 0},
      {"trailing_word", "{} x", {}, false, "trailing characters", 3},
      {"trailing_second_value", "[1] [2]", {}, false, "trailing characters", 4},
      {"trailing_after_number", "12x", {}, false, "trailing characters", 2},
      {"trailing_sign_after_number", "1-", {}, false, "trailing characters", 1},
      {"trailing_after_number_at_end", "1.5e3]", {}, false, "trailing characters", 5},
      {"trailing_after_number_and_space", "12 \t3", {}, false, "trailing characters", 4},
      {"trailing_nul", std::string("{}\0", 3), {}, false, "trailing characters", 2},
      {"text_after_nul", std::string("{} \0x", 5), {}, false, "trailing characters", 3},
      {"nul_as_value", std::string("\0", 1), {}, false, "unexpected end of input", 0},
      {"surrounding_white_space", " \t\r\n{\"ok\":true}\r\n \t", {}, true, R"({"ok":true})"},
      {"form_feed_is_not_white_space", "{}\f", {}, false, "trailing characters", 2},
      {"empty_text", "", {}, false, "unexpected end of input", 0},
      {"only_white_space", " \r\n", {}, false, "unexpected end of input", 3},
      {"unterminated_array", "[1,", {}, false, "unexpected end of input", 3},
      {"comments_refused", "[1/*x*/]", {}, false, "invalid literal", 2},
      {"invalid_utf8_byte", "[\"a\xFF\"]", {}, false, "ill-formed UTF-8", 3},
      {"overlong_utf8", "\"\xC0\xAF\"", {}, false, "ill-formed UTF-8", 1},
      {"utf8_surrogate", "\"\xED\xA0\x80\"", {}, false, "ill-formed UTF-8", 2},
      {"truncated_utf8", "\"\xE2\x82\"", {}, false, "ill-formed UTF-8", 3},
      {"lone_surrogate_escape", R"(["\ud800"])", {}, false, "surrogate", 8},
      {"raw_control_character", "\"a\tb\"", {}, false, "control character", 2},
      {"valid_utf8_and_escapes",
       "\"\xC3\xA9\\u20ac\\ud83d\\ude00\"",
       {},
       true,
       "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      {"number_overflowing_double", "[1e400]", {}, false, "number overflow", 5},
      {"negative_number_overflowing_double", "[-0.1e310]", {}, false, "number overflow", 8},
      {"numbers_below_the_smallest_double_are_zero",
       "[1e-400,-0.001e-330,5e-324]",
       {},
       true,
       "[0.0,-0.0,5e-324]"},
      {"partial_byte_order_mark", "\xEF\xBB{}", {}, false, "invalid BOM", 2},
      {"escape_at_end", "\"\\", {}, false, "forbidden character after backslash", 2},
      {"short_unicode_escape", "[\"\\u12\"]", {}, false, "4 hex digits", 6},
      {"high_surrogate_then_other_escape", R"(["\ud800\n"])", {}, false, "surrogate", 9},
      {"high_surrogate_then_high", R"(["\ud800\ud800"])", {}, false, "surrogate", 13},
      {"lone_low_surrogate", R"(["\udc00"])", {}, false, "must follow", 7},
      {"four_byte_utf8_above_range", "\"\xF4\x90\x80\x80\"", {}, false, "ill-formed UTF-8", 2},
      {"literal_cut_short", "[tru]", {}, false, "invalid literal", 4},
      {"minus_without_digit", "[-x]", {}, false, "expected digit after '-'", 2},
      {"exponent_without_digit", "[1e]", {}, false, "after exponent", 3},
      {"missing_member_separator", R"({"a" 1})", {}, false, "expected ':'", 5},
      {"unexpected_token_in_array", "[1 true]", {}, false, "unexpected true literal; expected ']'", 6},
      {"number_key", "{1:2}", {}, false, "unexpected number literal; expected string literal", 1},
  };
}

void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << c.name;
}

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, AcceptsOrRefusesAsTheOptionsSay) {
  const ParseCase& c = GetParam();
  auto result = parse(c.text, c.options);
  if (c.accepted) {
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(write_compact(*result), c.expected);
  } else {
    ASSERT_FALSE(result.has_value()) << write_compact(*result);
    EXPECT_NE(result.error().message.find(c.expected), std::string::npos) << result.error().message;
    EXPECT_EQ(result.error().offset, c.offset) << result.error().message;
    EXPECT_NE(result.error().message.find("at byte " + std::to_string(c.offset)), std::string::npos)
        << result.error().message;
  }
}

INSTANTIATE_TEST_SUITE_P(Json, ParseTable, ::testing::ValuesIn(parse_cases()),
                         velkor_test::case_name(&ParseCase::name));

// The reader's own message, kept word for word: callers show it and tests elsewhere match pieces of it.
TEST(JsonParse, FaultMessagesSayWhatWasRead) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"[1/*x*/]",
       "syntax error while parsing array - invalid literal; last read: '1/'; expected ']' at byte 2"},
      {"{\"a\":\"b\x01\"}",
       "syntax error while parsing value - invalid string: control character U+0001 (SOH) must be escaped to "
       "\\u0001; last read: '\"b<U+0001>' at byte 7"},
      {"{\"a\":1,}",
       "syntax error while parsing object key - unexpected '}'; expected string literal at byte 7"},
      {"[1,",
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at byte "
       "3"},
      {"{\"a\":1]", "syntax error while parsing object - unexpected ']'; expected '}' at byte 6"},
      {"[\"\t\"]",
       "syntax error while parsing value - invalid string: control character U+0009 (HT) must be escaped to "
       "\\u0009 or \\t; last read: '\"<U+0009>' at byte 2"},
      {"[1e400]", "number overflow parsing '1e400' at byte 5"},
  };
  for (const auto& c : cases) {
    auto result = parse(c.text);
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(result.error().message, c.message);
  }
}

// Strings are read in runs of plain bytes; whatever ends a run is found at every distance from the start.
TEST(JsonParse, StringRunsEndWhereverTheStopFalls) {
  struct Stop {
    std::string written;  // after the run
    bool accepted;
    std::string value_tail;   // accepted: what follows the run in the value
    std::size_t fault_after;  // refused: the fault's offset past the run
  };
  const Stop stops[] = {
      {"\"", true, "", 0},
      {"\\n\"", true, "\n", 0},
      {"\\u00e9\"", true, "\xC3\xA9", 0},
      {"\xC3\xA9z\"", true, "\xC3\xA9z", 0},
      {"\xF0\x9F\x98\x80\"", true, "\xF0\x9F\x98\x80", 0},
      {"\x7F\"", true, "\x7F", 0},
      {"\x1F\"", false, "", 0},
      {"\xC3(\"", false, "", 1},
      {"\x80\"", false, "", 0},
      {"", false, "", 0},
  };
  for (std::size_t length = 0; length < 40; ++length) {
    const std::string run(length, 'a');
    for (const auto& stop : stops) {
      SCOPED_TRACE(std::to_string(length) + " " + stop.written);
      const std::string text = "\"" + run + stop.written;
      auto result = parse(text);
      if (stop.accepted) {
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ(result->get<std::string>(), run + stop.value_tail);
      } else {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().offset, 1 + length + stop.fault_after) << result.error().message;
      }
    }
  }
}

enum class Kind { unsigned_int, signed_int, floating };

struct NumberCase {
  const char* text;
  Kind kind;
  double as_double;
};

TEST(JsonParse, KeepsEachNumberInItsOwnKind) {
  const NumberCase cases[] = {
      {"18446744073709551615", Kind::unsigned_int, 0},
      {"-9223372036854775808", Kind::signed_int, 0},
      {"0", Kind::unsigned_int, 0},
      {"-1", Kind::signed_int, 0},
      {"1.0", Kind::floating, 1.0},
      {"2e3", Kind::floating, 2000.0},
      {"-0.0", Kind::floating, -0.0},
      {"18446744073709551616", Kind::floating, 18446744073709551616.0},
      {"-9223372036854775809", Kind::floating, -9223372036854775809.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse(c.text);
    ASSERT_TRUE(v.has_value());
    switch (c.kind) {
      case Kind::unsigned_int:
        ASSERT_TRUE(v->is_number_unsigned());
        EXPECT_EQ(std::to_string(v->get<std::uint64_t>()), c.text);
        break;
      case Kind::signed_int:
        ASSERT_TRUE(v->is_number_integer() && !v->is_number_unsigned());
        EXPECT_EQ(std::to_string(v->get<std::int64_t>()), c.text);
        break;
      case Kind::floating:
        ASSERT_TRUE(v->is_number_float());
        EXPECT_EQ(std::bit_cast<std::uint64_t>(v->get<double>()), std::bit_cast<std::uint64_t>(c.as_double));
        break;
    }
  }
}

TEST(JsonParse, BigIntegersStayExactThroughTheWriter) {
  for (const char* text : {"[18446744073709551615,-9223372036854775808,9007199254740993]"}) {
    auto v = parse(text);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(write_compact(*v), text);
  }
}

TEST(JsonParse, ExactIntegersKeepTheirValuePast64Bits) {
  struct Case {
    const char* text;
    const char* written;  // the compact form
  };
  const Case cases[] = {
      {"18446744073709551616", "18446744073709551616"},
      {"-9223372036854775809", "-9223372036854775809"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"[1e2,18446744073709551615,-9223372036854775808,18446744073709551617]",
       "[100.0,18446744073709551615,-9223372036854775808,18446744073709551617]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = support::json::parse_exact(c.text);
    ASSERT_TRUE(v.has_value()) << v.error().message;
    EXPECT_EQ(write_compact(*v), c.written);
    auto again = support::json::parse_exact(write_compact(*v));
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(support::json::typed_equal(*again, *v));
  }
  // Past any double, an integer still reads exactly; a real that large still overflows.
  const std::string huge(400, '9');
  auto wide = support::json::parse_exact(huge);
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(support::json::wide_integer_text(*wide), huge);
  EXPECT_FALSE(support::json::parse_exact(huge + ".0").has_value());
  EXPECT_FALSE(parse(huge).has_value());
}

// A real too small for a double is refused by the exact reading, as one too large is; zeros written
// any way, and the smallest numbers a double still holds, read as before.
TEST(JsonParse, TheExactReadingRefusesARealTooSmallForADouble) {
  struct Case {
    const char* text;
    const char* refused;  // the exact reading's message, or null when it reads
  };
  const Case cases[] = {
      {"1e-400", "number underflow parsing '1e-400' at byte 5"},
      {"-1e-400", "number underflow parsing '-1e-400' at byte 6"},
      {"[0.5, 0.0000000001e-330]", "number underflow parsing '0.0000000001e-330' at byte 22"},
      {R"({"n":2e-324})", "number underflow parsing '2e-324' at byte 10"},
      {"2.5e-324", nullptr},
      {"5e-324", nullptr},
      {"4.9406564584124654e-324", nullptr},
      {"0e-400", nullptr},
      {"-0.000e99999", nullptr},
      {"0.0", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto plain = parse(c.text);
    ASSERT_TRUE(plain.has_value()) << "the plain reading takes every one";
    const auto exact = support::json::parse_exact(c.text);
    if (c.refused == nullptr) {
      ASSERT_TRUE(exact.has_value()) << exact.error().message;
      EXPECT_TRUE(support::json::typed_equal(*exact, *plain));
    } else {
      ASSERT_FALSE(exact.has_value());
      EXPECT_EQ(exact.error().message, c.refused);
    }
  }
}

TEST(JsonParse, ExactIntegersCompareByValueAndNeverEqualAFloat) {
  auto read = [](const char* text) { return *support::json::parse_exact(text); };
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"18446744073709551616", "18446744073709551616", true},
      {"18446744073709551616", "18446744073709551617", false},
      {"18446744073709551616", "18446744073709551616.0", false},
      {"18446744073709551616", "1.8446744073709552e19", false},
      {"-18446744073709551616", "18446744073709551616", false},
      {"18446744073709551616", "\"18446744073709551616\"", false},
      {"[18446744073709551616]", "[18446744073709551616]", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(support::json::typed_equal(read(c.a), read(c.b)), c.equal);
  }
  EXPECT_TRUE(support::json::typed_equal(support::json::exact_integer("-0018446744073709551616"),
                                         read("-18446744073709551616")));
  EXPECT_TRUE(support::json::exact_integer("-0").is_number_unsigned());
  EXPECT_TRUE(support::json::exact_integer("-9223372036854775808").is_number_integer());
  EXPECT_EQ(support::json::number_as_double(read("18446744073709551617")), 18446744073709551616.0);
  EXPECT_EQ(support::json::number_as_double(read("\"1\"")), std::nullopt);
  // A document has no wide integers: it holds the nearest double, as the plain reading gives.
  EXPECT_EQ(
      write_compact(support::json::to_value(support::json::Document(read("[18446744073709551617]")).root())),
      "[1.8446744073709552e19]");
}

TEST(JsonWrite, CompactFollowsTheWireRules) {
  Value v = {{"b", 1}, {"a", {1.5, -0.0, 1e100, "\u0007/"}}};
  // Keys sorted, no spaces, -0.0 keeps its sign and fraction, 1e100 has one digit so no fraction,
  // BEL becomes a lowercase \u escape and the solidus stays as it is.
  const std::string expected = R"({"a":[1.5,-0.0,1e100,"\u0007/"],"b":1})";
  EXPECT_EQ(write_compact(v), expected);
  auto parsed = parse(R"({"b":1,"a":[1.5,-0.0,1e100,"\u0007/"]})");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(write_compact(*parsed), expected);
}

TEST(JsonWrite, OrderedValueKeepsInsertionOrderUnderTheSameRules) {
  support::json::OrderedValue v = support::json::OrderedValue::object();
  v["zeta"] = "\u0007/";
  v["alpha"] = {{"y", 1.5}, {"x", -0.0}};
  v["mid"] = nullptr;
  EXPECT_EQ(write_compact(v), R"({"zeta":"\u0007/","alpha":{"y":1.5,"x":-0.0},"mid":null})");
  // The same members in a default value come out in byte order.
  EXPECT_EQ(write_compact(Value::parse(v.dump())),
            R"({"alpha":{"x":-0.0,"y":1.5},"mid":null,"zeta":"\u0007/"})");
}

TEST(JsonWrite, StringEscapes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"\"\\/", R"("\"\\/")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"<>&'", "\"<>&'\""},
      {"\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80\""},
      // Bytes that are not UTF-8 can only come from values built in code; they become U+FFFD.
      {"a\xFF"
       "b\xC3",
       "\"a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write_compact(Value(c.in)), c.out);
    EXPECT_EQ(write_compact(Value{{c.in, 0}}), "{" + c.out + ":0}");
  }
}

TEST(JsonWrite, NumberForms) {
  struct Case {
    Value in;
    const char* out;
  };
  const Case cases[] = {
      {0.0, "0.0"},
      {1.0, "1.0"},
      {-2.0, "-2.0"},
      {0.1, "0.1"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e300, "1.5e300"},
      {1e-5, "0.00001"},
      {1e-6, "1e-6"},
      {-1.234e-7, "-1.234e-7"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {18446744073709551616.0, "1.8446744073709552e19"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(write_compact(c.in), c.out);
}

// A number JSON cannot hold is never dropped in silence: every writer says so as it writes null.
TEST(JsonWrite, ANonFiniteNumberIsWrittenAsNullWithAWarning) {
  struct Case {
    double number;
    std::string_view named;
  };
  const Case cases[] = {{std::numeric_limits<double>::quiet_NaN(), "(NaN)"},
                        {std::numeric_limits<double>::infinity(), "(inf)"},
                        {-std::numeric_limits<double>::infinity(), "(-inf)"}};
  const std::pair<std::string_view, std::string (*)(const Value&)> writers[] = {
      {"compact", [](const Value& v) { return write_compact(v); }},
      {"pretty", [](const Value& v) { return support::json::write_pretty(v); }},
      {"script", [](const Value& v) { return support::json::write_script_literal(v); }}};
  for (const auto& c : cases) {
    for (const auto& [name, write] : writers) {
      SCOPED_TRACE(std::string(name) + " " + std::string(c.named));
      velkor_test::LogCapture log;
      EXPECT_NE(write(Value{{"n", c.number}}).find("null"), std::string::npos);
      const std::string text = log.text();
      EXPECT_NE(text.find("a non-finite number " + std::string(c.named) + " has no JSON form"),
                std::string::npos)
          << text;
    }
  }
}

TEST(JsonWrite, EveryDoubleReadsBackExactlyInItsShortestForm) {
  std::mt19937_64 rng(20261214);
  for (int i = 0; i < 200000; ++i) {
    double d = std::bit_cast<double>(rng());
    if (!std::isfinite(d))
      continue;
    std::string text = write_compact(Value(d));
    ASSERT_NE(text.find_first_of(".e"), std::string::npos) << text;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(std::strtod(text.c_str(), nullptr)),
              std::bit_cast<std::uint64_t>(d))
        << text;
    auto back = parse(text);
    ASSERT_TRUE(back.has_value() && back->is_number_float()) << text;
    // Shortest: as many significant digits as the shortest round-trip representation has.
    char shortest[32];
    auto end = std::to_chars(shortest, shortest + 32, d, std::chars_format::scientific).ptr;
    std::string_view mantissa(shortest, std::string_view(shortest, end).find('e'));
    auto digits = [](std::string_view s) {
      std::string out;
      for (char c : s) {
        if (c == 'e')
          break;
        if (c >= '0' && c <= '9')
          out += c;
      }
      auto first = out.find_first_not_of('0');
      out = first == std::string::npos ? "0" : out.substr(first);
      auto last = out.find_last_not_of('0');
      return out.substr(0, last + 1);
    };
    ASSERT_EQ(digits(text), digits(mantissa)) << text;
  }
}

TEST(JsonWrite, PrettyLayout) {
  Value v = {{"z", Value::array()},
             {"b", {{"y", nullptr}, {"x", {1, true}}}},
             {"a", Value::object()},
             {"s", "\u00e9"}};
  EXPECT_EQ(support::json::write_pretty(v),
            "{\n"
            "  \"a\": {},\n"
            "  \"b\": {\n"
            "    \"x\": [\n"
            "      1,\n"
            "      true\n"
            "    ],\n"
            "    \"y\": null\n"
            "  },\n"
            "  \"s\": \"\xC3\xA9\",\n"
            "  \"z\": []\n"
            "}");
  EXPECT_EQ(support::json::write_pretty(Value::array()), "[]");
  EXPECT_EQ(support::json::write_pretty(Value(2.5)), "2.5");
  EXPECT_EQ(support::json::write_pretty(Value{7}), "[\n  7\n]");
}

TEST(JsonWrite, ScriptLiteralIsAsciiAndCannotCloseTheScript) {
  Value v = {{"</script>", "a</script><!--&\xE2\x80\xA8\xE2\x80\xA9\xC3\xA9\xF0\x9F\x98\x80\"\\\n"},
             {"n", -0.5}};
  const std::string text = support::json::write_script_literal(v);
  EXPECT_EQ(
      text,
      R"({"\u003c/script\u003e":"a\u003c/script\u003e\u003c!--\u0026\u2028\u2029\u00e9\ud83d\ude00\"\\\n","n":-0.5})");
  for (unsigned char c : text)
    ASSERT_LT(c, 0x80);
  EXPECT_EQ(support::json::write_script_literal(Value("a\xFF\xE2\x82")), R"("a\ufffd\ufffd\ufffd")");
  // The literal is still JSON that decodes to the same value.
  auto back = parse(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(support::json::typed_equal(*back, v));
}

TEST(JsonTypedEqual, KeepsKindsApart) {
  struct Case {
    Value a;
    Value b;
    bool equal;
  };
  const Case cases[] = {
      {1, 1.0, false},
      {1, "1", false},
      {1.0, "1", false},
      {Value(std::uint64_t{1}), Value(std::int64_t{1}), true},
      {Value(std::int64_t{-1}), Value(std::numeric_limits<std::uint64_t>::max()), false},
      {1.0, 1.0, true},
      {nullptr, nullptr, true},
      {nullptr, false, false},
      {Value::array(), Value::object(), false},
      {{1, {2, 3}}, {1, {2, 3}}, true},
      {{1, {2, 3}}, {1, {2, 3.0}}, false},
      {{{"a", {{"b", 1}}}}, {{"a", {{"b", 1.0}}}}, false},
      {{{"a", 1}}, {{"b", 1}}, false},
      {{{"a", 1}}, {{"a", 1}, {"b", 2}}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(support::json::typed_equal(c.a, c.b), c.equal) << c.a.dump() << " vs " << c.b.dump();
    EXPECT_EQ(support::json::typed_equal(c.b, c.a), c.equal) << c.b.dump() << " vs " << c.a.dump();
  }
}

TEST(JsonByteArray, WritesEveryByteValue) {
  std::vector<std::uint8_t> bytes;
  std::string expected = "[";
  for (int round = 0; round < 2; ++round) {
    for (int b = 255; b >= 0; --b) {
      bytes.push_back(static_cast<std::uint8_t>(b));
      expected += std::to_string(b) + ",";
    }
  }
  expected.back() = ']';
  std::string out = "prefix:";
  support::json::append_byte_array(out, bytes);
  EXPECT_EQ(out, "prefix:" + expected);
  auto back = parse(out.substr(7));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->get<std::vector<std::uint8_t>>(), bytes);
}

TEST(JsonByteArray, ShortInputs) {
  struct Case {
    std::vector<std::uint8_t> in;
    const char* out;
  };
  const Case cases[] = {{{}, "[]"}, {{0}, "[0]"}, {{255}, "[255]"}, {{9, 10, 99, 100}, "[9,10,99,100]"}};
  for (const auto& c : cases) {
    std::string out;
    support::json::append_byte_array(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

}  // namespace
