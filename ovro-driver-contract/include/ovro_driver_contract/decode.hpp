#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/json.hpp"
#include "support/json_document.hpp"

namespace ovro_driver_contract {

// The parsed JSON tree every reader takes: objects iterate their keys in byte order, and numbers keep
// the unsigned, negative and floating-point forms apart.
using Value = support::json::Value;
// What the readers walk: one node of a compact document, read from a text or copied from a Value.
// Its objects show their keys in byte order, as a Value's do, so both give the same errors.
using Document = support::json::Document;
using Node = support::json::Node;

// One reading failure. The text is final: enclosing readers pass it on unchanged.
struct DecodeError {
  std::string message;
  friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

template <class T>
using Read = std::expected<T, DecodeError>;

// The offending value as the error texts name it: "null", "boolean `true`", "integer `-1`",
// "floating point `1.5`", "string \"...\"", "sequence", "map".
std::string describe_unexpected(Node value);

// The shortest text that reads back as the same double, positional between 1e-5 and 1e16.
std::string format_float(double value);

// A list of names in backticks: one alone, two joined by " or ", more after "one of ".
std::string name_list(std::span<const std::string_view> names);

DecodeError invalid_type(Node found, std::string_view expected);
DecodeError invalid_value(Node found, std::string_view expected);
DecodeError invalid_length(std::size_t count, std::string_view expected);
DecodeError missing_field(std::string_view key);
DecodeError duplicate_field(std::string_view key);
DecodeError unknown_field(std::string_view key, std::span<const std::string_view> expected);
DecodeError unknown_variant(std::string_view name, std::span<const std::string_view> expected);

// Readers of plain field values.
Read<bool> read_bool_value(Node value);
Read<std::string> read_string_value(Node value);
Read<std::uint32_t> read_u32_value(Node value);
Read<std::uint64_t> read_u64_value(Node value);
Read<std::int32_t> read_i32_value(Node value);
Read<std::int64_t> read_i64_value(Node value);
// Refuses NaN and the infinities, which JSON cannot carry.
Read<double> read_f64_value(Node value);

// The first NaN or infinity anywhere in the value, members in key order, as an invalid-value error.
// Members a record ignores or keeps as they are are read by no number reader, yet are written out
// with the value.
std::optional<DecodeError> first_non_finite_number(Node value);

// Contract replies are parsed with duplicate keys refused: an object that names a member twice is not
// a contract value, and letting either copy win would let a second value slip past the first's check.
// Returns the parser's message on failure. The document form is the one to check a large reply with:
// the same reading, without a tree of heap blocks.
std::expected<Value, std::string> parse_contract_json(std::string_view text);
std::expected<Document, std::string> parse_contract_document(std::string_view text);

}  // namespace ovro_driver_contract
