// The strict reader building nlohmann's values. Objects are built in place and keys that come in
// order are appended without a search; arrays collect their elements on one shared stack so each gets
// its storage once, at its final size.

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json_reader.hpp"
#include "support/json.hpp"
#include "support/json_exact.hpp"

namespace support::json {
namespace {

class ValueBuilder {
 public:
  Value take() && { return std::move(root_); }

  void open(bool array) {
    Frame frame;
    frame.array = array;
    frame.base = elements_.size();
    if (!array)
      frame.object = Value::object();
    frames_.push_back(std::move(frame));
  }

  void close(bool array) {
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    if (!array) {
      scalar(std::move(frame.object));
      return;
    }
    const auto first = elements_.begin() + static_cast<std::ptrdiff_t>(frame.base);
    Value::array_t items(std::make_move_iterator(first), std::make_move_iterator(elements_.end()));
    elements_.erase(first, elements_.end());
    scalar(std::move(items));
  }

  bool add_key(std::string_view name) {
    Frame& top = frames_.back();
    auto& members = top.object.get_ref<Value::object_t&>();
    // Keys usually come in order: each new last key goes in without a search.
    if (members.empty() || members.rbegin()->first < name) {
      top.slot = &members.emplace_hint(members.end(), std::string(name), nullptr)->second;
      return true;
    }
    auto [found, inserted] = members.try_emplace(std::string(name));
    top.slot = &found->second;
    return inserted;
  }

  // add_key left the slot on the earlier value.
  void replace_repeated(std::string_view) {}

  void scalar(std::string_view text) { scalar(std::string(text)); }
  void scalar(detail::WideInteger number) { scalar(exact_integer(number.text)); }
  void scalar(detail::NumberText number) { scalar(exact_number(number.text)); }

  template <class T>
  void scalar(T&& value) {
    if (frames_.empty()) {
      root_ = Value(std::forward<T>(value));
      return;
    }
    Frame& top = frames_.back();
    if (top.array) {
      elements_.emplace_back(std::forward<T>(value));
    } else {
      *top.slot = Value(std::forward<T>(value));
    }
  }

 private:
  // An open container: an object in the making with the value of the member being read, or an array
  // whose elements are on `elements_` from `base` on.
  struct Frame {
    Value object;
    Value* slot = nullptr;
    std::size_t base = 0;
    bool array = false;
  };

  Value root_;
  std::vector<Frame> frames_;
  std::vector<Value> elements_;
};

std::expected<Value, ParseError> read_value(std::string_view text, const ParseOptions& options,
                                            bool exact_integers, bool number_texts = false) {
  ValueBuilder builder;
  if (auto error = detail::read_text(text, options, builder, exact_integers, number_texts)) {
    return std::unexpected(std::move(*error));
  }
  return std::move(builder).take();
}

}  // namespace

std::expected<Value, ParseError> parse(std::string_view text, const ParseOptions& options) {
  return read_value(text, options, false);
}

std::expected<Value, ParseError> parse_exact(std::string_view text, const ParseOptions& options) {
  return read_value(text, options, true);
}

std::expected<Value, ParseError> parse_exact_numbers(std::string_view text, const ParseOptions& options) {
  return read_value(text, options, true, true);
}

}  // namespace support::json
