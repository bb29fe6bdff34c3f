// The strict YAML tree: scalar resolution, empty values against nulls, one document, the nesting and
// alias budgets, positions, and the flow writer reading back as the same value.

#include "ovro_driver_core/yaml_node.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "case_name.hpp"
#include "support/json_exact.hpp"

namespace {

namespace yaml = ovro_driver_core::yaml;

yaml::Node root_of(std::string_view text) {
  auto parsed = yaml::parse_document(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  EXPECT_TRUE(parsed && parsed->has_value()) << text;
  return parsed && *parsed ? **parsed : yaml::Node{};
}

struct FoundCase {
  std::string_view text;
  std::string_view found;
};

TEST(YamlNode, ScalarsResolveByTheCoreSchema) {
  const FoundCase cases[] = {
      {"", "unit value"},
      {"~", "unit value"},
      {"NULL", "unit value"},
      {"nUll", "string \"nUll\""},
      {"'~'", "string \"~\""},
      {"True", "boolean `true`"},
      {"yes", "string \"yes\""},
      {"\"true\"", "string \"true\""},
      {"12", "integer `12`"},
      {"+12", "integer `12`"},
      {"-1", "integer `-1`"},
      {"0x1F", "integer `31`"},
      {"0o17", "integer `15`"},
      {"0b101", "integer `5`"},
      {"012", "string \"012\""},
      {"-00", "string \"-00\""},
      {"1.5", "floating point `1.5`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"-9223372036854775808", "integer `-9223372036854775808`"},
      {"-9223372036854775809", "integer `-9223372036854775809`"},
      {"+18446744073709551616", "integer `18446744073709551616`"},
      // Every base keeps an integer past 64 bits exact, and below -2^63 too, in decimal.
      {"0x10000000000000000", "integer `18446744073709551616`"},
      {"-0x10000000000000000", "integer `-18446744073709551616`"},
      {"0o2000000000000000000000", "integer `18446744073709551616`"},
      {"0b10000000000000000000000000000000000000000000000000000000000000000",
       "integer `18446744073709551616`"},
      {"0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", "integer `340282366920938463463374607431768211455`"},
      {"0x000000000000000000001", "integer `1`"},
      {"-0xFFFFFFFFFFFFFFFF", "integer `-18446744073709551615`"},
      {"-0x8000000000000001", "integer `-9223372036854775809`"},
      {"-0x8000000000000000", "integer `-9223372036854775808`"},
      {"-0o1777777777777777777777", "integer `-18446744073709551615`"},
      {"-0b1111111111111111111111111111111111111111111111111111111111111111",
       "integer `-18446744073709551615`"},
      {"-0x0", "integer `0`"},
      {".inf", "floating point `inf`"},
      {"0x", "string \"0x\""},
      {"!!str 5", "string \"5\""},
      {"!!int '5'", "integer `5`"},
      {"!!int 0x1F", "integer `31`"},
      {"!!int -012", "integer `-12`"},
      {"!!float 1", "floating point `1`"},
      {"!!float '-.INF'", "floating point `-inf`"},
      {"!!float .NaN", "floating point `NaN`"},
      {"!!bool 'TRUE'", "boolean `true`"},
      {"!!null ''", "unit value"},
      {"! 12", "string \"12\""},
      {"! ~", "string \"~\""},
      {"[a]", "sequence"},
      {"{a: 1}", "map"},
  };
  for (const FoundCase& c : cases) {
    const std::string document = "v: " + std::string(c.text);
    const yaml::Node root = root_of(document);
    ASSERT_EQ(root.entries.size(), 1u) << c.text;
    EXPECT_EQ(yaml::describe_found(root.entries[0].second), c.found) << c.text;
  }
}

TEST(YamlNode, EmptyValueIsNotTheNullWord) {
  const yaml::Node root = root_of("a:\nb: ~\nc: ''\n");
  EXPECT_TRUE(root.entries[0].second.is_empty());
  EXPECT_FALSE(root.entries[1].second.is_empty());
  EXPECT_TRUE(root.entries[1].second.is_null());
  EXPECT_FALSE(root.entries[2].second.is_null());
}

TEST(YamlNode, RepeatedKeysAreKeptInOrderForTheReaders) {
  const yaml::Node root = root_of("a: 1\nb: 2\na: 3\n");
  ASSERT_EQ(root.entries.size(), 3u);
  EXPECT_EQ(root.entries[2].first.text, "a");
  EXPECT_EQ(root.entries[2].second.text, "3");
}

// A `?` joined to what follows starts that text in YAML 1.2; the parser underneath would take it for a
// key's mark and read another value, so the text is refused at the `?`. A `?` with a space after it, or
// inside or after a text, reads as before.
struct QuestionMarkCase {
  std::string_view text;
  std::optional<yaml::Mark> refused_at;  // none: read, as `read`
  std::string_view read = {};
};

TEST(YamlNode, AQuestionMarkJoinedToAValueIsRefusedWhereItStands) {
  const QuestionMarkCase cases[] = {
      {"a: [?b]\n", yaml::Mark{1, 5}},
      {"a: [x, ?y]\n", yaml::Mark{1, 8}},
      {"a: {?b: c}\n", yaml::Mark{1, 5}},
      {"a: [?\"b\"]\n", yaml::Mark{1, 5}},
      {"a: [?[b]]\n", yaml::Mark{1, 5}},
      {"a: [?&x b]\n", yaml::Mark{1, 5}},
      {"x: &x 1\na: [?*x]\n", yaml::Mark{2, 5}},
      {"\xC3\xA9: [?b]\n", yaml::Mark{1, 5}},
      {"x: \xF0\x9F\x98\x80\r\na: [?b]\n", yaml::Mark{2, 5}},
      {"\xEF\xBB\xBF"
       "a: [?b]\n",
       yaml::Mark{1, 5}},
      {"a: [? b]\n", std::nullopt, R"({"a":[{"b":null}]})"},
      {"a: ?b\n", std::nullopt, R"({"a":"?b"})"},
      {"- ?b\n", std::nullopt, R"(["?b"])"},
      {"? a\n: b\n", std::nullopt, R"({"a":"b"})"},
      {"a: [x?y, b?, '?c', \"?d\"]\n", std::nullopt, R"({"a":["x?y","b?","?c","?d"]})"},
      {"a:\n  ?\n  : b\n", std::nullopt, R"({"a":{"":"b"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = yaml::parse_document(c.text);
    if (c.refused_at) {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error().message, yaml::kJoinedQuestionMark);
      EXPECT_EQ(parsed.error().mark, *c.refused_at);
    } else {
      ASSERT_TRUE(parsed && *parsed) << (parsed ? "" : parsed.error().message);
      const auto value = yaml::to_json(**parsed);
      ASSERT_TRUE(value.has_value());
      EXPECT_EQ(support::json::write_compact(*value), c.read);
    }
  }
}

// Anchor and alias names as YAML 1.2 reads them: a name runs to the next space or flow indicator, so
// one holding a `:` or `?` (which the parser underneath would end the name at, reading the rest as
// content) is refused at its `&` or `*`, and one holding another character beyond letters, digits, `-`
// and `_` is refused too (by the parser, at that character). Names that end at a space or a flow
// indicator read as before. Most rows are
// cases of the YAML test suite, named by its identifiers; `read` is the suite's JSON for them.
struct AnchorNameCase {
  std::string_view name;
  std::string_view text;
  std::optional<yaml::Mark> refused_at;  // none: read, as `read`
  std::string_view read = {};
  bool own_refusal = true;  // refused as a name running on into `:` or `?`, not by the parser
};

void PrintTo(const AnchorNameCase& c, std::ostream* os) {
  *os << c.name;
}

class AnchorNames : public testing::TestWithParam<AnchorNameCase> {};

TEST_P(AnchorNames, ReadAsYaml12OrRefusedWhereTheyStand) {
  const AnchorNameCase& c = GetParam();
  const auto parsed = yaml::parse_document(c.text);
  if (c.refused_at) {
    ASSERT_FALSE(parsed.has_value()) << (parsed && *parsed ? yaml::write_flow(**parsed) : "");
    if (c.own_refusal) {
      EXPECT_EQ(parsed.error().message, yaml::kAnchorNameRunsOn);
    }
    EXPECT_EQ(parsed.error().mark, *c.refused_at) << parsed.error().message;
    return;
  }
  ASSERT_TRUE(parsed && *parsed) << (parsed ? "" : parsed.error().message);
  const auto value = yaml::to_json(**parsed);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(support::json::write_compact(*value), c.read);
}

INSTANTIATE_TEST_SUITE_P(
    Names, AnchorNames,
    testing::Values(
        AnchorNameCase{"Y2GN_colon_inside_an_anchor", "---\nkey: &an:chor value\n", yaml::Mark{2, 6}},
        AnchorNameCase{"2SXE_anchor_and_alias_ending_in_a_colon", "&a: key: &a value\nfoo:\n  *a:\n",
                       yaml::Mark{1, 1}},
        AnchorNameCase{"colon_inside_an_anchor_of_a_block_item", "- &a:b v\n", yaml::Mark{1, 3}},
        AnchorNameCase{"colon_inside_an_anchor_in_a_flow_sequence", "[&a:b c]\n", yaml::Mark{1, 2}},
        AnchorNameCase{"colon_inside_an_anchor_in_a_flow_mapping", "{k: &a:b c}\n", yaml::Mark{1, 5}},
        AnchorNameCase{"question_mark_inside_an_anchor", "key: &a?b x\n", yaml::Mark{1, 6}},
        AnchorNameCase{"question_mark_inside_an_anchor_in_flow", "[&a?b]\n", yaml::Mark{1, 2}},
        AnchorNameCase{"colon_inside_an_alias", "a: &x v\nb: *x:y\n", yaml::Mark{2, 4}},
        AnchorNameCase{"alias_key_joined_to_its_colon", "a: &x k\n*x: v\n", yaml::Mark{2, 1}},
        AnchorNameCase{"colon_inside_an_anchor_after_a_tag", "key: !!str &a:b value\n", yaml::Mark{1, 12}},
        AnchorNameCase{"colon_inside_an_anchor_past_a_wide_character", "\xC3\xA9: &a:b value\n",
                       yaml::Mark{1, 4}},
        AnchorNameCase{"W5VH_other_characters_in_names", "a: &:@*!$\"<foo>: scalar a\nb: *:@*!$\"<foo>:\n",
                       yaml::Mark{1, 5}, {}, false},
        AnchorNameCase{"8XYN_anchor_of_an_emoji", "---\n- &\xF0\x9F\x98\x80 unicode anchor\n", yaml::Mark{2, 4},
                       {}, false},
        AnchorNameCase{"E76Z_aliases_in_an_implicit_block_mapping", "&a a: &b b\n*b : *a\n", std::nullopt,
                       R"({"a":"b","b":"a"})"},
        AnchorNameCase{"CN3R_anchors_in_a_flow_sequence", "&flowseq [\n a: b,\n &c c: d,\n { &e e: f },\n &g g: h,\n]\n",
                       std::nullopt, R"([{"a":"b"},{"c":"d"},{"e":"f"},{"g":"h"}])"},
        AnchorNameCase{"LE5A_flow_nodes", "- !!str \"a\"\n- 'b'\n- &anchor \"c\"\n- *anchor\n- !!str\n",
                       std::nullopt, R"(["a","b","c","c",""])"},
        AnchorNameCase{"6KGN_anchor_for_an_empty_node", "---\na: &anchor\nb: *anchor\n", std::nullopt,
                       R"({"a":null,"b":null})"},
        AnchorNameCase{"names_ending_at_flow_indicators", "[&a-1_b x, *a-1_b, {k: &c y}, *c]\n", std::nullopt,
                       R"(["x","x",{"k":"y"},"y"])"},
        AnchorNameCase{"colon_after_an_alias_and_a_space", "a: &x k\n*x : v\n", std::nullopt,
                       R"({"a":"k","k":"v"})"}),
    velkor_test::case_name(&AnchorNameCase::name));

TEST(YamlNode, PositionsAreOneBased) {
  const yaml::Node root = root_of("a:\n  - x\n  - y: 1\n");
  const yaml::Node& list = root.entries[0].second;
  EXPECT_EQ(list.items[1].mark, (yaml::Mark{3, 5}));
}

TEST(YamlNode, StreamsAndDocuments) {
  auto empty = yaml::parse_document("# only a comment\n\n");
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->has_value());

  auto marker = yaml::parse_document("---\n");
  ASSERT_TRUE(marker && *marker);
  EXPECT_TRUE((*marker)->is_empty());

  auto two = yaml::parse_document("a: 1\n---\nb: 2\n");
  ASSERT_FALSE(two.has_value());
  EXPECT_EQ(two.error().message, yaml::kMoreThanOneDocument);

  auto broken = yaml::parse_document("a: [1, 2\n");
  ASSERT_FALSE(broken.has_value());
  EXPECT_FALSE(broken.error().message.empty());

  auto unknown = yaml::parse_document("a: *nowhere\n");
  ASSERT_FALSE(unknown.has_value());

  // A byte-order mark is no content: the lines after it start at column 1 as usual.
  auto marked = yaml::parse_document(
      "\xEF\xBB\xBF"
      "a: 1\nb: 2\n");
  ASSERT_TRUE(marked && *marked) << (marked ? "" : marked.error().message);
  ASSERT_EQ((*marked)->entries.size(), 2u);
  EXPECT_EQ((*marked)->entries[0].first.text, "a");
  EXPECT_EQ((*marked)->entries[1].first.mark.column, 1u);
}

std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(YamlNode, NestingBudgetIs128Levels) {
  EXPECT_TRUE(yaml::parse_document(nested(128)).has_value());
  auto deep = yaml::parse_document(nested(129));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().message, yaml::kRecursionLimit);
}

TEST(YamlNode, AliasCopiesCountTowardsNestingAndByteBudgets) {
  // An alias of a 100-level anchor placed 30 levels down passes 128 levels.
  const std::string anchored =
      "a: &deep " + nested(100) + "\nb: " + std::string(30, '[') + "*deep" + std::string(30, ']') + "\n";
  auto deep = yaml::parse_document(anchored);
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().message, yaml::kRecursionLimit);

  // Each level doubles the copies: ten levels of ten aliases.
  std::string laughs = "l0: &l0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 10; ++i) {
    const std::string previous = "*l" + std::to_string(i - 1);
    laughs += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " [";
    for (int j = 0; j < 10; ++j) {
      laughs += (j == 0 ? "" : ", ") + previous;
    }
    laughs += "]\n";
  }
  auto bomb = yaml::parse_document(laughs);
  ASSERT_FALSE(bomb.has_value());
  EXPECT_EQ(bomb.error().message, yaml::kAliasBudget);

  // Only copies count: a long list written out reads whole.
  std::string flat = "[";
  for (int i = 0; i < 150000; ++i) {
    flat += "1,";
  }
  EXPECT_EQ(root_of(flat + "]").items.size(), 150000u);

  // A bound of four copies of a ten-letter text holds the anchor's own copy and three aliases, and the
  // fourth alias is refused where it is written.
  const yaml::Limits tight{.alias_bytes = 4 * (10 + yaml::kNodeBytes)};
  EXPECT_TRUE(yaml::parse_document("[&t aaaaaaaaaa, *t, *t, *t]", tight).has_value());
  auto over = yaml::parse_document("[&t aaaaaaaaaa, *t, *t, *t, *t]", tight);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message, yaml::kAliasBudget);
  EXPECT_EQ(over.error().mark, (yaml::Mark{1, 29}));

  const yaml::Node copies = root_of("a: &x {k: [1, 2]}\nb: *x\n");
  EXPECT_EQ(yaml::write_flow(copies.entries[1].second), yaml::write_flow(copies.entries[0].second));
}

TEST(YamlNode, FlowWriterReadsBackAsTheSameValue) {
  const std::string_view documents[] = {
      "a: 1\nb: [true, ~, '', 0x10, 1.0, -.inf, \"q\\\"uote\"]\nc: {d: e}\n",
      "? [complex, key]\n: value\nrepeated: 1\nrepeated: 2\n",
      "text: |\n  line one\n  line two\ncontrol: \"\\x01\\u0085\\uFEFF\"\n",
  };
  for (std::string_view document : documents) {
    const std::string once = yaml::write_flow(root_of(document));
    const std::string twice = yaml::write_flow(root_of(once));
    EXPECT_EQ(once, twice) << document;
  }
  EXPECT_EQ(yaml::write_flow(root_of("a: [1, '1', 1.0, null]")), R"({? "a" : [1, "1", 1.0, null]})");
  EXPECT_EQ(yaml::write_flow(root_of("w: [18446744073709551616, -9223372036854775809, 012]")),
            R"({? "w" : [18446744073709551616, -9223372036854775809, "012"]})");
  EXPECT_EQ(
      yaml::write_flow(root_of("w: [-0xFFFFFFFFFFFFFFFF, 0x10000000000000000, -0o1000000000000000000001]")),
      R"({? "w" : [-18446744073709551615, 18446744073709551616, -9223372036854775809]})");
}

// An integer in base 2, 8 or 16 becomes decimal text at a cost that grows with the square of its length,
// so one of more than 4300 decimal digits is refused where it is written; leading zeros do not count.
TEST(YamlNode, PrefixedIntegersConvertUpTo4300DecimalDigits) {
  struct Base {
    std::string_view prefix;
    std::string largest;  // 2^14284, the last power of two below 10^4300
    std::string refused;  // 2^14285, above 10^4300
    std::string_view radix;
  };
  const Base bases[] = {
      {"0x", "1" + std::string(3571, '0'), "2" + std::string(3571, '0'), "16"},
      {"0o", "2" + std::string(4761, '0'), "4" + std::string(4761, '0'), "8"},
      {"0b", "1" + std::string(14284, '0'), "1" + std::string(14285, '0'), "2"},
  };
  std::string power;  // the decimal text of 2^14284, the same in every base
  for (const Base& base : bases) {
    for (std::string_view sign : {"", "+", "-"}) {
      const std::string largest = std::string(sign) + std::string(base.prefix) + base.largest;
      const yaml::Node root = root_of("v: [" + largest + ", " + std::string(sign) + std::string(base.prefix) +
                                      std::string(20000, '0') + "1]");
      const auto value = yaml::to_json(root.entries.at(0).second);
      ASSERT_TRUE(value) << largest.substr(0, 8);
      const auto digits = support::json::wide_integer_text(value->at(0));
      ASSERT_TRUE(digits) << largest.substr(0, 8);
      EXPECT_EQ(digits->size(), sign == "-" ? 4301u : 4300u) << largest.substr(0, 8);
      const std::string_view magnitude = digits->substr(sign == "-" ? 1 : 0);
      if (power.empty()) {
        power = magnitude;
      }
      EXPECT_EQ(magnitude, power) << largest.substr(0, 8);
      EXPECT_EQ(value->at(1), sign == "-" ? support::json::Value(-1) : support::json::Value(1));

      const std::string refused = std::string(sign) + std::string(base.prefix) + base.refused;
      auto parsed = yaml::parse_document("a: 1\nv: [1, " + refused + "]");
      ASSERT_FALSE(parsed.has_value()) << refused.substr(0, 8);
      EXPECT_EQ(parsed.error().message,
                "an integer in base " + std::string(base.radix) + " may have at most 4300 decimal digits");
      EXPECT_EQ(parsed.error().mark, (yaml::Mark{2, 8})) << refused.substr(0, 8);
      // Written as text, the same digits are only text.
      EXPECT_TRUE(root_of("v: '" + refused + "'").entries.at(0).second.text == refused);
      EXPECT_TRUE(root_of("v: !!str " + refused).entries.at(0).second.text == refused);
    }
  }
}

}  // namespace
