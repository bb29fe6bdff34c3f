// How the error texts describe the offending value.

#include <gtest/gtest.h>

#include "ovro_driver_contract/decode.hpp"

namespace {

using ovro_driver_contract::describe_unexpected;
using ovro_driver_contract::format_float;
using ovro_driver_contract::Value;

TEST(ErrorText, FloatsUseTheShortestRoundTripDigits) {
  const std::pair<double, std::string_view> cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {100.0, "100.0"},
      {2.0, "2.0"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1e16, "1e16"},
      {1.2345e17, "1.2345e17"},
      {1e300, "1e300"},
      {-2.5, "-2.5"},
      {9999999999999998.0, "9999999999999998.0"},
      {123.456, "123.456"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {-1e16, "-1e16"},
      {0.30000000000000004, "0.30000000000000004"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(format_float(value), text) << value;
  }
}

TEST(ErrorText, ValuesAreDescribedByKind) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"0", "integer `0`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"-9223372036854775808", "integer `-9223372036854775808`"},
      {"3.0", "floating point `3.0`"},
      {"[]", "sequence"},
      {"{}", "map"},
      {R"("plain é ü 日本")", R"(string "plain é ü 日本")"},
      {R"("a\\b\"c")", R"(string "a\\b\"c")"},
      {R"("\t\r\n\u0000")", R"(string "\t\r\n\0")"},
      {R"("\u0001\u001f\u007f")", R"(string "\u{1}\u{1f}\u{7f}")"},
      {R"("e\u0301")", R"(string "e\u{301}")"},
      {R"("\u200b\u00a0 x")", R"(string "\u{200b}\u{a0} x")"},
      {R"("\u2028\ue000")", R"(string "\u{2028}\u{e000}")"},
      {R"("'")", R"(string "'")"},
  };
  for (const auto& [json, text] : cases) {
    const ovro_driver_contract::Document document(Value::parse(json));
    EXPECT_EQ(describe_unexpected(document.root()), text) << json;
  }
}

TEST(ErrorText, NameListsFollowTheCount) {
  using ovro_driver_contract::unknown_field;
  using ovro_driver_contract::unknown_variant;
  const std::string_view one[] = {"mode"};
  const std::string_view two[] = {"mode", "delivered_count"};
  const std::string_view three[] = {"status", "method", "reason"};
  EXPECT_EQ(unknown_field("x", one).message, "unknown field `x`, expected `mode`");
  EXPECT_EQ(unknown_field("kind", two).message, "unknown field `kind`, expected `mode` or `delivered_count`");
  EXPECT_EQ(unknown_field("x", three).message,
            "unknown field `x`, expected one of `status`, `method`, `reason`");
  EXPECT_EQ(unknown_field("x", {}).message, "unknown field `x`, there are no fields");
  EXPECT_EQ(unknown_variant("x", {}).message, "unknown variant `x`, there are no variants");
  EXPECT_EQ(ovro_driver_contract::duplicate_field("mode").message, "duplicate field `mode`");
}

TEST(ContractJson, RepeatedKeysAreRefusedAtEveryDepth) {
  using ovro_driver_contract::parse_contract_json;
  EXPECT_TRUE(parse_contract_json(R"({"a":1,"b":{"a":2}})"));
  EXPECT_FALSE(parse_contract_json(R"({"a":1,"a":1})"));
  EXPECT_FALSE(parse_contract_json(R"({"x":[{"k":1,"k":2}]})"));
  EXPECT_FALSE(parse_contract_json(R"({"a":1)"));
}

}  // namespace
