#pragma once

// Names the rows of a TEST_P table by what they hold, so that a failure names its case, `ctest -R`
// can pick one out, and the name is the same in every build. Without it a row is named by its index,
// and the value printed beside it is the row's raw bytes, pointers included.
//
//   INSTANTIATE_TEST_SUITE_P(Table, UrlErrors, testing::Values(...),
//   velkor_test::case_name(&ErrorCase::input));

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace velkor_test {

// Long enough to tell rows apart, short enough to read in a list.
inline constexpr std::size_t kCaseNameLength = 64;

// `text` as a test name: ASCII letters and digits kept, each run of anything else one underscore,
// none at either end; "empty" when nothing is left, "number_" before digits only. A longer name keeps
// its start and its end (rows that share a start differ at the end) within kCaseNameLength characters.
inline std::string case_name_of(std::string_view text) {
  std::string name;
  bool gap = false;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80 && std::isalnum(byte) != 0) {
      if (gap && !name.empty()) {
        name += '_';
      }
      gap = false;
      name += c;
    } else {
      gap = true;
    }
  }
  if (name.size() > kCaseNameLength) {
    // Whole words at the cut where the words allow it.
    constexpr std::size_t kHead = 24;
    constexpr std::size_t kTail = kCaseNameLength - kHead - 1;
    std::string head = name.substr(0, kHead);
    std::string tail = name.substr(name.size() - kTail);
    if (const auto cut = head.rfind('_'); name[kHead] != '_' && cut != std::string::npos && cut > 0) {
      head.resize(cut);
    }
    if (const auto cut = tail.find('_');
        name[name.size() - kTail - 1] != '_' && cut != std::string::npos && cut + 1 < tail.size()) {
      tail.erase(0, cut + 1);
    }
    while (head.ends_with('_')) {
      head.pop_back();
    }
    while (tail.starts_with('_')) {
      tail.erase(0, 1);
    }
    name = head + '_' + tail;
  }
  if (name.empty()) {
    return "empty";
  }
  // A name of digits only would read as the row's index.
  if (std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; })) {
    return "number_" + name;
  }
  return name;
}

namespace case_name_detail {

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T>
std::string text_of(const T& value) {
  if constexpr (IsOptional<T>::value) {
    return value ? text_of(*value) : std::string("none");
  } else if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_pointer_v<T>) {
    static_assert(std::is_same_v<std::remove_cv_t<std::remove_pointer_t<T>>, char>,
                  "a row is named by its text, number or flag members");
    return value != nullptr ? std::string(value) : std::string();
  } else if constexpr (std::is_integral_v<T>) {
    return std::to_string(value);
  } else {
    static_assert(std::is_convertible_v<const T&, std::string_view>,
                  "a row is named by its text, number or flag members");
    return std::string(std::string_view(value));
  }
}

// gtest asks for the names of one table's rows in order, from index 0; a name an earlier row of the
// table already has gets the row's index appended.
inline std::string unique_in_table(std::string name, std::size_t index) {
  static std::set<std::string> given;
  if (index == 0) {
    given.clear();
  }
  while (given.contains(name)) {
    name += '_' + std::to_string(index);
  }
  given.insert(name);
  return name;
}

}  // namespace case_name_detail

// The name generator for INSTANTIATE_TEST_SUITE_P: the named members of the row, joined by
// underscores, as case_name_of writes them.
template <typename... Members>
class CaseName {
 public:
  explicit CaseName(Members... members) : members_(members...) {}

  template <typename Row>
  std::string operator()(const testing::TestParamInfo<Row>& info) const {
    std::string text;
    std::apply(
        [&](auto... member) {
          ((text += (text.empty() ? "" : " ") + case_name_detail::text_of(info.param.*member)), ...);
        },
        members_);
    return case_name_detail::unique_in_table(case_name_of(text), info.index);
  }

 private:
  std::tuple<Members...> members_;
};

template <typename... Members>
CaseName<Members...> case_name(Members... members) {
  static_assert(sizeof...(Members) > 0, "name a row by at least one of its members");
  return CaseName<Members...>(members...);
}

}  // namespace velkor_test
