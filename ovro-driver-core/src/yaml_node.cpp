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

constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

Mark mark_of(const yaml_mark_t& mark) {
  return Mark{mark.line + 1, mark.column + 1};
}

std::string owned_text(const yaml_char_t* text) {
  return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
}

// The tags a node may carry: the core schema's and the non-specific "!".
enum class CoreTag : std::uint8_t {
  none,
  non_specific,
  str,
  integer,
  floating,
  boolean,
  null,
  seq,
  map,
  other
};

CoreTag core_tag(std::string_view tag) {
  if (tag.empty()) {
    return CoreTag::none;
  }
  if (tag == "!") {
    return CoreTag::non_specific;
  }
  if (!tag.starts_with(kCoreTagPrefix)) {
    return CoreTag::other;
  }
  const std::string_view name = tag.substr(kCoreTagPrefix.size());
  if (name == "str") {
    return CoreTag::str;
  }
  if (name == "int") {
    return CoreTag::integer;
  }
  if (name == "float") {
    return CoreTag::floating;
  }
  if (name == "bool") {
    return CoreTag::boolean;
  }
  if (name == "null") {
    return CoreTag::null;
  }
  if (name == "seq") {
    return CoreTag::seq;
  }
  return name == "map" ? CoreTag::map : CoreTag::other;
}

// A tag as it is usually written: "!!int" for the core schema's, others as resolved.
std::string written_tag(std::string_view tag) {
  if (tag.starts_with(kCoreTagPrefix)) {
    return "!!" + std::string(tag.substr(kCoreTagPrefix.size()));
  }
  return std::string(tag);
}

// The refusal of a tag the reader does not know, or one that does not fit its node.
std::string tag_refusal(std::string_view tag, std::string_view node) {
  if (core_tag(tag) == CoreTag::other) {
    return "unsupported tag `" + written_tag(tag) + "`";
  }
  return "tag `" + written_tag(tag) + "` does not apply to " + std::string(node);
}

// A collection may carry no tag, "!" or its own kind's.
std::optional<std::string> collection_tag_refusal(std::string_view tag, bool sequence) {
  const CoreTag kind = core_tag(tag);
  if (kind == CoreTag::none || kind == CoreTag::non_specific ||
      kind == (sequence ? CoreTag::seq : CoreTag::map)) {
    return std::nullopt;
  }
  return tag_refusal(tag, sequence ? "a sequence" : "a mapping");
}

// Expanded bytes of one node on its own (Limits).
std::size_t own_bytes(const Node& node) {
  return kNodeBytes + node.text.size() + node.tag.size();
}

struct Anchored {
  Node node;
  std::size_t bytes = 0;   // expanded bytes of the subtree
  std::size_t height = 0;  // container levels in the subtree
};

struct Frame {
  Node node;
  std::optional<Node> key;  // mappings: a key waiting for its value
  std::string anchor;
  std::size_t bytes = 0;
  std::size_t height = 1;
};

struct ParserHandle {
  yaml_parser_t parser;
  ParserHandle() { yaml_parser_initialize(&parser); }
  ~ParserHandle() { yaml_parser_delete(&parser); }
  ParserHandle(const ParserHandle&) = delete;
  ParserHandle& operator=(const ParserHandle&) = delete;
};

// Walks from the character indexes of libyaml's marks to byte offsets in the text it reads. Marks count
// characters, not bytes, and mostly come in order, so the walk from the last place is short.
class TextCursor {
 public:
  explicit TextCursor(std::string_view text) : text_(text) {}

  // The byte that character `index` starts at (the text's size for the end); nullopt past the end.
  std::optional<std::size_t> byte_of(std::size_t index) {
    while (char_ > index && byte_ > 0) {
      do {
        --byte_;
      } while (byte_ > 0 && continues(byte_));
      --char_;
    }
    while (char_ < index && byte_ < text_.size()) {
      do {
        ++byte_;
      } while (byte_ < text_.size() && continues(byte_));
      ++char_;
    }
    return char_ == index ? std::optional<std::size_t>(byte_) : std::nullopt;
  }

 private:
  bool continues(std::size_t at) const { return (static_cast<unsigned char>(text_[at]) & 0xC0) == 0x80; }

  std::string_view text_;
  std::size_t char_ = 0;
  std::size_t byte_ = 0;
};

// libyaml ends an anchor or alias name at the first character other than a letter, digit, `-` or `_`
// and reads a `:` or `?` found there as what follows the name, where YAML 1.2 reads both as part of it
// (`key: &an:chor value` is {key: value} in YAML 1.2, {key: ":chor value"} to libyaml). Such a name
// is refused at its `&` or `*`. The tokens are scanned by a scanner of their own, kept in step with the
// parser, so it never reads much past where the parser stands.
class AnchorNameCheck {
 public:
  explicit AnchorNameCheck(std::string_view text) : cursor_(text), text_(text) {
    done_ = text.find_first_of("&*") == std::string_view::npos;
    if (!done_) {
      yaml_parser_set_input_string(&handle_.parser, reinterpret_cast<const unsigned char*>(text.data()),
                                   text.size());
      yaml_parser_set_encoding(&handle_.parser, YAML_UTF8_ENCODING);
    }
  }

  // Checks the names of the tokens that start at or before character `index`.
  std::optional<ParseError> through(std::size_t index) {
    while (!done_ && scanned_ <= index) {
      yaml_token_t token{};
      if (yaml_parser_scan(&handle_.parser, &token) == 0) {
        done_ = true;  // the parser reports the error when it gets there
        return std::nullopt;
      }
      const yaml_token_type_t type = token.type;
      const yaml_mark_t start = token.start_mark;
      const yaml_mark_t end = token.end_mark;
      yaml_token_delete(&token);
      scanned_ = start.index;
      done_ = type == YAML_STREAM_END_TOKEN;
      if (type != YAML_ANCHOR_TOKEN && type != YAML_ALIAS_TOKEN) {
        continue;
      }
      const auto after = cursor_.byte_of(end.index);
      if (after && *after < text_.size() && (text_[*after] == ':' || text_[*after] == '?')) {
        done_ = true;
        return ParseError{std::string(kAnchorNameRunsOn), mark_of(start)};
      }
    }
    return std::nullopt;
  }

 private:
  ParserHandle handle_;
  TextCursor cursor_;
  std::string_view text_;
  std::size_t scanned_ = 0;  // where the last token scanned starts
  bool done_ = false;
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

// A scalar's meaning, or why its tag or its digits refuse it.
std::expected<ResolvedScalar, std::string> resolve_checked(const Node& scalar);

class TreeBuilder {
 public:
  explicit TreeBuilder(const Limits& limits) : limits_(limits), budget_(limits.alias_bytes) {}

  std::expected<std::optional<Node>, ParseError> run(std::string_view bytes) {
    text_ = bytes;
    cursor_ = TextCursor(bytes);
    AnchorNameCheck names(bytes);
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
      if (auto refused = names.through(e.end_mark.index)) {
        return std::unexpected(std::move(*refused));
      }
      // An empty node (`? ` with no key) stands where the `?` ends: it is written, not joined.
      const bool empty = e.type == YAML_SCALAR_EVENT && e.data.scalar.length == 0 &&
                         e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE && e.data.scalar.anchor == nullptr &&
                         e.data.scalar.tag == nullptr;
      const bool starts_a_node = (e.type == YAML_SCALAR_EVENT && !empty) || e.type == YAML_ALIAS_EVENT ||
                                 e.type == YAML_SEQUENCE_START_EVENT || e.type == YAML_MAPPING_START_EVENT;
      if (starts_a_node && follows_joined_question_mark(e.start_mark)) {
        return std::unexpected(
            ParseError{std::string(kJoinedQuestionMark), Mark{e.start_mark.line + 1, e.start_mark.column}});
      }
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
          if (auto resolved = resolve_checked(node); !resolved) {
            return std::unexpected(ParseError{std::move(resolved.error()), node.mark});
          }
          const std::size_t expanded = own_bytes(node);
          if (auto refused = add(std::move(node), owned_text(e.data.scalar.anchor), expanded, 0)) {
            return std::unexpected(std::move(*refused));
          }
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
          // Counted before the copy is made, so a refused alias has cost nothing.
          if (!spend(anchored.bytes)) {
            return std::unexpected(ParseError{std::string(kAliasBudget), mark_of(e.start_mark)});
          }
          if (auto refused = add(Node(anchored.node), {}, anchored.bytes, anchored.height)) {
            return std::unexpected(std::move(*refused));
          }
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
          if (auto refused = collection_tag_refusal(frame.node.tag, sequence)) {
            return std::unexpected(ParseError{std::move(*refused), frame.node.mark});
          }
          frame.bytes = own_bytes(frame.node);
          stack_.push_back(std::move(frame));
          break;
        }
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT: {
          Frame frame = std::move(stack_.back());
          stack_.pop_back();
          if (auto refused = add(std::move(frame.node), std::move(frame.anchor), frame.bytes, frame.height)) {
            return std::unexpected(std::move(*refused));
          }
          break;
        }
        default:
          break;
      }
    }
  }

 private:
  // Whether the character before `mark` is a `?`.
  bool follows_joined_question_mark(const yaml_mark_t& mark) {
    const auto at = cursor_.byte_of(mark.index);
    return at && *at > 0 && text_[*at - 1] == '?';
  }

  static ParseError syntax_error(const yaml_parser_t& parser) {
    std::string message = parser.problem != nullptr ? parser.problem : "malformed YAML";
    if (parser.context != nullptr) {
      message += " ";
      message += parser.context;
    }
    return ParseError{std::move(message), mark_of(parser.problem_mark)};
  }

  bool spend(std::size_t bytes) {
    if (bytes > budget_ - copied_) {
      return false;
    }
    copied_ += bytes;
    return true;
  }

  std::optional<ParseError> add(Node node, std::string anchor, std::size_t bytes, std::size_t height) {
    if (!anchor.empty()) {
      // The anchor keeps a copy of its own, which counts like an alias's.
      if (!spend(bytes)) {
        return ParseError{std::string(kAliasBudget), node.mark};
      }
      anchors_.insert_or_assign(std::move(anchor), Anchored{node, bytes, height});
    }
    if (stack_.empty()) {
      root_ = std::move(node);
      return std::nullopt;
    }
    Frame& parent = stack_.back();
    parent.bytes += bytes;
    parent.height = std::max(parent.height, height + 1);
    if (parent.node.kind == NodeKind::sequence) {
      parent.node.items.push_back(std::move(node));
    } else if (!parent.key) {
      parent.key = std::move(node);
    } else {
      parent.node.entries.emplace_back(std::move(*parent.key), std::move(node));
      parent.key.reset();
    }
    return std::nullopt;
  }

  const Limits& limits_;
  std::vector<Frame> stack_;
  std::map<std::string, Anchored, std::less<>> anchors_;
  std::optional<Node> root_;
  const std::size_t budget_;
  std::size_t copied_ = 0;       // expanded bytes of the copies made for aliases and anchors
  std::string_view text_;  // what the parser reads
  TextCursor cursor_{{}};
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

bool all_of(std::string_view text, std::string_view allowed) {
  return !text.empty() && text.find_first_not_of(allowed) == std::string_view::npos;
}

bool is_null_word(std::string_view t) {
  return t == "~" || t == "null" || t == "Null" || t == "NULL";
}

bool is_bool_word(std::string_view t) {
  return t == "true" || t == "True" || t == "TRUE" || t == "false" || t == "False" || t == "FALSE";
}

bool is_nan_word(std::string_view t) {
  return t == ".nan" || t == ".NaN" || t == ".NAN";
}

// An integer from its magnitude's digits in `base` (leading zeros allowed). One past 64 bits, or below
// -2^63, keeps its sign and decimal digits; one too long to convert from base 2, 8 or 16 is refused.
std::expected<ResolvedScalar, std::string> integer_of(std::string_view digits, int base, bool negative) {
  ResolvedScalar out;
  out.type = ScalarType::integer;
  std::uint64_t magnitude = 0;
  if (!parse_unsigned(digits, base, magnitude)) {
    std::string decimal;
    if (base == 10) {
      const std::size_t first = std::min(digits.find_first_not_of('0'), digits.size() - 1);
      decimal = digits.substr(first);
    } else if (auto converted = decimal_of_digits(digits, base)) {
      decimal = std::move(*converted);
    } else {
      return std::unexpected("an integer in base " + std::to_string(base) + " may have at most " +
                             std::to_string(kMaxConvertedDigits) + " decimal digits");
    }
    out.negative = negative;
    out.wide = (negative ? "-" : "") + decimal;
    return out;
  }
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

ResolvedScalar text_value() {
  return ResolvedScalar{};
}

ResolvedScalar floating_value(std::string_view t) {
  ResolvedScalar out;
  out.type = ScalarType::floating;
  out.floating = is_nan_word(t) ? std::nan("") : parse_float(t);
  return out;
}

// An untagged plain scalar. Beyond the core schema, a sign is allowed before 0x, 0o and 0b and 0b is
// binary; decimal digits with a leading zero are text rather than an integer.
std::expected<ResolvedScalar, std::string> resolve_untagged(std::string_view t) {
  ResolvedScalar out;
  if (t.empty() || is_null_word(t)) {
    out.type = ScalarType::null;
    return out;
  }
  if (is_bool_word(t)) {
    out.type = ScalarType::boolean;
    out.boolean = t[0] == 't' || t[0] == 'T';
    return out;
  }
  std::string_view body = t;
  const bool negative = body[0] == '-';
  if (body[0] == '+' || body[0] == '-') {
    body.remove_prefix(1);
  }
  if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'o' || body[1] == 'b')) {
    const int base = body[1] == 'x' ? 16 : body[1] == 'o' ? 8 : 2;
    const std::string_view allowed = base == 16 ? "0123456789abcdefABCDEF" : base == 8 ? "01234567" : "01";
    if (!all_of(body.substr(2), allowed)) {
      return text_value();
    }
    return integer_of(body.substr(2), base, negative);
  }
  if (all_of(body, "0123456789")) {
    if (body.size() > 1 && body[0] == '0') {
      return text_value();  // not an integer, and not a float either: text
    }
    return integer_of(body, 10, negative);
  }
  if (is_float_syntax(t) || is_nan_word(t)) {
    return floating_value(t);
  }
  return text_value();
}

// The core schema's integer forms: [-+]?[0-9]+, 0o[0-7]+, 0x[0-9a-fA-F]+.
std::optional<std::expected<ResolvedScalar, std::string>> core_integer(std::string_view t) {
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'o')) {
    const int base = t[1] == 'x' ? 16 : 8;
    if (!all_of(t.substr(2), base == 16 ? "0123456789abcdefABCDEF" : "01234567")) {
      return std::nullopt;
    }
    return integer_of(t.substr(2), base, false);
  }
  std::string_view body = t;
  const bool negative = !body.empty() && body[0] == '-';
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    body.remove_prefix(1);
  }
  if (!all_of(body, "0123456789")) {
    return std::nullopt;
  }
  return integer_of(body, 10, negative);
}

std::expected<ResolvedScalar, std::string> resolve_checked(const Node& scalar) {
  const std::string_view t = scalar.text;
  const auto unfit = [&] { return std::unexpected(tag_refusal(scalar.tag, "this scalar")); };
  ResolvedScalar out;
  switch (core_tag(scalar.tag)) {
    case CoreTag::none:
      return scalar.plain ? resolve_untagged(t) : text_value();
    case CoreTag::non_specific:
    case CoreTag::str:
      return text_value();
    case CoreTag::integer:
      if (auto integer = core_integer(t)) {
        return std::move(*integer);
      }
      return unfit();
    case CoreTag::floating:
      if (!is_float_syntax(t) && !is_nan_word(t)) {
        return unfit();
      }
      return floating_value(t);
    case CoreTag::boolean:
      if (!is_bool_word(t)) {
        return unfit();
      }
      out.type = ScalarType::boolean;
      out.boolean = t[0] == 't' || t[0] == 'T';
      return out;
    case CoreTag::null:
      if (!t.empty() && !is_null_word(t)) {
        return unfit();
      }
      out.type = ScalarType::null;
      return out;
    case CoreTag::seq:
    case CoreTag::map:
    case CoreTag::other:
      return unfit();
  }
  return unfit();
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
  return kind == NodeKind::scalar && resolve_scalar(*this).type == ScalarType::null;
}

ResolvedScalar resolve_scalar(const Node& scalar) {
  if (scalar.kind != NodeKind::scalar) {
    return text_value();
  }
  // parse_document refuses what does not resolve; a node built by hand keeps it as text.
  return resolve_checked(scalar).value_or(text_value());
}

bool is_string_scalar(const Node& node) {
  return node.kind == NodeKind::scalar && resolve_scalar(node).type == ScalarType::string;
}

std::expected<std::optional<Node>, ParseError> parse_document(std::string_view bytes, const Limits& limits) {
  // The encoding is set rather than detected, so libyaml would read a mark as content.
  const std::string_view content = without_byte_order_mark(bytes);
  TreeBuilder builder(limits);
  return builder.run(content);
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
