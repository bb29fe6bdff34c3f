// Policies as people write them, over call arguments as large as a call carries (just under 1 MiB):
// each reads its arguments once with a few operations per member, and decides at the default budget
// through the loaded policy file, as a tool call is decided. Membership in a set is a lookup, so an
// allow-list of any length costs a few comparisons per name it is asked about, not a scan of it.

#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "case_name.hpp"
#include "lazy.hpp"
#include "ovro_driver_core/policy.hpp"
#include "support/json.hpp"
#include "temp_dir.hpp"

namespace {

namespace core = ovro_driver_core;
using Json = support::json::Value;

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr const char* kHead = "package ovro.policy\nimport rego.v1\n";

// What a row decides over, built by the test that decides.
struct Call {
  std::string policy;
  Json arguments;
};

struct Ordinary {
  std::string name;
  velkor_test::Lazy<Call> call;
  std::string decision;  // "allow" or "deny"
};

void PrintTo(const Ordinary& c, std::ostream* os) {
  *os << c.name;
}

std::string numbered(const std::string& prefix, std::size_t i, std::size_t width) {
  std::string digits = std::to_string(i);
  return prefix + std::string(width > digits.size() ? width - digits.size() : 0, '0') + digits;
}

// A constant allow-list of `entries` names and `every a in apps { a in allowed }` over `asked` names:
// the last ones in the set's order (where a scan finds them last), one of them missing when `one_missing`.
Call allow_list_call(std::size_t entries, std::size_t asked, bool one_missing) {
  std::set<std::string> names;
  for (std::size_t i = 0; i < entries; ++i) {
    names.insert("com.example.app" + std::to_string(i));
  }
  std::string policy = std::string(kHead) + "allowed := {";
  bool first = true;
  for (const auto& n : names) {
    policy += (first ? "\"" : ", \"") + n + "\"";
    first = false;
  }
  policy += "}\nallow if every a in input.arguments.apps { a in allowed }\n";
  Json apps = Json::array();
  auto it = names.end();
  for (std::size_t i = 0; i < asked; ++i) {
    apps.push_back(*--it);
  }
  if (one_missing) {
    apps.push_back("com.example.missing");
  }
  return {policy, Json{{"apps", std::move(apps)}}};
}

Ordinary allow_list(std::size_t entries, std::size_t asked, bool one_missing) {
  return {"allow-list of " + std::to_string(entries) + " names, " + std::to_string(asked) + " asked" +
              (one_missing ? " and one missing" : ""),
          [=] { return allow_list_call(entries, asked, one_missing); }, one_missing ? "deny" : "allow"};
}

// `some k, v in m; v == "last"` over 55,000 keys, the match the last of them.
Call some_key_and_value_call() {
  Json m = Json::object();
  for (std::size_t i = 0; i < 55'000; ++i) {
    m[numbered("key-", i, 6)] = i + 1 == 55'000 ? "last" : "v";
  }
  return {std::string(kHead) + "allow if {\n  some k, v in input.arguments.m\n  v == \"last\"\n}\n",
          Json{{"m", std::move(m)}}};
}

Call every_path_startswith_call() {
  Json paths = Json::array();
  for (std::size_t i = 0; i < 38'000; ++i) {
    paths.push_back(numbered("/home/user/f", i, 6) + ".txt");
  }
  return {
      std::string(kHead) + "allow if every p in input.arguments.paths { startswith(p, \"/home/user/\") }\n",
      Json{{"paths", std::move(paths)}}};
}

Call count_of_comprehension_call() {
  Json l = Json::array();
  for (std::size_t i = 0; i < 45'000; ++i) {
    l.push_back(std::int64_t{1'000'000'000'000'000} + static_cast<std::int64_t>(i));
  }
  return {std::string(kHead) + "allow if count([v | some v in input.arguments.l; v > 5]) > 0\n",
          Json{{"l", std::move(l)}}};
}

Call count_of_split_call() {
  std::string text;
  for (std::size_t i = 0; i < 93'367; ++i) {
    text += (i == 0 ? "" : " ") + numbered("word", i % 100'000, 6);
  }
  return {std::string(kHead) + "allow if count(split(input.arguments.text, \" \")) == 93367\n",
          Json{{"text", std::move(text)}}};
}

std::vector<Ordinary> rows() {
  return {allow_list(5'000, 40, false),
          allow_list(20'000, 40, false),
          allow_list(20'000, 40, true),
          allow_list(20'000, 1'000, false),
          {"some key and value over 55,000 keys", some_key_and_value_call, "allow"},
          {"every path of 38,000 starts with the home folder", every_path_startswith_call, "allow"},
          {"count of a comprehension over 45,000 numbers", count_of_comprehension_call, "allow"},
          {"count of split of 93,367 words", count_of_split_call, "allow"}};
}

std::string decide(const std::string& file, const Json& arguments) {
  auto loaded = core::load_permission_policy(file);
  if (!loaded) {
    return "refused: " + loaded.error().cause;
  }
  auto decision = core::decide_permission_policy(*loaded, "click", arguments);
  if (std::holds_alternative<core::PolicyAllow>(decision)) {
    return "allow";
  }
  if (std::holds_alternative<core::PolicyDeny>(decision)) {
    return "deny";
  }
  return "error: " + std::get<core::PolicyFailure>(decision).message;
}

class RegoOrdinaryWork : public testing::TestWithParam<Ordinary> {};

TEST_P(RegoOrdinaryWork, DecidesAtTheDefaultBudget) {
  const Ordinary& c = GetParam();
  const Call& call = *c.call;
  ASSERT_LT(call.arguments.dump().size(), kMiB) << "as large as a call carries";
  velkor_test::TempDir dir("ordinary-work");
  const std::string file = dir.write("policy.rego", call.policy).string();
  EXPECT_EQ(decide(file, call.arguments), c.decision);
}

INSTANTIATE_TEST_SUITE_P(JustUnderAMiB, RegoOrdinaryWork, testing::ValuesIn(rows()),
                         velkor_test::case_name(&Ordinary::name));

}  // namespace
