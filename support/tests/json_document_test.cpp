#include "support/json_document.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "case_name.hpp"
#include "support/json.hpp"
#include "support/json_document_reuse.hpp"

namespace {

namespace json = support::json;
using json::DuplicateKeys;
using json::Kind;
using json::ParseOptions;
using json::Value;

// The document reading must agree with the tree reading on every text: the same refusal, word for
// word at the same offset, or the same value.
void expect_same_reading(std::string_view text, const ParseOptions& options, const std::string& label) {
  const auto tree = json::parse(text, options);
  const auto document = json::parse_document(text, options);
  ASSERT_EQ(tree.has_value(), document.has_value()) << label;
  if (!tree) {
    EXPECT_EQ(document.error().message, tree.error().message) << label;
    EXPECT_EQ(document.error().offset, tree.error().offset) << label;
    return;
  }
  const Value copied = json::to_value(document->root());
  EXPECT_TRUE(json::typed_equal(copied, *tree)) << label;
  EXPECT_EQ(json::write_compact(copied), json::write_compact(*tree)) << label;
}

// Every combination of the options the reader has: three top-level policies, the nested policy unset
// or one of three, and four depth limits.
std::vector<ParseOptions> every_option() {
  constexpr std::array kPolicies{DuplicateKeys::refuse, DuplicateKeys::last_wins, DuplicateKeys::first_wins};
  std::vector<ParseOptions> all;
  for (const auto policy : kPolicies) {
    for (std::size_t nested = 0; nested <= kPolicies.size(); ++nested) {
      for (const std::size_t depth : {std::size_t{128}, std::size_t{0}, std::size_t{2}, std::size_t{7}}) {
        ParseOptions options{.duplicates = policy, .max_depth = depth};
        if (nested > 0) {
          options.nested_duplicates = kPolicies[nested - 1];
        }
        all.push_back(options);
      }
    }
  }
  return all;
}

struct SameCase {
  std::string name;
  std::string text;
};

std::ostream& operator<<(std::ostream& out, const SameCase& c) {
  return out << c.name;
}

class DocumentReading : public testing::TestWithParam<SameCase> {};

TEST_P(DocumentReading, AgreesWithTheTreeUnderEveryOption) {
  for (const auto& options : every_option()) {
    expect_same_reading(
        GetParam().text, options,
        GetParam().name + " depth " + std::to_string(options.max_depth) + " policy " +
            std::to_string(static_cast<int>(options.duplicates)) + "/" +
            std::to_string(options.nested_duplicates ? static_cast<int>(*options.nested_duplicates) : -1));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DocumentReading,
    testing::Values(
        SameCase{"scalars",
                 R"([null,true,false,0,18446744073709551615,-9223372036854775808,1.5,-0.0,1e400])"},
        SameCase{"beyond 64 bits", R"([18446744073709551616,-9223372036854775809,1e-400])"},
        SameCase{"strings", R"(["plain","\u00e9\ud83d\ude00\n\"","caf\u00c3\u00a9",""])"},
        SameCase{"keys in order", R"({"a":1,"b":{"c":[1,2,{}]},"d":[]})"},
        SameCase{"keys out of order", R"({"z":1,"a":2,"m":{"y":1,"b":2},"b":[{"k":1,"c":2}]})"},
        SameCase{"repeated at the top", R"({"a":1,"b":2,"a":3})"},
        SameCase{"repeated below", R"({"x":{"a":1,"a":[1,{"q":2}]},"y":[{"k":{"n":1},"k":{"m":2}}]})"},
        SameCase{"repeated after disorder", R"({"b":1,"a":2,"b":{"z":[1]},"c":3,"a":4})"},
        SameCase{"repeated inside a dropped value", R"({"a":{"b":1},"a":{"c":1,"c":2,"d":[[1]]}})"},
        SameCase{"deep", R"([[[[[[[[1]]]]]]]])"},
        SameCase{"deep inside a dropped value", R"({"a":1,"a":[[[[[[[[1]]]]]]]]})"},
        SameCase{"empty key and prefixes", R"({"ab":1,"a":2,"":3,"abc":4})"},
        SameCase{"bytes above 0x7F in keys", "{\"\xC3\xA9\":1,\"z\":2,\"\xE2\x82\xAC\":3}"},
        SameCase{"syntax fault after a repeat", R"({"a":1,"a":2,)"}, SameCase{"trailing", R"({} x)"},
        SameCase{"byte-order mark", "\xEF\xBB\xBF{}"}, SameCase{"partial mark", "\xEF\xBB"},
        SameCase{"bad escape", R"(["\x"])"}, SameCase{"control character", "[\"a\tb\"]"},
        SameCase{"unpaired surrogate", R"(["\ud800x"])"}, SameCase{"bad UTF-8", "[\"\xC0\x80\"]"},
        SameCase{"number faults", "[1.]"}, SameCase{"unclosed", R"({"a":[1,2)"}, SameCase{"empty text", ""},
        SameCase{"NUL before the value", std::string("\0[]", 3)}),
    velkor_test::case_name(&SameCase::name));

// Every fuzz seed of the project, whole and without its first byte (the selector of most targets),
// read under every option by both forms.
TEST(DocumentReadingSeeds, EverySeedReadsAlikeUnderEveryOption) {
  const std::filesystem::path seeds = std::filesystem::path(VELKOR_SOURCE_DIR) / "fuzz" / "seeds";
  const auto options = every_option();
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(seeds)) {
    if (!entry.is_regular_file()) {
      continue;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ++files;
    for (const std::string_view form :
         {std::string_view(text), std::string_view(text).substr(text.empty() ? 0 : 1)}) {
      for (const auto& option : options) {
        expect_same_reading(form, option, entry.path().string());
        if (testing::Test::HasFailure()) {
          return;
        }
      }
    }
  }
  EXPECT_GT(files, 1000U);
}

TEST(DocumentNodes, MembersComeInKeyOrderWhateverTheTextsOrder) {
  const auto document = json::parse_document(R"({"b":[1,"two",{"y":null,"x":false}],"a":-3,"c":2.5})");
  ASSERT_TRUE(document);
  const json::Node root = document->root();
  ASSERT_TRUE(root.is_object());
  EXPECT_EQ(root.size(), 3U);
  std::vector<std::string> keys;
  for (const auto& [key, value] : root.members()) {
    keys.emplace_back(key);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(root.find("a")->as_integer(), -3);
  EXPECT_EQ(root.find("c")->as_float(), 2.5);
  EXPECT_FALSE(root.find("d"));

  const json::Node list = *root.find("b");
  ASSERT_TRUE(list.is_array());
  EXPECT_EQ(list.size(), 3U);
  std::vector<Kind> kinds;
  for (const json::Node element : list.elements()) {
    kinds.push_back(element.kind());
  }
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::number_unsigned, Kind::string, Kind::object}));
  const json::Node inner = *std::next(list.elements().begin(), 2);
  EXPECT_EQ((*inner.members().begin()).key, "x");
  EXPECT_TRUE(inner.find("y")->is_null());
  EXPECT_EQ((*std::next(list.elements().begin())).as_string(), "two");
}

TEST(DocumentNodes, RepeatedKeysFollowThePolicy) {
  const std::string text = R"({"k":1,"a":0,"k":{"n":2}})";
  const auto last = json::parse_document(text, {.duplicates = DuplicateKeys::last_wins});
  ASSERT_TRUE(last);
  EXPECT_EQ(last->root().size(), 2U);
  EXPECT_EQ(last->root().find("k")->find("n")->as_unsigned(), 2U);
  const auto first = json::parse_document(text, {.duplicates = DuplicateKeys::first_wins});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->root().find("k")->as_unsigned(), 1U);
  const auto refused = json::parse_document(text);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "duplicate key \"k\" at byte 15");
}

TEST(DocumentNodes, AValueCopiesIntoTheSameNodes) {
  const Value value = Value::parse(R"({"z":[1,-2,3.5,"s",null,true],"a":{"q":{}},"m":[]})");
  const json::Document copy(value);
  EXPECT_EQ(json::write_compact(json::to_value(copy.root())), json::write_compact(value));
  const auto read = json::parse_document(json::write_compact(value));
  ASSERT_TRUE(read);
  EXPECT_TRUE(json::typed_equal(json::to_value(read->root()), json::to_value(copy.root())));
  EXPECT_TRUE(json::Document().root().is_null());
  EXPECT_EQ((*copy.root().find("z")->elements().begin()).size(), 0U);
}

// One document refilled with value after value holds each alone, whatever it held before, and holds null
// once cleared, whether it kept its memory or gave it back.
TEST(DocumentNodes, ARefilledDocumentHoldsOnlyItsLastValue) {
  const Value values[] = {
      Value::parse(R"({"z":[1,-2,3.5,"long enough to leave the string's own buffer"],"a":{"q":{}}})"),
      Value::parse(R"({"x":1})"),
      Value::parse(R"("s")"),
      Value::parse("[]"),
  };
  for (const std::size_t keep : {std::size_t{0}, std::size_t{1} << 20}) {
    SCOPED_TRACE(keep);
    json::Document document;
    for (const Value& value : values) {
      json::assign(document, value);
      EXPECT_EQ(json::write_compact(json::to_value(document.root())), json::write_compact(value));
      json::clear(document, keep);
      EXPECT_TRUE(document.root().is_null());
    }
  }
}

}  // namespace
