// JSON reading under every duplicate-key policy and depth limit, and the writers: an accepted value
// written compactly, pretty or as a script literal reads back to the same value; the compact form is
// a fixed point; a text without duplicate keys reads the same under every policy; a value accepted
// under a depth limit is accepted, the same, under a larger one; a refusal's offset lies in the text.
// The reading that keeps integers past 64 bits exact refuses only what the plain one refuses (huge
// integers aside), for the same reason, and its written forms read back exactly.

#include "support/json.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_target.hpp"
#include "support/json_document.hpp"
#include "support/json_exact.hpp"

namespace {

namespace json = support::json;
using json::DuplicateKeys;

constexpr std::array kPolicies{DuplicateKeys::refuse, DuplicateKeys::last_wins, DuplicateKeys::first_wins};
constexpr std::array<std::size_t, 4> kDepths{128, 0, 2, 7};

json::ParseOptions options_of(std::uint8_t selector) {
  json::ParseOptions options;
  options.duplicates = kPolicies[selector % 3];
  const unsigned nested = (selector / 3) % 4;
  if (nested > 0) {
    options.nested_duplicates = kPolicies[nested - 1];
  }
  options.max_depth = kDepths[(selector / 12) % 4];
  return options;
}

void check_written_forms(const json::Value& value, std::size_t max_depth, bool exact) {
  const json::ParseOptions strict{.duplicates = DuplicateKeys::refuse, .max_depth = max_depth};
  const auto read = [&](std::string_view text) {
    return exact ? json::parse_exact(text, strict) : json::parse(text, strict);
  };
  const std::string compact = json::write_compact(value);
  const auto from_compact = read(compact);
  fuzz::check(from_compact && json::typed_equal(*from_compact, value), "the compact form reads back");
  fuzz::check(json::write_compact(*from_compact) == compact, "the compact form is a fixed point");

  const auto from_pretty = read(json::write_pretty(value));
  fuzz::check(from_pretty && json::typed_equal(*from_pretty, value), "the pretty form reads back");

  const std::string script = json::write_script_literal(value);
  for (unsigned char c : script) {
    fuzz::check(c < 0x80 && c != '<' && c != '>' && c != '&', "a script literal is inert ASCII");
  }
  const auto from_script = read(script);
  fuzz::check(from_script && json::typed_equal(*from_script, value), "the script literal reads back");
}

// The plain reading's refusal of an integer too large for a double:
// "number overflow parsing '<digits>' at byte <offset>".
bool is_integer_overflow(std::string_view message) {
  constexpr std::string_view kPrefix = "number overflow parsing '";
  const auto close = message.rfind('\'');
  if (!message.starts_with(kPrefix) || close == std::string_view::npos || close < kPrefix.size()) {
    return false;
  }
  std::string_view number = message.substr(kPrefix.size(), close - kPrefix.size());
  if (number.starts_with('-')) {
    number.remove_prefix(1);
  }
  return !number.empty() && number.find_first_not_of("0123456789") == std::string_view::npos;
}

void check_exact(std::string_view text, const json::ParseOptions& options) {
  const auto exact = json::parse_exact(text, options);
  const auto plain = json::parse(text, options);
  if (!exact) {
    // Besides what the plain reading refuses, the exact one refuses a nonzero real that a double holds
    // only as zero.
    constexpr std::string_view kUnderflow = "number underflow parsing '";
    if (const std::string_view message = exact.error().message; message.starts_with(kUnderflow)) {
      const auto number = message.substr(kUnderflow.size(), message.rfind('\'') - kUnderflow.size());
      const auto alone = json::parse(number);
      fuzz::check(alone && alone->is_number_float() && alone->get<double>() == 0 &&
                      number.substr(0, number.find_first_of("eE")).find_first_of("123456789") !=
                          std::string_view::npos,
                  "an underflow refused is a nonzero number the plain reading makes zero");
      return;
    }
    fuzz::check(!plain, "the exact reading refuses only what the plain one refuses");
    // The plain reading stops at the first integer past a double's range; the exact one keeps it and
    // may find its fault further on.
    const bool stopped_at_huge_integer =
        is_integer_overflow(plain.error().message) && exact.error().offset > plain.error().offset;
    fuzz::check(stopped_at_huge_integer || (plain.error().message == exact.error().message &&
                                            plain.error().offset == exact.error().offset),
                "the exact reading refuses as the plain one does");
    return;
  }
  fuzz::accepted();
  check_written_forms(*exact, options.max_depth, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const json::ParseOptions options = options_of(data[0]);
  const std::string_view text = fuzz::text_of(data + 1, size - 1);
  if ((data[0] / 48) % 2 == 1) {
    check_exact(text, options);
    return 0;
  }
  const auto value = json::parse(text, options);
  const auto document = json::parse_document(text, options);
  fuzz::check(document.has_value() == value.has_value(), "the document form takes the texts the tree takes");
  if (!document) {
    fuzz::check(
        document.error().message == value.error().message && document.error().offset == value.error().offset,
        "the document form refuses as the tree does");
  } else {
    fuzz::check(json::typed_equal(json::to_value(document->root()), *value),
                "the document holds the tree's value");
  }
  if (!value) {
    fuzz::check(value.error().offset <= text.size(), "a refusal points into the text");
    fuzz::check(!value.error().message.empty(), "a refusal says why");
    return 0;
  }
  fuzz::accepted();
  check_written_forms(*value, options.max_depth, false);

  // Without duplicate keys the policies cannot differ.
  const auto strict =
      json::parse(text, {.duplicates = DuplicateKeys::refuse, .max_depth = options.max_depth});
  if (strict) {
    fuzz::check(json::typed_equal(*strict, *value),
                "a text without duplicates reads alike under every policy");
  }
  if (options.max_depth < 128) {
    auto deeper = options;
    deeper.max_depth = 128;
    const auto again = json::parse(text, deeper);
    fuzz::check(again && json::typed_equal(*again, *value), "a larger depth limit accepts the same value");
  }
  return 0;
}
