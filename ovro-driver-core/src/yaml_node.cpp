#include "ovro_driver_core/yaml_node.hpp"

#include <yaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "byte_order_mark.hpp"
#include "integer_bases.hpp"
#include "support/json_exact.hpp"
#include "support/unicode.hpp"

namespace ovro_driver_core::yaml {

namespace {

constexpr std::string_view kStrTag = "tag:yaml.org,2002:str";

Mark mark_of(const yaml_mark_t& mark) {
  return Mark{mark.line + 1, mark.column + 1};
}

std::string owned_text(const yaml_char_t* text) {
  return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
}

struct Anchored {
  Node node;
  std::size_t count = 0;   // nodes in the subtree
  std::size_t height = 0;  // container levels in the subtree
};

struct Frame {
  Node node;
  std::optional<Node> key;  // mappings: a key waiting for its value
  std::string anchor;
  std::size_t count = 1;
  std::size_t height = 1;
};

struct ParserHandle {
  yaml_parser_t parser;
  ParserHandle() { yaml_parser_initialize(&parser); }
  ~ParserHandle() { yaml_parser_delete(&parser); }
  ParserHandle(const ParserHandle&) = delete;
  ParserHandle& operator=(const ParserHandle&) = delete;
};

struct EventHandle {
  yaml_event_t event{};
  bool live = false;
  ~EventHandle() { reset(); }
  void reset() {
    if (live) {
      yaml_event_delete(&event);
      live = false;
    }
  }
};

bool all_of(std::string_view text, std::string_view allowed) {
  return !text.empty() && text.find_first_not_of(allowed) == std::string_view::npos;
}

// A scalar that resolves as an integer written in base 2, 8 or 16: its digits after the prefix.
struct Prefixed {
  std::string_view digits;
  int base = 16;
};

std::optional<Prefixed> prefixed_integer(const Node& scalar) {
  if (scalar.kind != NodeKind::scalar || !scalar.plain || scalar.tag == kStrTag) {
    return std::nullopt;
  }
  std::string_view body = scalar.text;
  if (body.starts_with('+') || body.starts_with('-')) {
    body.remove_prefix(1);
  }
  if (body.size() <= 2 || body[0] != '0' || (body[1] != 'x' && body[1] != 'o' && body[1] != 'b')) {
    return std::nullopt;
  }
  const int base = body[1] == 'x' ? 16 : body[1] == 'o' ? 8 : 2;
  const std::string_view allowed = base == 16 ? "0123456789abcdefABCDEF" : base == 8 ? "01234567" : "01";
  if (!all_of(body.substr(2), allowed)) {
    return std::nullopt;
  }
  return Prefixed{body.substr(2), base};
}

// The refusal of a scalar that is an integer in base 2, 8 or 16 with too many digits to convert.
std::optional<ParseError> unconvertible_integer(const Node& scalar) {
  auto prefixed = prefixed_integer(scalar);
  if (!prefixed || decimal_of_digits(prefixed->digits, prefixed->base)) {
    return std::nullopt;
  }
  return ParseError{"an integer in base " + std::to_string(prefixed->base) + " may have at most " +
                        std::to_string(kMaxConvertedDigits) + " decimal digits",
                    scalar.mark};
}

class TreeBuilder {
 public:
  explicit TreeBuilder(const Limits& limits) : limits_(limits) {}

  std::expected<std::optional<Node>, ParseError> run(std::string_view bytes) {
    ParserHandle handle;
    yaml_parser_set_input_string(&handle.parser, reinterpret_cast<const unsigned char*>(bytes.data()),
                                 bytes.size());
    yaml_parser_set_encoding(&handle.parser, YAML_UTF8_ENCODING);
    EventHandle event;
    int documents = 0;
    for (;;) {
      event.reset();
      if (yaml_parser_parse(&handle.parser, &event.event) == 0) {
        return std::unexpected(syntax_error(handle.parser));
      }
      event.live = true;
      const yaml_event_t& e = event.event;
      switch (e.type) {
        case YAML_STREAM_END_EVENT:
          return std::move(root_);
        case YAML_DOCUMENT_START_EVENT:
          if (++documents > 1) {
            return std::unexpected(ParseError{std::string(kMoreThanOneDocument), mark_of(e.start_mark)});
          }
          break;
        case YAML_SCALAR_EVENT: {
          Node node;
          node.kind = NodeKind::scalar;
          node.text.assign(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
          node.plain = e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
          node.tag = owned_text(e.data.scalar.tag);
          node.mark = mark_of(e.start_mark);
          if (auto refused = unconvertible_integer(node)) {
            return std::unexpected(std::move(*refused));
          }
          add(std::move(node), owned_text(e.data.scalar.anchor), 1, 0);
          break;
        }
        case YAML_ALIAS_EVENT: {
          auto found = anchors_.find(owned_text(e.data.alias.anchor));
          if (found == anchors_.end()) {
            return std::unexpected(ParseError{"unknown anchor", mark_of(e.start_mark)});
          }
          const Anchored& anchored = found->second;
          if (stack_.size() + anchored.height > limits_.max_depth) {
            return std::unexpected(ParseError{std::string(kRecursionLimit), mark_of(e.start_mark)});
          }
          copied_ += anchored.count;
          if (copied_ > limits_.max_alias_nodes) {
            return std::unexpected(ParseError{std::string(kAliasBudget), mark_of(e.start_mark)});
          }
          add(Node(anchored.node), {}, anchored.count, anchored.height);
          break;
        }
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT: {
          if (stack_.size() + 1 > limits_.max_depth) {
            return std::unexpected(ParseError{std::string(kRecursionLimit), mark_of(e.start_mark)});
          }
          Frame frame;
          const bool sequence = e.type == YAML_SEQUENCE_START_EVENT;
          frame.node.kind = sequence ? NodeKind::sequence : NodeKind::mapping;
          frame.node.tag = owned_text(sequence ? e.data.sequence_start.tag : e.data.mapping_start.tag);
          frame.anchor = owned_text(sequence ? e.data.sequence_start.anchor : e.data.mapping_start.anchor);
          frame.node.mark = mark_of(e.start_mark);
          stack_.push_back(std::move(frame));
          break;
        }
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT: {
          Frame frame = std::move(stack_.back());
          stack_.pop_back();
          add(std::move(frame.node), std::move(frame.anchor), frame.count, frame.height);
          break;
        }
        default:
          break;
      }
    }
  }

 private:
  static ParseError syntax_error(const yaml_parser_t& parser) {
    std::string message = parser.problem != nullptr ? parser.problem : "malformed YAML";
    if (parser.context != nullptr) {
      message += " ";
      message += parser.context;
    }
    return ParseError{std::move(message), mark_of(parser.problem_mark)};
  }

  void add(Node node, std::string anchor, std::size_t count, std::size_t height) {
    if (!anchor.empty()) {
      anchors_[std::move(anchor)] = Anchored{node, count, height};
    }
    if (stack_.empty()) {
      root_ = std::move(node);
      return;
    }
    Frame& parent = stack_.back();
    parent.count += count;
    parent.height = std::max(parent.height, height + 1);
    if (parent.node.kind == NodeKind::sequence) {
      parent.node.items.push_back(std::move(node));
    } else if (!parent.key) {
      parent.key = std::move(node);
    } else {
      parent.node.entries.emplace_back(std::move(*parent.key), std::move(node));
      parent.key.reset();
    }
  }

  const Limits& limits_;
  std::vector<Frame> stack_;
  std::map<std::string, Anchored, std::less<>> anchors_;
  std::optional<Node> root_;
  std::size_t copied_ = 0;  // nodes added by alias copies
};

bool parse_unsigned(std::string_view digits, int base, std::uint64_t& out) {
  if (digits.empty()) {
    return false;
  }
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out, base);
  return ec == std::errc() && end == digits.data() + digits.size();
}

bool is_float_syntax(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    ++i;
  }
  const std::string_view rest = t.substr(i);
  if (rest == ".inf" || rest == ".Inf" || rest == ".INF") {
    return true;
  }
  std::size_t digits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
    ++i;
    ++digits;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    std::size_t fraction = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      ++i;
      ++fraction;
    }
    // "1." is a float, "." is not, ".5" is.
    if (digits == 0 && fraction == 0) {
      return false;
    }
  } else if (digits == 0) {
    return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
      ++i;
    }
    std::size_t exponent = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      ++i;
      ++exponent;
    }
    if (exponent == 0) {
      return false;
    }
  }
  return i == t.size();
}

double parse_float(std::string_view t) {
  const bool negative = !t.empty() && t[0] == '-';
  std::string_view body = t;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    body.remove_prefix(1);
  }
  if (body.size() == 4 && body[0] == '.' && (body[1] == 'i' || body[1] == 'I')) {
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  const std::string copy(t);
  return std::strtod(copy.c_str(), nullptr);
}

void append_double(std::string& out, double value) {
  if (std::isnan(value)) {
    out += ".nan";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-.inf" : ".inf";
    return;
  }
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  out += text;
  if (text.find_first_of(".e") == std::string_view::npos) {
    out += ".0";
  }
}

// Characters a YAML stream may carry raw inside a double-quoted scalar; line breaks other than
// the quote's own escapes are left out too, since they fold when read back.
bool printable_in_quotes(char32_t c) {
  return (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xD7FF && c != 0x2028 && c != 0x2029) ||
         (c >= 0xE000 && c <= 0xFFFD && c != 0xFEFF) || (c >= 0x10000 && c <= 0x10FFFF);
}

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  std::size_t offset = 0;
  while (offset < text.size()) {
    const std::size_t start = offset;
    auto c = support::unicode::decode_next(text, offset);
    if (!c) {
      // libyaml hands over well-formed UTF-8 only.
      ++offset;
      continue;
    }
    if (*c == '"' || *c == '\\') {
      out += '\\';
      out += static_cast<char>(*c);
    } else if (printable_in_quotes(*c)) {
      out.append(text.substr(start, offset - start));
    } else {
      char buffer[16];
      if (*c > 0xFFFF) {
        std::snprintf(buffer, sizeof buffer, "\\U%08X", static_cast<unsigned>(*c));
      } else {
        std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(*c));
      }
      out += buffer;
    }
  }
  out += '"';
}

void write_flow_into(std::string& out, const Node& node) {
  switch (node.kind) {
    case NodeKind::sequence:
      out += '[';
      for (std::size_t i = 0; i < node.items.size(); ++i) {
        out += i == 0 ? "" : ", ";
        write_flow_into(out, node.items[i]);
      }
      out += ']';
      return;
    case NodeKind::mapping:
      out += '{';
      for (std::size_t i = 0; i < node.entries.size(); ++i) {
        out += i == 0 ? "? " : ", ? ";
        write_flow_into(out, node.entries[i].first);
        out += " : ";
        write_flow_into(out, node.entries[i].second);
      }
      out += '}';
      return;
    case NodeKind::scalar:
      break;
  }
  const ResolvedScalar value = resolve_scalar(node);
  switch (value.type) {
    case ScalarType::null:
      out += "null";
      return;
    case ScalarType::boolean:
      out += value.boolean ? "true" : "false";
      return;
    case ScalarType::integer:
      out += integer_text(value);
      return;
    case ScalarType::floating:
      append_double(out, value.floating);
      return;
    case ScalarType::string:
      append_quoted(out, node.text);
      return;
  }
}

}  // namespace

std::string integer_text(const ResolvedScalar& value) {
  if (value.wide) {
    return *value.wide;
  }
  return (value.negative ? "-" : "") + std::to_string(value.magnitude);
}

Node::Node() = default;
Node::~Node() = default;
Node::Node(const Node&) = default;
Node::Node(Node&&) noexcept = default;
Node& Node::operator=(const Node&) = default;
Node& Node::operator=(Node&&) noexcept = default;

bool Node::is_null() const {
  return kind == NodeKind::scalar && plain && tag.empty() &&
         (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL");
}

ResolvedScalar resolve_scalar(const Node& scalar) {
  ResolvedScalar out;
  if (scalar.kind != NodeKind::scalar || !scalar.plain || scalar.tag == kStrTag) {
    return out;
  }
  const std::string_view t = scalar.text;
  if (t.empty() || t == "~" || t == "null" || t == "Null" || t == "NULL") {
    out.type = ScalarType::null;
    return out;
  }
  if (t == "true" || t == "True" || t == "TRUE" || t == "false" || t == "False" || t == "FALSE") {
    out.type = ScalarType::boolean;
    out.boolean = t[0] == 't' || t[0] == 'T';
    return out;
  }
  std::string_view body = t;
  const bool negative = body[0] == '-';
  if (body[0] == '+' || body[0] == '-') {
    body.remove_prefix(1);
  }
  std::uint64_t magnitude = 0;
  bool integer = false;
  if (auto prefixed = prefixed_integer(scalar)) {
    integer = parse_unsigned(prefixed->digits, prefixed->base, magnitude);
    if (!integer) {
      // parse_document refuses an integer too long to convert; a node built by hand keeps it as text.
      auto decimal = decimal_of_digits(prefixed->digits, prefixed->base);
      if (!decimal) {
        return out;
      }
      out.type = ScalarType::integer;
      out.negative = negative;
      out.wide = (negative ? "-" : "") + *decimal;
      return out;
    }
  } else if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'o' || body[1] == 'b')) {
    return out;
  } else if (all_of(body, "0123456789")) {
    if (body.size() > 1 && body[0] == '0') {
      return out;  // not an integer, and not a float either: text
    }
    integer = parse_unsigned(body, 10, magnitude);
    if (!integer) {
      out.type = ScalarType::integer;
      out.negative = negative;
      out.wide = (negative ? "-" : "") + std::string(body);
      return out;
    }
  }
  if (integer) {
    out.type = ScalarType::integer;
    // Below -2^63 a value keeps its digits as one past 64 bits does, whatever base it was written in.
    constexpr std::uint64_t kNegativeLimit = std::uint64_t{1} << 63;
    if (negative && magnitude > kNegativeLimit) {
      out.negative = true;
      out.wide = "-" + std::to_string(magnitude);
      return out;
    }
    out.magnitude = magnitude;
    out.negative = negative && magnitude != 0;
    return out;
  }
  if (is_float_syntax(t)) {
    out.type = ScalarType::floating;
    out.floating = parse_float(t);
    return out;
  }
  const std::string_view nan = t;
  if (nan == ".nan" || nan == ".NaN" || nan == ".NAN") {
    out.type = ScalarType::floating;
    out.floating = std::nan("");
  }
  return out;
}

bool is_string_scalar(const Node& node) {
  return node.kind == NodeKind::scalar && resolve_scalar(node).type == ScalarType::string;
}

std::expected<std::optional<Node>, ParseError> parse_document(std::string_view bytes, const Limits& limits) {
  TreeBuilder builder(limits);
  // The encoding is set rather than detected, so libyaml would read a mark as content.
  return builder.run(without_byte_order_mark(bytes));
}

std::string write_flow(const Node& node) {
  std::string out;
  write_flow_into(out, node);
  return out;
}

std::optional<support::json::Value> to_json(const Node& node) {
  using support::json::Value;
  switch (node.kind) {
    case NodeKind::sequence: {
      Value array = Value::array();
      for (const Node& item : node.items) {
        auto value = to_json(item);
        if (!value) {
          return std::nullopt;
        }
        array.push_back(std::move(*value));
      }
      return array;
    }
    case NodeKind::mapping: {
      Value object = Value::object();
      for (const auto& [key, item] : node.entries) {
        if (key.kind != NodeKind::scalar) {
          return std::nullopt;
        }
        auto value = to_json(item);
        if (!value) {
          return std::nullopt;
        }
        object[key.text] = std::move(*value);
      }
      return object;
    }
    case NodeKind::scalar:
      break;
  }
  const ResolvedScalar value = resolve_scalar(node);
  switch (value.type) {
    case ScalarType::null:
      return Value(nullptr);
    case ScalarType::boolean:
      return Value(value.boolean);
    case ScalarType::integer:
      if (value.wide) {
        return support::json::exact_integer(*value.wide);
      }
      if (value.negative) {
        return Value(static_cast<std::int64_t>(0 - value.magnitude));
      }
      return Value(value.magnitude);
    case ScalarType::floating:
      return Value(value.floating);
    case ScalarType::string:
      return Value(node.text);
  }
  return std::nullopt;
}

std::string describe_found(const Node& node) {
  if (node.kind == NodeKind::mapping) {
    return "map";
  }
  if (node.kind == NodeKind::sequence) {
    return "sequence";
  }
  const ResolvedScalar value = resolve_scalar(node);
  std::string out;
  switch (value.type) {
    case ScalarType::null:
      return "unit value";
    case ScalarType::boolean:
      return value.boolean ? "boolean `true`" : "boolean `false`";
    case ScalarType::integer:
      return "integer `" + integer_text(value) + "`";
    case ScalarType::floating: {
      out = "floating point `";
      if (std::isnan(value.floating)) {
        out += "NaN";
      } else if (std::isinf(value.floating)) {
        out += value.floating < 0 ? "-inf" : "inf";
      } else {
        char buffer[64];
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value.floating);
        out.append(buffer, end);
      }
      return out + "`";
    }
    case ScalarType::string:
      return "string \"" + node.text + "\"";
  }
  return out;
}

}  // namespace ovro_driver_core::yaml
