#pragma once

// A read-only JSON document in two blocks of memory: one array of nodes in text order and one arena
// of string bytes. The same strict reader as `parse` fills it, under the same options and with the
// same messages; it is for readers that walk a large text once and keep what they need, where
// building a tree of heap blocks would cost more than the reading. Objects show their members in
// ascending byte order of the keys, as `Value`'s objects do, whatever order the text had.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"

namespace support::json {

class Document;

enum class Kind : std::uint8_t {
  null,
  boolean,
  number_unsigned,
  number_integer,
  number_float,
  string,
  array,
  object,
};

// One value of a document; valid while the document lives and is not moved from.
class Node {
 public:
  struct Member;
  class Elements;
  class Members;

  Kind kind() const;
  bool is_null() const { return kind() == Kind::null; }
  bool is_boolean() const { return kind() == Kind::boolean; }
  bool is_number_unsigned() const { return kind() == Kind::number_unsigned; }
  bool is_number_integer() const { return kind() == Kind::number_integer; }
  bool is_number_float() const { return kind() == Kind::number_float; }
  bool is_string() const { return kind() == Kind::string; }
  bool is_array() const { return kind() == Kind::array; }
  bool is_object() const { return kind() == Kind::object; }

  // The value of a node of that kind.
  bool as_boolean() const;
  std::uint64_t as_unsigned() const;
  std::int64_t as_integer() const;
  double as_float() const;
  std::string_view as_string() const;

  // Elements of an array or members of an object; 0 for any other kind.
  std::size_t size() const;
  bool empty() const { return size() == 0; }
  Elements elements() const;
  // In ascending byte order of the keys.
  Members members() const;
  std::optional<Node> find(std::string_view key) const;

 private:
  friend class Document;
  Node(const Document* document, std::uint32_t index) : document_(document), index_(index) {}

  const Document* document_;
  std::uint32_t index_;
};

struct Node::Member {
  std::string_view key;
  Node value;
};

class Node::Elements {
 public:
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Node;
    using difference_type = std::ptrdiff_t;
    using reference = Node;
    using pointer = void;
    Node operator*() const { return Node(document_, index_); }
    iterator& operator++();
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const iterator& other) const { return index_ == other.index_; }

   private:
    friend class Elements;
    iterator(const Document* document, std::uint32_t index) : document_(document), index_(index) {}
    const Document* document_ = nullptr;
    std::uint32_t index_ = 0;
  };
  iterator begin() const { return {document_, first_}; }
  iterator end() const { return {document_, end_}; }

 private:
  friend class Node;
  Elements(const Document* document, std::uint32_t first, std::uint32_t end)
      : document_(document), first_(first), end_(end) {}
  const Document* document_;
  std::uint32_t first_;
  std::uint32_t end_;
};

class Node::Members {
 public:
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Member;
    using difference_type = std::ptrdiff_t;
    using reference = Member;
    using pointer = void;
    Member operator*() const;
    iterator& operator++();
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const iterator& other) const { return position_ == other.position_; }

   private:
    friend class Members;
    iterator(const Document* document, const std::uint32_t* order, std::uint32_t position)
        : document_(document), order_(order), position_(position) {}
    const Document* document_ = nullptr;
    // The key nodes in key order when the text had them out of order; else none and `position_` is
    // the key node itself.
    const std::uint32_t* order_ = nullptr;
    std::uint32_t position_ = 0;
  };
  iterator begin() const;
  iterator end() const;

 private:
  friend class Node;
  Members(const Document* document, std::uint32_t object) : document_(document), object_(object) {}
  const Document* document_;
  std::uint32_t object_;
};

class Document {
 public:
  // A document holding null.
  Document();
  // A copy of a value.
  explicit Document(const Value& value);

  Node root() const { return Node(this, 0); }

 private:
  friend class Node;
  friend class Node::Elements;
  friend class Node::Elements::iterator;
  friend class Node::Members;
  friend class Node::Members::iterator;
  friend class DocumentBuilder;

  static constexpr std::uint32_t kNoObject = 0xFFFFFFFF;

  // Containers keep the index just past their last node in the low half of `payload` and, when the
  // members of an object are out of key order, one more than where their order starts in `orders_`
  // in the high half. Strings keep their arena offset; numbers and booleans their bits.
  struct Slot {
    std::uint64_t payload = 0;
    std::uint32_t size = 0;  // string length, element or member count
    Kind kind = Kind::null;
  };

  std::uint32_t next(std::uint32_t index) const;
  std::string_view string_at(std::uint32_t index) const;
  const std::uint32_t* order_of(std::uint32_t object) const;

  std::vector<Slot> slots_;
  std::string strings_;
  std::vector<std::uint32_t> orders_;
};

// Reads `text` as `parse` does, into a document. Texts of 4 GiB or more are refused.
std::expected<Document, ParseError> parse_document(std::string_view text, const ParseOptions& options = {});

// The value a node holds, as a tree.
Value to_value(Node node);

}  // namespace support::json
