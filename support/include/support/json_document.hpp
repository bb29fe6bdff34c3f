#pragma once

// A read-only JSON document in two blocks of memory: one array of nodes in text order and one arena
// of string bytes. The same strict reader as `parse` fills it, under the same options and with the
// same messages; it is for readers that walk a large text once and keep what they need, where
// building a tree of heap blocks would cost more than the reading. Objects show their members in
// ascending byte order of the keys, as `Value`'s objects do, whatever order the text had.

#include <bit>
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

// The walk is in the header: it is what large readers do per node.
inline std::uint32_t Document::next(std::uint32_t index) const {
  const Slot& slot = slots_[index];
  if (slot.kind == Kind::array || slot.kind == Kind::object) {
    return static_cast<std::uint32_t>(slot.payload);
  }
  return index + 1;
}
inline std::string_view Document::string_at(std::uint32_t index) const {
  const Slot& slot = slots_[index];
  return {strings_.data() + slot.payload, slot.size};
}
inline const std::uint32_t* Document::order_of(std::uint32_t object) const {
  const auto start = static_cast<std::uint32_t>(slots_[object].payload >> 32);
  return start == 0 ? nullptr : orders_.data() + (start - 1);
}

inline Kind Node::kind() const {
  return document_->slots_[index_].kind;
}
inline bool Node::as_boolean() const {
  return document_->slots_[index_].payload != 0;
}
inline std::uint64_t Node::as_unsigned() const {
  return document_->slots_[index_].payload;
}
inline std::int64_t Node::as_integer() const {
  return std::bit_cast<std::int64_t>(document_->slots_[index_].payload);
}
inline double Node::as_float() const {
  return std::bit_cast<double>(document_->slots_[index_].payload);
}
inline std::string_view Node::as_string() const {
  return document_->string_at(index_);
}
inline std::size_t Node::size() const {
  const Kind k = kind();
  return k == Kind::array || k == Kind::object ? document_->slots_[index_].size : 0;
}
inline Node::Elements Node::elements() const {
  if (!is_array()) {
    return {document_, 0, 0};
  }
  return {document_, index_ + 1, document_->next(index_)};
}
inline Node::Members Node::members() const {
  return {document_, is_object() ? index_ : Document::kNoObject};
}
inline Node::Elements::iterator& Node::Elements::iterator::operator++() {
  index_ = document_->next(index_);
  return *this;
}
inline Node::Members::iterator Node::Members::begin() const {
  if (object_ == Document::kNoObject) {
    return {document_, nullptr, 0};
  }
  const std::uint32_t* order = document_->order_of(object_);
  return {document_, order, order != nullptr ? 0 : object_ + 1};
}
inline Node::Members::iterator Node::Members::end() const {
  if (object_ == Document::kNoObject) {
    return {document_, nullptr, 0};
  }
  const std::uint32_t* order = document_->order_of(object_);
  return {document_, order, order != nullptr ? document_->slots_[object_].size : document_->next(object_)};
}
inline Node::Member Node::Members::iterator::operator*() const {
  const std::uint32_t key = order_ != nullptr ? order_[position_] : position_;
  return {document_->string_at(key), Node(document_, key + 1)};
}
inline Node::Members::iterator& Node::Members::iterator::operator++() {
  position_ = order_ != nullptr ? position_ + 1 : document_->next(position_ + 1);
  return *this;
}

// Reads `text` as `parse` does, into a document. Texts of 4 GiB or more are refused.
std::expected<Document, ParseError> parse_document(std::string_view text, const ParseOptions& options = {});

// The value a node holds, as a tree.
Value to_value(Node node);

}  // namespace support::json
