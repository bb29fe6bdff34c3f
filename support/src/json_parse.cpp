#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json.hpp"

namespace support::json {
namespace {

// nlohmann's SAX callbacks carry no position, so the input iterator publishes how far the lexer has
// read and whether it has hit the end; faults found by the handler (depth, duplicate keys) and the end
// of the value are located from that.
struct Cursor {
  const char* seen = nullptr;
  bool hit_end = false;
};

class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator() = default;
  TrackingIterator(const char* at, Cursor* cursor) : at_(at), cursor_(cursor) {}

  reference operator*() const { return *at_; }
  TrackingIterator& operator++() {
    ++at_;
    cursor_->seen = at_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator before = *this;
    ++*this;
    return before;
  }
  // Only the input adapter compares iterators, and only against the end.
  bool operator==(const TrackingIterator& other) const {
    if (at_ != other.at_)
      return false;
    cursor_->hit_end = true;
    return true;
  }

 private:
  const char* at_ = nullptr;
  Cursor* cursor_ = nullptr;
};

bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Turns "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..." into the
// part after the location, which is the only part that says something the offset does not.
std::string lexer_message(const std::string& what) {
  std::string_view text = what;
  if (auto close = text.find("] "); close != std::string_view::npos && text.starts_with("[json.exception")) {
    text.remove_prefix(close + 2);
  }
  if (text.starts_with("parse error")) {
    if (auto colon = text.find(": "); colon != std::string_view::npos)
      text.remove_prefix(colon + 2);
  }
  return std::string(text);
}

class Builder {
 public:
  Builder(std::string_view text, const ParseOptions& options, const Cursor* cursor)
      : text_(text), options_(options), cursor_(cursor) {}

  bool null() { return put(Value(nullptr), false); }
  bool boolean(bool v) { return put(Value(v), false); }
  bool number_integer(Value::number_integer_t v) { return put(Value(v), true); }
  bool number_unsigned(Value::number_unsigned_t v) { return put(Value(v), true); }
  bool number_float(Value::number_float_t v, const std::string&) { return put(Value(v), true); }
  bool string(std::string& v) { return put(Value(std::move(v)), false); }
  bool binary(Value::binary_t&) { return fail("binary values are not JSON", consumed()); }

  bool start_object(std::size_t) { return open(Value::object()); }
  bool start_array(std::size_t) { return open(Value::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& k) {
    if (skipping_)
      return true;
    Value& object = *stack_.back();
    if (object.contains(k)) {
      DuplicateKeys policy =
          stack_.size() == 1 ? options_.duplicates : options_.nested_duplicates.value_or(options_.duplicates);
      switch (policy) {
        case DuplicateKeys::refuse:
          return fail("duplicate key \"" + k + "\"", consumed() - 1);
        case DuplicateKeys::first_wins:
          skipping_ = true;
          skip_depth_ = 0;
          return true;
        case DuplicateKeys::last_wins:
          break;
      }
    }
    key_ = std::move(k);
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    if (error_)
      return false;
    if (root_done_) {
      std::size_t at = root_end_;
      while (at < text_.size() && is_json_space(text_[at]))
        ++at;
      return fail("trailing characters after the JSON value", at);
    }
    std::size_t at = position == 0 ? 0 : position - 1;
    if (at > text_.size())
      at = text_.size();
    return fail(lexer_message(ex.what()), at);
  }

  std::expected<Value, ParseError> finish(bool ok) && {
    if (!ok || error_) {
      if (!error_)
        error_ = ParseError{"unexpected end of input", text_.size()};
      return std::unexpected(std::move(*error_));
    }
    // nlohmann takes a NUL byte for the end of the input, so whatever follows one is checked here.
    for (std::size_t at = root_end_; at < text_.size(); ++at) {
      if (!is_json_space(text_[at])) {
        fail("trailing characters after the JSON value", at);
        return std::unexpected(std::move(*error_));
      }
    }
    return std::move(root_);
  }

 private:
  std::size_t consumed() const { return static_cast<std::size_t>(cursor_->seen - text_.data()); }

  bool fail(std::string message, std::size_t at) {
    if (!error_)
      error_ = ParseError{std::move(message) + " at byte " + std::to_string(at), at};
    return false;
  }

  bool open(Value container) {
    if (++depth_ > options_.max_depth) {
      return fail("nesting deeper than " + std::to_string(options_.max_depth) + " levels", consumed() - 1);
    }
    if (skipping_) {
      ++skip_depth_;
      return true;
    }
    Value* placed = place(std::move(container));
    stack_.push_back(placed);
    return true;
  }

  bool close() {
    --depth_;
    if (skipping_) {
      if (--skip_depth_ == 0)
        skipping_ = false;
      return true;
    }
    stack_.pop_back();
    if (stack_.empty())
      mark_root_done(consumed());
    return true;
  }

  bool put(Value v, bool number) {
    if (skipping_) {
      if (skip_depth_ == 0)
        skipping_ = false;
      return true;
    }
    place(std::move(v));
    if (stack_.empty()) {
      // The lexer reads one byte past a number to find its end, unless the text ended there.
      std::size_t end = consumed();
      if (number && end > 0 && !cursor_->hit_end)
        --end;
      mark_root_done(end);
    }
    return true;
  }

  Value* place(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Value& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    Value& slot = parent[std::move(key_)];
    slot = std::move(v);
    key_.clear();
    return &slot;
  }

  void mark_root_done(std::size_t end) {
    root_done_ = true;
    root_end_ = end;
  }

  std::string_view text_;
  const ParseOptions& options_;
  const Cursor* cursor_;
  Value root_;
  std::vector<Value*> stack_;
  std::string key_;
  std::size_t depth_ = 0;
  bool skipping_ = false;
  std::size_t skip_depth_ = 0;
  bool root_done_ = false;
  std::size_t root_end_ = 0;
  std::optional<ParseError> error_;
};

}  // namespace

std::expected<Value, ParseError> parse(std::string_view text, const ParseOptions& options) {
  // nlohmann would skip a byte-order mark silently; the formats we read never carry one.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected(ParseError{"byte-order mark before the JSON value at byte 0", 0});
  }
  Cursor cursor{text.data(), false};
  Builder builder(text, options, &cursor);
  bool ok = Value::sax_parse(TrackingIterator(text.data(), &cursor),
                             TrackingIterator(text.data() + text.size(), &cursor), &builder,
                             nlohmann::detail::input_format_t::json, /*strict=*/true,
                             /*ignore_comments=*/false);
  return std::move(builder).finish(ok);
}

}  // namespace support::json
