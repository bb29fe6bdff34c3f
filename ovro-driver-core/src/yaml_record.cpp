#include "ovro_driver_core/yaml_record.hpp"

#include <algorithm>
#include <limits>

namespace ovro_driver_core::yaml {

std::string ReadError::to_string() const {
  std::string out;
  if (!path.empty()) {
    out = path + ": ";
  }
  out += message;
  out += " at line " + std::to_string(mark.line) + " column " + std::to_string(mark.column);
  return out;
}

ReadError ReadContext::error(const Node& at, std::string message) const {
  std::string path;
  for (const std::string& segment : segments_) {
    if (!path.empty() && segment.front() != '[') {
      path += '.';
    }
    path += segment;
  }
  return ReadError{std::move(message), std::move(path), at.mark};
}

ReadError ReadContext::invalid_type(const Node& at, std::string_view expected) const {
  return error(at, "invalid type: " + describe_found(at) + ", expected " + std::string(expected));
}

ReadError ReadContext::invalid_value(const Node& at, std::string_view expected) const {
  return error(at, "invalid value: " + describe_found(at) + ", expected " + std::string(expected));
}

void ReadContext::push_key(std::string_view key) {
  segments_.emplace_back(key);
}

void ReadContext::push_index(std::size_t index) {
  segments_.push_back("[" + std::to_string(index) + "]");
}

std::string expected_keys(std::initializer_list<std::string_view> keys) {
  std::string out;
  if (keys.size() == 0) {
    return "no fields";
  }
  if (keys.size() > 2) {
    out = "one of ";
  }
  std::size_t i = 0;
  for (std::string_view key : keys) {
    if (i > 0) {
      out += keys.size() == 2 ? " or " : ", ";
    }
    out += "`" + std::string(key) + "`";
    ++i;
  }
  return out;
}

std::expected<void, ReadError> read_struct(ReadContext& context, const Node& node, std::string_view name,
                                           std::initializer_list<std::string_view> keys,
                                           std::initializer_list<std::size_t> required,
                                           const FieldReader& field, bool skip_unknown) {
  if (node.kind != NodeKind::mapping && !node.is_empty()) {
    return std::unexpected(context.invalid_type(node, "struct " + std::string(name)));
  }
  std::vector<bool> seen(keys.size(), false);
  for (const auto& [key, value] : node.entries) {
    if (key.kind != NodeKind::scalar) {
      return std::unexpected(context.invalid_type(key, "field identifier"));
    }
    const auto found = std::find(keys.begin(), keys.end(), std::string_view(key.text));
    if (found == keys.end()) {
      if (skip_unknown) {
        continue;
      }
      return std::unexpected(
          context.error(key, "unknown field `" + key.text + "`, expected " + expected_keys(keys)));
    }
    const auto index = static_cast<std::size_t>(found - keys.begin());
    if (seen[index]) {
      return std::unexpected(context.error(key, "duplicate field `" + key.text + "`"));
    }
    seen[index] = true;
    PathSegment segment(context, key.text);
    if (auto read = field(index, value); !read) {
      return read;
    }
  }
  for (std::size_t index : required) {
    if (!seen[index]) {
      return std::unexpected(
          context.error(node, "missing field `" + std::string(*(keys.begin() + index)) + "`"));
    }
  }
  return {};
}

std::expected<void, ReadError> read_list(
    ReadContext& context, const Node& node,
    const std::function<std::expected<void, ReadError>(const Node&)>& item) {
  if (node.is_empty()) {
    return {};
  }
  if (node.kind != NodeKind::sequence) {
    return std::unexpected(context.invalid_type(node, "a sequence"));
  }
  for (std::size_t i = 0; i < node.items.size(); ++i) {
    PathSegment segment(context, i);
    if (auto read = item(node.items[i]); !read) {
      return read;
    }
  }
  return {};
}

Read<std::string> read_text(ReadContext& context, const Node& node) {
  // Untagged, any scalar is its text; one tagged as a number, boolean or null is that value instead.
  if (node.kind != NodeKind::scalar ||
      (!node.tag.empty() && resolve_scalar(node).type != ScalarType::string)) {
    return std::unexpected(context.invalid_type(node, "a string"));
  }
  return node.text;
}

Read<std::optional<std::string>> read_optional_text(ReadContext& context, const Node& node) {
  if (node.is_null()) {
    return std::optional<std::string>();
  }
  auto text = read_text(context, node);
  if (!text) {
    return std::unexpected(text.error());
  }
  return std::optional<std::string>(std::move(*text));
}

Read<bool> read_bool(ReadContext& context, const Node& node) {
  const ResolvedScalar value = resolve_scalar(node);
  if (node.kind != NodeKind::scalar || value.type != ScalarType::boolean) {
    return std::unexpected(context.invalid_type(node, "a boolean"));
  }
  return value.boolean;
}

namespace {

// An integer of the given range; a negative value for an unsigned type is a type mismatch, a value
// past the range an invalid value.
template <typename T>
Read<T> read_integer(ReadContext& context, const Node& node, std::string_view expected) {
  const ResolvedScalar value = resolve_scalar(node);
  if (node.kind != NodeKind::scalar || value.type != ScalarType::integer ||
      (value.negative && !std::numeric_limits<T>::is_signed)) {
    return std::unexpected(context.invalid_type(node, expected));
  }
  if (value.wide) {
    return std::unexpected(context.invalid_value(node, expected));
  }
  if (value.negative) {
    if (value.magnitude > static_cast<std::uint64_t>(std::numeric_limits<T>::max()) + 1) {
      return std::unexpected(context.invalid_value(node, expected));
    }
    return static_cast<T>(0 - value.magnitude);
  }
  if (value.magnitude > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
    return std::unexpected(context.invalid_value(node, expected));
  }
  return static_cast<T>(value.magnitude);
}

}  // namespace

Read<std::uint32_t> read_u32(ReadContext& context, const Node& node) {
  return read_integer<std::uint32_t>(context, node, "u32");
}

Read<std::int64_t> read_i64(ReadContext& context, const Node& node) {
  return read_integer<std::int64_t>(context, node, "i64");
}

Read<std::uint64_t> read_u64(ReadContext& context, const Node& node) {
  return read_integer<std::uint64_t>(context, node, "u64");
}

Read<support::json::Value> read_any(ReadContext& context, const Node& node) {
  using support::json::Value;
  if (node.kind == NodeKind::sequence) {
    Value array = Value::array();
    for (std::size_t i = 0; i < node.items.size(); ++i) {
      PathSegment segment(context, i);
      auto item = read_any(context, node.items[i]);
      if (!item) {
        return item;
      }
      array.push_back(std::move(*item));
    }
    return array;
  }
  if (node.kind == NodeKind::mapping) {
    Value object = Value::object();
    for (const auto& [key, item] : node.entries) {
      if (key.kind != NodeKind::scalar) {
        return std::unexpected(context.invalid_type(key, "a string key"));
      }
      if (object.contains(key.text)) {
        return std::unexpected(context.error(key, "duplicate entry with key \"" + key.text + "\""));
      }
      PathSegment segment(context, key.text);
      auto value = read_any(context, item);
      if (!value) {
        return value;
      }
      object[key.text] = std::move(*value);
    }
    return object;
  }
  return *to_json(node);
}

Read<Node> parse_root(std::string_view bytes) {
  auto document = parse_document(bytes);
  if (!document) {
    return std::unexpected(ReadError{std::move(document.error().message), {}, document.error().mark});
  }
  if (!*document) {
    return Node{};
  }
  return std::move(**document);
}

}  // namespace ovro_driver_core::yaml
