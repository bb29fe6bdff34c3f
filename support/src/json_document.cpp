// The document form of the strict reader: nodes appended to one array as the text is read, strings
// to one arena. An object whose keys come in ascending order (as every writer here emits them) needs
// nothing more; one that breaks the order gets a key set while it is open, for the duplicate checks,
// and its key order written beside the nodes when it closes.

#include "support/json_document.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json_reader.hpp"
#include "support/json_document_reuse.hpp"
#include "support/json_exact.hpp"

namespace support::json {

class DocumentBuilder {
 public:
  DocumentBuilder(Document& document, std::size_t text_size) : document_(document) {
    document_.slots_.clear();
    // Every node stands for at least two bytes of text but the last; most for far more. Room for one
    // in four up front: memory that is reserved but never written costs nothing.
    document_.slots_.reserve(text_size / 4 + 16);
    document_.strings_.reserve(text_size / 2);
  }

  void open(bool array) {
    count_in_parent();
    frames_.push_back(Frame{static_cast<std::uint32_t>(document_.slots_.size())});
    document_.slots_.push_back({0, 0, array ? Kind::array : Kind::object});
  }

  void close(bool) {
    Frame& top = frames_.back();
    std::uint64_t payload = document_.slots_.size();
    if (top.keys) {
      const auto start = document_.orders_.size();
      document_.orders_.insert(document_.orders_.end(), top.keys->begin(), top.keys->end());
      payload |= (static_cast<std::uint64_t>(start) + 1) << 32;
    }
    document_.slots_[top.index].payload = payload;
    frames_.pop_back();
  }

  bool add_key(std::string_view name) {
    Frame& top = frames_.back();
    const std::uint32_t members = document_.slots_[top.index].size;
    if (!top.keys) {
      if (top.last_key == kNone || before(document_.string_at(top.last_key), name)) {
        top.last_key = push_string(name);
        ++document_.slots_[top.index].size;
        return true;
      }
      // Out of order: from here on the keys are looked up in a set, seeded with those so far.
      top.keys = std::make_unique<KeySet>(KeyOrder{&document_});
      std::uint32_t key = top.index + 1;
      for (std::uint32_t n = 0; n < members; ++n, key = document_.next(key + 1)) {
        top.keys->insert(top.keys->end(), key);
      }
    }
    if (const auto found = top.keys->find(name); found != top.keys->end()) {
      top.repeated = found;
      return false;
    }
    top.keys->insert(push_string(name));
    ++document_.slots_[top.index].size;
    return true;
  }

  // The earlier member leaves the key order; its nodes stay, unseen.
  void replace_repeated(std::string_view name) {
    Frame& top = frames_.back();
    top.keys->erase(top.repeated);
    top.keys->insert(push_string(name));
  }

  void scalar(std::string_view text) {
    count_in_parent();
    push_string(text);
  }
  void scalar(std::uint64_t number) { push(Kind::number_unsigned, number); }
  void scalar(std::int64_t number) { push(Kind::number_integer, std::bit_cast<std::uint64_t>(number)); }
  void scalar(double number) { push(Kind::number_float, std::bit_cast<std::uint64_t>(number)); }
  void scalar(bool value) { push(Kind::boolean, value ? 1 : 0); }
  void scalar(std::nullptr_t) { push(Kind::null, 0); }

  // The document becomes a copy of `value`, in the memory it already holds where that suffices.
  static void copy(Document& document, const Value& value) {
    document.slots_.clear();
    document.strings_.clear();
    document.orders_.clear();
    struct Copier {
      Document& document;
      void append(const Value& value) {
        auto& slots = document.slots_;
        auto& strings = document.strings_;
        switch (value.type()) {
          case Value::value_t::boolean:
            slots.push_back({value.get<bool>() ? 1U : 0U, 0, Kind::boolean});
            return;
          case Value::value_t::number_unsigned:
            slots.push_back({value.get<std::uint64_t>(), 0, Kind::number_unsigned});
            return;
          case Value::value_t::number_integer:
            slots.push_back(
                {std::bit_cast<std::uint64_t>(value.get<std::int64_t>()), 0, Kind::number_integer});
            return;
          case Value::value_t::number_float:
            slots.push_back({std::bit_cast<std::uint64_t>(value.get<double>()), 0, Kind::number_float});
            return;
          case Value::value_t::string: {
            const auto& text = value.get_ref<const std::string&>();
            slots.push_back({strings.size(), static_cast<std::uint32_t>(text.size()), Kind::string});
            strings.append(text);
            return;
          }
          case Value::value_t::array:
          case Value::value_t::object: {
            const std::size_t index = slots.size();
            const bool object = value.is_object();
            slots.push_back(
                {0, static_cast<std::uint32_t>(value.size()), object ? Kind::object : Kind::array});
            if (object) {
              // A value's members are already in key order.
              for (const auto& [key, member] : value.get_ref<const Value::object_t&>()) {
                slots.push_back({strings.size(), static_cast<std::uint32_t>(key.size()), Kind::string});
                strings.append(key);
                append(member);
              }
            } else {
              for (const auto& element : value) {
                append(element);
              }
            }
            slots[index].payload = slots.size();
            return;
          }
          case Value::value_t::binary:
            // A document has no wide integers: readers of one see its nearest double.
            if (auto nearest = number_as_double(value)) {
              slots.push_back({std::bit_cast<std::uint64_t>(*nearest), 0, Kind::number_float});
              return;
            }
            slots.push_back({0, 0, Kind::null});
            return;
          default:
            slots.push_back({0, 0, Kind::null});
            return;
        }
      }
    };
    Copier{document}.append(value);
  }

  // The document holds null; its memory stays for the next copy only while it is at most `keep_bytes`.
  static void clear(Document& document, std::size_t keep_bytes) {
    const std::size_t held = document.slots_.capacity() * sizeof(Document::Slot) +
                             document.strings_.capacity() +
                             document.orders_.capacity() * sizeof(std::uint32_t);
    if (held > keep_bytes) {
      std::vector<Document::Slot>().swap(document.slots_);
      std::string().swap(document.strings_);
      std::vector<std::uint32_t>().swap(document.orders_);
    } else {
      document.slots_.clear();
      document.strings_.clear();
      document.orders_.clear();
    }
    document.slots_.push_back(Document::Slot{});
  }

 private:
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

  // Byte order, as std::string compares; keys are short and mostly differ early, where a loop
  // answers before a call to memcmp would have started.
  static bool before(std::string_view a, std::string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
      if (a[i] != b[i]) {
        return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
      }
    }
    return a.size() < b.size();
  }

  // Key nodes ordered by their bytes; a key text finds its node.
  struct KeyOrder {
    using is_transparent = void;
    const Document* document;
    std::string_view text(std::uint32_t key) const { return document->string_at(key); }
    std::string_view text(std::string_view key) const { return key; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return text(a) < text(b);
    }
  };
  using KeySet = std::set<std::uint32_t, KeyOrder>;

  struct Frame {
    std::uint32_t index = 0;
    std::uint32_t last_key = kNone;
    std::unique_ptr<KeySet> keys;
    KeySet::iterator repeated;
  };

  void count_in_parent() {
    if (!frames_.empty() && document_.slots_[frames_.back().index].kind == Kind::array) {
      ++document_.slots_[frames_.back().index].size;
    }
  }

  void push(Kind kind, std::uint64_t payload) {
    count_in_parent();
    document_.slots_.push_back({payload, 0, kind});
  }

  std::uint32_t push_string(std::string_view text) {
    const auto index = static_cast<std::uint32_t>(document_.slots_.size());
    document_.slots_.push_back(
        {document_.strings_.size(), static_cast<std::uint32_t>(text.size()), Kind::string});
    document_.strings_.append(text);
    return index;
  }

  Document& document_;
  std::vector<Frame> frames_;
};

Document::Document() : slots_{Slot{}} {}

Document::Document(const Value& value) {
  DocumentBuilder::copy(*this, value);
}

void assign(Document& document, const Value& value) {
  DocumentBuilder::copy(document, value);
}

void clear(Document& document, std::size_t keep_bytes) {
  DocumentBuilder::clear(document, keep_bytes);
}

std::optional<Node> Node::find(std::string_view key) const {
  for (const auto& member : members()) {
    if (member.key == key) {
      return member.value;
    }
  }
  return std::nullopt;
}

std::expected<Document, ParseError> parse_document(std::string_view text, const ParseOptions& options) {
  if (text.size() >= std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(ParseError{"text too long for a document at byte 0", 0});
  }
  Document document;
  DocumentBuilder builder(document, text.size());
  if (auto error = detail::read_text(text, options, builder)) {
    return std::unexpected(std::move(*error));
  }
  return document;
}

Value to_value(Node node) {
  switch (node.kind()) {
    case Kind::null:
      return nullptr;
    case Kind::boolean:
      return node.as_boolean();
    case Kind::number_unsigned:
      return node.as_unsigned();
    case Kind::number_integer:
      return node.as_integer();
    case Kind::number_float:
      return node.as_float();
    case Kind::string:
      return std::string(node.as_string());
    case Kind::array: {
      Value::array_t elements;
      elements.reserve(node.size());
      for (const Node element : node.elements()) {
        elements.push_back(to_value(element));
      }
      return elements;
    }
    case Kind::object:
      break;
  }
  Value object = Value::object();
  auto& members = object.get_ref<Value::object_t&>();
  for (const auto& [key, value] : node.members()) {
    members.emplace_hint(members.end(), std::string(key), to_value(value));
  }
  return object;
}

}  // namespace support::json
