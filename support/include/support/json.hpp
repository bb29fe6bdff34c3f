#pragma once

// JSON reading with explicit policies, and the writers every wire format and file of the product uses.
// Values are nlohmann's default json: objects keep their members in ascending byte order of the keys.
// Where a wire form fixes the order of its keys, it is built as an OrderedValue, whose objects keep
// their members in the order they were inserted, and written by the same compact writer.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace support::json {

using Value = nlohmann::json;
using OrderedValue = nlohmann::ordered_json;

enum class DuplicateKeys { refuse, last_wins, first_wins };

struct ParseOptions {
  DuplicateKeys duplicates = DuplicateKeys::refuse;
  // Deepest nesting of arrays and objects accepted; a bare scalar has depth 0, "[]" depth 1.
  std::size_t max_depth = 128;
  // Policy for objects below the top-level one; unset means `duplicates` everywhere. Record readers
  // refuse a repeated field of their own while the free-form values inside keep the last occurrence.
  std::optional<DuplicateKeys> nested_duplicates;
};

// `offset` is the byte index at which the fault was found; faults at the end of the text give its length.
struct ParseError {
  std::string message;
  std::size_t offset = 0;
};

// Strict RFC 8259 reading: one value, only white space (space, tab, CR, LF) around it, no byte-order
// mark, valid UTF-8 in strings. Integers that fit stay unsigned or signed 64-bit; anything written
// with a fraction or an exponent, and integers beyond 64 bits, become doubles.
std::expected<Value, ParseError> parse(std::string_view text, const ParseOptions& options = {});

// No white space, keys in byte order; strings escape only '"', '\' and controls below U+0020;
// doubles in the shortest form that reads back exactly, always with a fraction or an exponent. NaN and
// the infinities, which JSON cannot hold, are written as null with a warning on the "support::json" log
// target; values that must reach their reader as they are are checked for them before they are written.
std::string write_compact(const Value& value);
void append_compact(std::string& out, const Value& value);
// The same rules, members in the order the object holds them.
std::string write_compact(const OrderedValue& value);
void append_compact(std::string& out, const OrderedValue& value);
// One string as the compact writer writes a string value, for writers that lay out their own members.
void append_compact_string(std::string& out, std::string_view text);

// Two spaces per level, one member or element per line, ": " after keys, no final newline.
std::string write_pretty(const Value& value);

// Pure ASCII, safe to splice into a script a page evaluates, even inside an HTML script element.
std::string write_script_literal(const Value& value);

// Structural equality that keeps JSON kinds apart: 1, 1.0 and "1" are three different values.
// Signed and unsigned integers of the same value are equal.
bool typed_equal(const Value& a, const Value& b);

// Appends the bytes as a JSON array of integers, e.g. "[0,255,16]".
void append_byte_array(std::string& out, std::span<const std::uint8_t> bytes);
// Appends each byte's number followed by ",", e.g. "0,255,16,": the pieces of an array written while
// its bytes arrive; the writer opens it and turns the last comma into "]".
void append_byte_elements(std::string& out, std::span<const std::uint8_t> bytes);

}  // namespace support::json
