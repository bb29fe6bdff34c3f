#pragma once

// Reading records out of a YAML tree with the messages the manifest and policy formats promise:
// missing, unknown and repeated fields, type mismatches, and the position of the offending node.

#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovro_driver_core/yaml_node.hpp"

namespace ovro_driver_core::yaml {

struct ReadError {
  std::string message;  // the bare message, as the formats quote it
  std::string path;  // keys and list positions from the root ("resources.files.read[0]"); empty at the root
  Mark mark;
  // Refused whichever variant an untagged alternative tries: the alternative passes it on, with its own
  // position, rather than saying that no variant matched.
  bool settled = false;

  // "resources.files.read[0]: {message} at line 5 column 7" (no path and colon at the root).
  std::string to_string() const;
};

template <typename T>
using Read = std::expected<T, ReadError>;
using Status = std::expected<void, ReadError>;

// Stores a read value into `out`, or passes the failure on.
template <typename T, typename U>
Status assign(Read<U> read, T& out) {
  if (!read) {
    return std::unexpected(std::move(read.error()));
  }
  out = std::move(*read);
  return {};
}

// The key path to the node being read, kept while descending.
class ReadContext {
 public:
  ReadError error(const Node& at, std::string message) const;
  ReadError invalid_type(const Node& at, std::string_view expected) const;
  ReadError invalid_value(const Node& at, std::string_view expected) const;

  void push_key(std::string_view key);
  void push_index(std::size_t index);
  void pop() { segments_.pop_back(); }

 private:
  std::vector<std::string> segments_;
};

// Scoped path segment.
class PathSegment {
 public:
  PathSegment(ReadContext& context, std::string_view key) : context_(context) { context.push_key(key); }
  PathSegment(ReadContext& context, std::size_t index) : context_(context) { context.push_index(index); }
  ~PathSegment() { context_.pop(); }
  PathSegment(const PathSegment&) = delete;
  PathSegment& operator=(const PathSegment&) = delete;

 private:
  ReadContext& context_;
};

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_keys(std::initializer_list<std::string_view> keys);

// Reads a mapping as the record `name` (an empty value reads as a mapping without keys). Each known key
// is handed to `field` with its index in `keys`; unknown keys fail unless `skip_unknown`; a repeated key
// fails at its second occurrence; afterwards the first absent key among `required` (declared order)
// fails as missing.
using FieldReader = std::function<std::expected<void, ReadError>(std::size_t field, const Node& value)>;
std::expected<void, ReadError> read_struct(ReadContext& context, const Node& node, std::string_view name,
                                           std::initializer_list<std::string_view> keys,
                                           std::initializer_list<std::size_t> required,
                                           const FieldReader& field, bool skip_unknown = false);

// A sequence item by item; an empty value is an empty list; anything else expects "a sequence".
std::expected<void, ReadError> read_list(
    ReadContext& context, const Node& node,
    const std::function<std::expected<void, ReadError>(const Node&)>& item);

// Any untagged scalar as its text, or one tagged as text (a sequence, a mapping or a scalar tagged as
// another type expects "a string").
Read<std::string> read_text(ReadContext& context, const Node& node);
// Absent for an empty value or a plain null word, else read_text.
Read<std::optional<std::string>> read_optional_text(ReadContext& context, const Node& node);
Read<bool> read_bool(ReadContext& context, const Node& node);
Read<std::uint32_t> read_u32(ReadContext& context, const Node& node);
Read<std::int64_t> read_i64(ReadContext& context, const Node& node);
Read<std::uint64_t> read_u64(ReadContext& context, const Node& node);
// Any node as its neutral JSON value; mapping keys must be scalars and appear once.
Read<support::json::Value> read_any(ReadContext& context, const Node& node);

// parse_document, then the root node; an empty stream reads as an empty value.
Read<Node> parse_root(std::string_view bytes);

}  // namespace ovro_driver_core::yaml
