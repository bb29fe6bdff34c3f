#pragma once

// A strict YAML document tree built from libyaml's events. It keeps what the record readers of the
// manifest and policy files need and a generic reader would lose: whether a scalar was written plain (an
// empty value and "~" differ), explicit tags, every mapping entry in document order (repeated keys
// included, so the readers can refuse them) and the position of each node. Aliases are expanded as
// copies, within a budget of bytes (Limits).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json.hpp"

namespace ovro_driver_core::yaml {

enum class NodeKind : std::uint8_t { scalar, sequence, mapping };

// 1-based line and column of a node's first character.
struct Mark {
  std::size_t line = 1;
  std::size_t column = 1;
  friend bool operator==(const Mark&, const Mark&) = default;
};

struct Node {
  // Defined where Node is complete, so the list of key and value pairs can hold it.
  Node();
  ~Node();
  Node(const Node&);
  Node(Node&&) noexcept;
  Node& operator=(const Node&);
  Node& operator=(Node&&) noexcept;

  NodeKind kind = NodeKind::scalar;
  std::string text;   // scalars only
  bool plain = true;  // scalars only: written without quotes or block indicators
  std::string tag;  // the explicit tag as libyaml resolved it ("!x", "tag:yaml.org,2002:str"); empty if none
  std::vector<Node> items;                     // sequences
  std::vector<std::pair<Node, Node>> entries;  // mappings, in document order
  Mark mark;

  // A plain, untagged scalar with no text: a key followed by nothing, or an empty document.
  bool is_empty() const { return kind == NodeKind::scalar && plain && tag.empty() && text.empty(); }
  // A scalar that resolves as null: empty, the plain words ~, null, Null and NULL, or one tagged !!null.
  bool is_null() const;
};

// What a scalar means when read as a neutral value.
enum class ScalarType : std::uint8_t { null, boolean, integer, floating, string };

struct ResolvedScalar {
  ScalarType type = ScalarType::string;
  bool boolean = false;
  // Integers: magnitude and sign. An integer past 64 bits (above 2^64 - 1, below -2^63), in any base,
  // keeps its sign and decimal digits in `wide` instead, so that it is reported and compared exactly.
  std::uint64_t magnitude = 0;
  bool negative = false;
  std::optional<std::string> wide;
  double floating = 0.0;
};

// Untagged plain scalars resolve by the YAML core schema (null, true/True/TRUE, decimal with an optional
// sign and no leading zero, 0x/0o/0b with an optional sign, floats with .inf and .nan); decimal digits
// with a leading zero ("012", "-03") are text, and so are untagged quoted and block scalars.
// An explicit tag gives the value it names, by the core schema's forms for that tag: "!!str" and the
// non-specific "!" text; "!!int" [-+]?[0-9]+, 0o[0-7]+ or 0x[0-9a-fA-F]+; "!!float" [-+]?(.[0-9]+ |
// [0-9]+(.[0-9]*)?)([eE][-+]?[0-9]+)?, [-+]?.inf and .nan in their three casings; "!!bool" and "!!null"
// their words ("!!null" also the empty text), whatever the scalar's style. parse_document refuses any
// other tag and any text that does not fit its tag; a node built by hand that does resolves as text.
ResolvedScalar resolve_scalar(const Node& scalar);
// An integer's decimal text with its sign.
std::string integer_text(const ResolvedScalar& value);
// A scalar that resolves as text (not null, a boolean or a number).
bool is_string_scalar(const Node& node);

// The expanded size of a subtree: its scalars' and tags' bytes plus kNodeBytes for each node, about
// what it takes written out.
inline constexpr std::size_t kNodeBytes = 8;

struct Limits {
  // Levels of mappings and sequences, counting alias copies where they are inserted.
  std::size_t max_depth = 128;
  // What copies may add to the tree, in expanded bytes, whatever the document's size: a list written
  // once and reused from many places loads in a small file as in a large one. Each alias is counted
  // before it is copied, and so is the copy an anchor keeps of its node, so the copying never passes
  // the bound; nodes written out are bounded by the text. On the deepest shape, anchors of ten aliases
  // of the previous anchor nested ten deep ("billion laughs", 10^10 nodes), the copying stops at the
  // first alias that would pass the bound, having made at most the bound in copies: 4 MiB and 64 KiB of
  // expanded bytes, so at most 532,480 nodes, for any document.
  std::size_t alias_bytes = (std::size_t{4} << 20) + (std::size_t{64} << 10);
};

struct ParseError {
  std::string message;
  Mark mark;
};

inline constexpr std::string_view kMoreThanOneDocument =
    "deserializing from YAML containing more than one document is not supported";
inline constexpr std::string_view kRecursionLimit = "recursion limit exceeded";
inline constexpr std::string_view kAliasBudget = "repetition limit exceeded";
// A `?` with a value joined to it (`[?a]`): YAML 1.2 reads the `?` as the value's first character,
// this reader would take it for a key's mark, so the text is refused rather than read as another value.
inline constexpr std::string_view kJoinedQuestionMark =
    "a `?` joined to what follows is not read: quote the text, or put a space after a key's `?`";

// An anchor or alias name that goes on past letters, digits, `-` and `_` with a `:` or `?`: YAML 1.2
// reads those as part of the name, this reader would end the name before them and read them as
// content, so the name is refused rather than read as another value.
inline constexpr std::string_view kAnchorNameRunsOn =
    "an anchor or alias name may hold only letters, digits, `-` and `_`";

// Reads the one document of `bytes`. A stream without a document gives nullopt; a second document, a
// syntax error, an unknown alias, a tag other than the core schema's or one its node does not fit, a
// node with a `?` joined in front of it, an anchor or alias name that runs on into a `:` or `?`, or a
// limit gives the error. An integer written in base 2, 8 or 16
// with more than 4,300 decimal digits is such a limit: converting it to decimal costs the square of its
// length.
std::expected<std::optional<Node>, ParseError> parse_document(std::string_view bytes,
                                                              const Limits& limits = {});

// Writes the tree back as YAML flow text that reads as the same neutral value: strings double-quoted,
// other scalars in their canonical plain form.
std::string write_flow(const Node& node);

// The neutral value of a node: resolved scalars (integers past 64 bits exact), arrays, objects keyed by
// the keys' text (a later repeated key replaces the earlier). Non-scalar keys give nullopt.
std::optional<support::json::Value> to_json(const Node& node);

// The {found} of a type mismatch: "map", "sequence", "unit value", `string "x"`, "integer `5`",
// "floating point `1.5`", "boolean `true`".
std::string describe_found(const Node& node);

}  // namespace ovro_driver_core::yaml
