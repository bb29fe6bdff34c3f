// A tool output read straight from its text into a document gets the verdict, word for word, that
// the same text read into a value gets: the members of an object are checked in key order whatever
// order the text wrote them in, so the first fault found is the same one.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <string_view>

#include "case_name.hpp"
#include "ovro_driver_contract/catalog.hpp"
#include "ovro_driver_contract/tools.hpp"

namespace {

namespace contract = ovro_driver_contract;
using contract::ToolOutputValidation;

ToolOutputValidation through_document(std::string_view tool, std::string_view text) {
  auto document = contract::parse_contract_document(text);
  if (!document) {
    return {ToolOutputValidation::Outcome::invalid, "unreadable: " + document.error()};
  }
  return contract::validate_tool_output(tool, document->root());
}

ToolOutputValidation through_value(std::string_view tool, std::string_view text) {
  auto value = contract::parse_contract_json(text);
  if (!value) {
    return {ToolOutputValidation::Outcome::invalid, "unreadable: " + value.error()};
  }
  return contract::validate_tool_output(tool, *value);
}

struct CheckCase {
  std::string_view tool;
  std::string_view text;
  std::string_view failure;  // empty: valid
};

}  // namespace

namespace ovro_driver_contract {

void PrintTo(const ToolOutputValidation& verdict, std::ostream* out) {
  *out << static_cast<int>(verdict.outcome) << " \"" << verdict.failure << "\"";
}

}  // namespace ovro_driver_contract

namespace {

std::ostream& operator<<(std::ostream& out, const CheckCase& c) {
  return out << c.tool << " <- " << c.text;
}

class DocumentCheck : public testing::TestWithParam<CheckCase> {};

TEST_P(DocumentCheck, GivesTheValuesVerdict) {
  const auto& c = GetParam();
  const auto expected = c.failure.empty() ? ToolOutputValidation{ToolOutputValidation::Outcome::valid, {}}
                                          : ToolOutputValidation{ToolOutputValidation::Outcome::invalid,
                                                                 std::string(c.failure)};
  EXPECT_EQ(through_document(c.tool, c.text), expected);
  EXPECT_EQ(through_value(c.tool, c.text), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, DocumentCheck,
    testing::Values(
        CheckCase{"get_window_state", R"({"window_id":2,"pid":1,"elements":[]})", ""},
        // Two faults: "elements" comes before "pid" in key order, whatever the text's order.
        CheckCase{"get_window_state", R"({"window_id":2,"pid":"x","elements":5})",
                  "invalid type: integer `5`, expected a sequence"},
        CheckCase{"get_window_state", R"({"pid":"x","window_id":2,"elements":5})",
                  "invalid type: integer `5`, expected a sequence"},
        CheckCase{
            "get_window_state",
            R"({"window_id":2,"pid":1,"elements":[{"role":"r","element_index":0,"depth":-1,"label":7}]})",
            "invalid value: integer `-1`, expected u32"},
        CheckCase{
            "get_window_state",
            R"({"window_id":2,"pid":1,"returned_element_count":2,"elements":[{"role":"r","element_index":0,"depth":1}]})",
            "returned_element_count does not match elements"},
        CheckCase{"get_window_state", R"({"window_id":2,"pid":1,"window_id":3})",
                  "unreadable: duplicate key \"window_id\" at byte 33"},
        CheckCase{"get_window_state", R"({"pid":1,"window_id":2,"elements":[{"b":1,"a":2,"b":3}]})",
                  "unreadable: duplicate key \"b\" at byte 50"},
        CheckCase{
            "list_windows",
            R"({"windows":[{"window_id":1,"title":"t","pid":null,"app_name":"a","is_on_screen":true,"z_index":null,)"
            R"("bounds":{"y":0,"x":0,"height":"h","width":1}}]})",
            "invalid type: string \"h\", expected f64"},
        CheckCase{"end_session", R"({"session":"s","active":true})", "active must be false"},
        CheckCase{"click", R"({"route":"dom","effect":"confirmed"})", "confirmed effect requires evidence"},
        CheckCase{
            "click", R"({"route":"dom","effect":"refused","zzz":1,"delivery":{"mode":"x"}})",
            "unknown variant `x`, expected one of `background`, `foreground`, `not_applicable`, `unknown`"}),
    velkor_test::case_name(&CheckCase::tool, &CheckCase::text));

// Every fuzz seed of the contract's targets, whole and without its first byte (the selector of some
// targets), checked as every tool's output both ways.
TEST(DocumentCheckSeeds, EverySeedGetsTheSameVerdictAsEveryTool) {
  const std::filesystem::path seeds = std::filesystem::path(VELKOR_SOURCE_DIR) / "fuzz" / "seeds";
  std::size_t texts = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(seeds)) {
    const std::string target = entry.path().parent_path().filename().string();
    if (!entry.is_regular_file() || !(target.starts_with("contract_") || target.starts_with("core_") ||
                                      target.starts_with("sdk_") || target == "json")) {
      continue;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    for (const std::string_view form :
         {std::string_view(text), std::string_view(text).substr(text.empty() ? 0 : 1)}) {
      ++texts;
      for (const auto& tool : contract::tool_types()) {
        ASSERT_EQ(through_document(tool.tool, form), through_value(tool.tool, form))
            << tool.tool << " <- " << entry.path().string();
      }
    }
  }
  EXPECT_GT(texts, 500U);
}

}  // namespace
