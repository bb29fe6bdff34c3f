// The rules every record reader shares: dispatch by JSON kind, the object and array forms, the value
// readers and the exact error texts.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "case_name.hpp"
#include "ovro_driver_contract/contract_type.hpp"
#include "ovro_driver_contract/inputs.hpp"
#include "read_case.hpp"

namespace sample {

using ovro_driver_contract::field;
using ovro_driver_contract::FieldDesc;
using ovro_driver_contract::Presence;
using ovro_driver_contract::RecordDesc;
using ovro_driver_contract::UnknownMembers;
using ovro_driver_contract::Value;

// Every value kind, all required, unknown members ignored.
struct Numbers {
  std::uint32_t u32 = 0;
  std::uint64_t u64 = 0;
  std::int32_t i32 = 0;
  std::int64_t i64 = 0;
  double f64 = 0;
  bool flag = false;
  std::string text;
};
constexpr FieldDesc kNumbersFields[] = {
    field<&Numbers::u32>("u32", Presence::required),   field<&Numbers::u64>("u64", Presence::required),
    field<&Numbers::i32>("i32", Presence::required),   field<&Numbers::i64>("i64", Presence::required),
    field<&Numbers::f64>("f64", Presence::required),   field<&Numbers::flag>("flag", Presence::required),
    field<&Numbers::text>("text", Presence::required),
};
constexpr RecordDesc kNumbers{.name = "Numbers", .module = "outputs", .fields = kNumbersFields};
const RecordDesc& contract_record(std::type_identity<Numbers>) {
  return kNumbers;
}

// Presence rules: a defaulted field before a required one, an optional one, a nullable required one.
struct Presences {
  std::string first;
  std::int32_t count = 7;
  std::string last;
  std::optional<std::string> note;
  std::optional<std::string> maybe;
};
constexpr FieldDesc kPresencesFields[] = {
    field<&Presences::first>("first", Presence::required),
    field<&Presences::count>("count", Presence::defaulted),
    field<&Presences::last>("last", Presence::required),
    field<&Presences::note>("note", Presence::optional),
    field<&Presences::maybe>("maybe", Presence::required_nullable),
};
constexpr RecordDesc kPresences{.name = "Presences", .module = "outputs", .fields = kPresencesFields};
const RecordDesc& contract_record(std::type_identity<Presences>) {
  return kPresences;
}

// Lists and values kept whole, unknown members rejected, one field only.
struct Lists {
  std::vector<std::string> names;
  std::vector<std::uint64_t> ids;
  Value whole;
  std::optional<Value> maybe_whole;
};
constexpr FieldDesc kListsFields[] = {
    field<&Lists::names>("names", Presence::required),
    field<&Lists::ids>("ids", Presence::defaulted),
    field<&Lists::whole>("whole", Presence::defaulted),
    field<&Lists::maybe_whole>("maybe_whole", Presence::defaulted),
};
constexpr RecordDesc kLists{
    .name = "Lists", .module = "outputs", .unknown = UnknownMembers::reject, .fields = kListsFields};
const RecordDesc& contract_record(std::type_identity<Lists>) {
  return kLists;
}

struct Single {
  std::vector<std::string> apps;
};
constexpr FieldDesc kSingleFields[] = {field<&Single::apps>("apps", Presence::required)};
constexpr RecordDesc kSingle{.name = "Single", .module = "outputs", .fields = kSingleFields};
const RecordDesc& contract_record(std::type_identity<Single>) {
  return kSingle;
}

// Undeclared members are kept in a remainder map; no array form.
struct Collecting {
  double width = 0;
  std::map<std::string, Value> rest;
};
constexpr FieldDesc kCollectingFields[] = {field<&Collecting::width>("width", Presence::required)};
constexpr RecordDesc kCollecting{
    .name = "Collecting",
    .module = "outputs",
    .unknown = UnknownMembers::collect,
    .array_form = false,
    .fields = kCollectingFields,
    .collect = ovro_driver_contract::remainder_collector<&Collecting::rest>(),
    .write_remainder = ovro_driver_contract::remainder_writer<&Collecting::rest>()};
const RecordDesc& contract_record(std::type_identity<Collecting>) {
  return kCollecting;
}

// A session-like part whose enumeration fields follow the buffered rule when read from set-aside entries.
struct ScopePart {
  ovro_driver_contract::inputs::CaptureScope capture_scope =
      ovro_driver_contract::inputs::CaptureScope::auto_;
  std::optional<ovro_driver_contract::inputs::EscalationReason> escalation_reason;
};
constexpr FieldDesc kScopePartFields[] = {
    field<&ScopePart::capture_scope>("capture_scope", Presence::required),
    field<&ScopePart::escalation_reason>("escalation_reason", Presence::optional),
};
constexpr RecordDesc kScopePart{.name = "ScopePart", .module = "outputs", .fields = kScopePartFields};
const RecordDesc& contract_record(std::type_identity<ScopePart>) {
  return kScopePart;
}

template <class T>
ovro_driver_contract::Read<Value> canonical(Value&& value) {
  auto record = ovro_driver_contract::read<T>(std::move(value));
  if (!record) {
    return std::unexpected(record.error());
  }
  return ovro_driver_contract::write(*record);
}

}  // namespace sample

namespace {

std::string read_sample(const ReadCase& c) {
  static const std::map<std::string_view, CanonicalReader> kReaders = {
      {"Numbers", &sample::canonical<sample::Numbers>},
      {"Presences", &sample::canonical<sample::Presences>},
      {"Lists", &sample::canonical<sample::Lists>},
      {"Single", &sample::canonical<sample::Single>},
      {"Collecting", &sample::canonical<sample::Collecting>},
  };
  return outcome_of(kReaders.at(c.type), c.json);
}

class RecordReading : public testing::TestWithParam<ReadCase> {};

TEST_P(RecordReading, GivesTheExactOutcome) {
  EXPECT_EQ(read_sample(GetParam()), GetParam().expected);
}

constexpr std::string_view kNumbersOk =
    R"({"f64":1.5,"flag":true,"i32":-2147483648,"i64":-9223372036854775808,"text":"t","u32":4294967295,"u64":18446744073709551615})";

INSTANTIATE_TEST_SUITE_P(
    Rules, RecordReading,
    testing::Values(
        // Dispatch by kind.
        ReadCase{"Numbers", "null", "invalid type: null, expected struct Numbers"},
        ReadCase{"Numbers", "true", "invalid type: boolean `true`, expected struct Numbers"},
        ReadCase{"Numbers", "12", "invalid type: integer `12`, expected struct Numbers"},
        ReadCase{"Numbers", R"("x\"y")", R"(invalid type: string "x\"y", expected struct Numbers)"},
        ReadCase{"Collecting", "[1]", "invalid type: sequence, expected struct Collecting"},
        // Ranges and kinds of numbers.
        ReadCase{"Numbers", R"({"u32":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        ReadCase{"Numbers", R"({"u32":-1})", "invalid value: integer `-1`, expected u32"},
        ReadCase{"Numbers", R"({"u32":7.0})", "invalid type: floating point `7.0`, expected u32"},
        ReadCase{"Numbers", R"({"u32":1e16})", "invalid type: floating point `1e16`, expected u32"},
        ReadCase{"Numbers", R"({"u32":"1"})", R"(invalid type: string "1", expected u32)"},
        ReadCase{"Numbers", R"({"u64":-5})", "invalid value: integer `-5`, expected u64"},
        ReadCase{"Numbers", R"({"u64":2.0})", "invalid type: floating point `2.0`, expected u64"},
        ReadCase{"Numbers", R"({"i32":-2147483649})", "invalid value: integer `-2147483649`, expected i32"},
        ReadCase{"Numbers", R"({"i32":2147483648})", "invalid value: integer `2147483648`, expected i32"},
        ReadCase{"Numbers", R"({"i64":9223372036854775808})",
                 "invalid value: integer `9223372036854775808`, expected i64"},
        ReadCase{"Numbers", R"({"f64":"3"})", R"(invalid type: string "3", expected f64)"},
        ReadCase{"Numbers", R"({"flag":1})", "invalid type: integer `1`, expected a boolean"},
        ReadCase{"Numbers", R"({"text":null})", "invalid type: null, expected a string"},
        // Entries are visited in byte order of their keys: the first bad one in that order is reported.
        ReadCase{"Numbers", R"({"u64":"b","i32":"a"})", R"(invalid type: string "a", expected i32)"},
        ReadCase{"Lists", R"({"names":["a"],"Zed":1})",
                 "unknown field `Zed`, expected one of `names`, `ids`, `whole`, `maybe_whole`"},
        // Missing fields, in declaration order, only once every entry read cleanly.
        ReadCase{"Numbers", "{}", "missing field `u32`"},
        ReadCase{"Numbers", R"({"u32":1,"u64":2,"i32":3,"i64":4,"f64":5,"flag":false})",
                 "missing field `text`"},
        ReadCase{"Presences", R"({"last":"l","maybe":null})", "missing field `first`"},
        ReadCase{"Presences", R"({"first":"f","last":"l"})", "missing field `maybe`"},
        ReadCase{"Presences", R"({"first":"f","last":"l","maybe":null,"note":null})",
                 R"(ok {"count":7,"first":"f","last":"l","maybe":null})"},
        ReadCase{"Presences", R"({"first":"f","last":"l","maybe":"m","count":2,"other":{"x":[1]}})",
                 R"(ok {"count":2,"first":"f","last":"l","maybe":"m"})"},
        // The array form: declaration order, defaults at the end only, the count is the field's position.
        ReadCase{"Presences", R"(["f",3,"l",null,"m"])",
                 R"(ok {"count":3,"first":"f","last":"l","maybe":"m"})"},
        ReadCase{"Presences", "[]", "invalid length 0, expected struct Presences with 5 elements"},
        ReadCase{"Presences", R"(["f"])", "invalid length 2, expected struct Presences with 5 elements"},
        ReadCase{"Presences", R"(["f",1,"l"])",
                 "invalid length 3, expected struct Presences with 5 elements"},
        ReadCase{"Presences", R"(["f",1,"l",null])",
                 "invalid length 4, expected struct Presences with 5 elements"},
        ReadCase{"Presences", R"(["f",1,"l",null,null,6])",
                 "invalid length 6, expected fewer elements in array"},
        ReadCase{"Presences", R"(["f",1,"l",null,null,6,7])",
                 "invalid length 7, expected fewer elements in array"},
        ReadCase{"Presences", R"([1,1,"l",null,null,6])", "invalid type: integer `1`, expected a string"},
        ReadCase{"Single", "[]", "invalid length 0, expected struct Single with 1 element"},
        ReadCase{"Single", R"([["a","b"]])", R"(ok {"apps":["a","b"]})"},
        // Lists: any other kind is refused, a bad element reports its own error unchanged.
        ReadCase{"Lists", R"({"names":{}})", "invalid type: map, expected a sequence"},
        ReadCase{"Lists", R"({"names":null})", "invalid type: null, expected a sequence"},
        ReadCase{"Lists", R"({"names":["a",2]})", "invalid type: integer `2`, expected a string"},
        ReadCase{"Lists", R"({"names":[],"ids":[1,-2]})", "invalid value: integer `-2`, expected u64"},
        ReadCase{"Lists", R"({"names":[]})", R"(ok {"ids":[],"names":[],"whole":null})"},
        ReadCase{"Lists", R"({"names":[],"whole":{"b":[null]},"maybe_whole":null})",
                 R"(ok {"ids":[],"names":[],"whole":{"b":[null]}})"},
        ReadCase{"Lists", R"({"names":[],"maybe_whole":false})",
                 R"(ok {"ids":[],"maybe_whole":false,"names":[],"whole":null})"},
        ReadCase{"Lists", R"(["a"])", "invalid type: string \"a\", expected a sequence"},
        // Remainder maps keep every undeclared member, ordered by key.
        ReadCase{"Collecting", R"({"width":2,"b":{"z":1},"a":null})",
                 R"(ok {"a":null,"b":{"z":1},"width":2.0})"},
        ReadCase{"Collecting", R"({"b":1,"a":2})", "missing field `width`"},
        ReadCase{"Collecting", R"({"width":2})", R"(ok {"width":2.0})"}),
    velkor_test::case_name(&ReadCase::type, &ReadCase::json));

TEST(RecordReading, ReadsEveryWidthAtItsLimits) {
  EXPECT_EQ(read_sample({"Numbers", kNumbersOk, ""}), "ok " + std::string(kNumbersOk));
  EXPECT_EQ(
      read_sample({"Numbers",
                   R"({"u32":0,"u64":0,"i32":2147483647,"i64":9223372036854775807,"f64":3,)"
                   R"("flag":false,"text":""})",
                   ""}),
      R"(ok {"f64":3.0,"flag":false,"i32":2147483647,"i64":9223372036854775807,"text":"","u32":0,"u64":0})");
}

TEST(RecordReading, ReadingTwiceGivesTheSameResult) {
  const auto value = ovro_driver_contract::Value::parse(R"({"first":"f","last":"l","maybe":null,"zz":[1]})");
  auto once = ovro_driver_contract::read<sample::Presences>(value);
  auto twice = ovro_driver_contract::read<sample::Presences>(value);
  ASSERT_TRUE(once && twice);
  EXPECT_EQ(ovro_driver_contract::write(*once), ovro_driver_contract::write(*twice));
}

// What the writer gives, the reader takes back unchanged; a required member that may be null stays.
TEST(RecordReading, WrittenValuesReadBackToThemselves) {
  const std::pair<CanonicalReader, std::string_view> cases[] = {
      {&sample::canonical<sample::Presences>, R"({"first":"f","last":"l","maybe":null})"},
      {&sample::canonical<sample::Presences>, R"(["f",1,"l",null,null])"},
      {&sample::canonical<sample::Lists>, R"({"names":[],"whole":null,"maybe_whole":{"a":null}})"},
      {&sample::canonical<sample::Collecting>, R"({"width":2,"rest":1})"},
  };
  for (const auto& [reader, json] : cases) {
    const std::string once = outcome_of(reader, json);
    ASSERT_TRUE(once.starts_with("ok ")) << json << ": " << once;
    EXPECT_EQ(outcome_of(reader, once.substr(3)), once) << json;
  }
}

TEST(RecordReading, BufferedSourceReachesEveryEnumerationField) {
  using ovro_driver_contract::EnumSource;
  using ovro_driver_contract::Value;
  const Value entries = Value::parse(R"({"capture_scope":{"window":{}},"escalation_reason":{"other":{}}})");
  auto buffered = ovro_driver_contract::Codec<sample::ScopePart>::read(Value(entries), EnumSource::buffered);
  ASSERT_TRUE(buffered) << buffered.error().message;
  EXPECT_EQ(ovro_driver_contract::write(*buffered).dump(),
            R"({"capture_scope":"window","escalation_reason":"other"})");
  auto plain = ovro_driver_contract::read<sample::ScopePart>(Value(entries));
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message, "invalid type: map, expected unit");
}

}  // namespace
