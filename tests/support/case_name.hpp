#pragma once

// Names the rows of a TEST_P table by what they hold, so that a failure names its case, `ctest -R`
// can pick one out, and the name is the same in every build. Without it a row is named by its index,
// and the value printed beside it is the row's raw bytes, pointers included.
//
//   INSTANTIATE_TEST_SUITE_P(Table, UrlErrors, testing::Values(...),
//   velkor_test::case_name(&ErrorCase::input));

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <ios>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace velkor_test {

// Long enough to tell rows apart, short enough to read in a list.
inline constexpr std::size_t kCaseNameLength = 64;

inline bool is_letter_or_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// `text` as a test name: ASCII letters and digits kept, each run of anything else one underscore,
// none at either end; "empty" when nothing is left, "number_" before digits only. A longer name keeps
// its start and its end (rows that share a start differ at the end) within kCaseNameLength characters.
inline std::string case_name_of(std::string_view text) {
  std::string name;
  name.reserve(text.size());
  bool gap = false;
  for (const char c : text) {
    if (is_letter_or_digit(c)) {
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
  while (!given.insert(name).second) {
    name += '_' + std::to_string(index);
  }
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
          (((text.empty() ? text : text += ' ') += case_name_detail::text_of(info.param.*member)), ...);
        },
        members_);
    return case_name_detail::unique_in_table(case_name_of(text), info.index);
  }

 private:
  std::tuple<Members...> members_;
};

template <typename T>
struct IsCaseName : std::false_type {};
template <typename... Members>
struct IsCaseName<CaseName<Members...>> : std::true_type {};

template <typename... Members>
CaseName<Members...> case_name(Members... members) {
  static_assert(sizeof...(Members) > 0, "name a row by at least one of its members");
  return CaseName<Members...>(members...);
}

// Registering a table's rows. ctest starts one process per test and each process registers every row
// of every table, so what registering a row costs is paid thousands of times over. gtest's own loop
// writes each row's name through a string stream and checks it against a set; the rows of the tables
// below are registered the same way, in the same order, under the same names and with the same printed
// parameter, without those. TEST_P records each test of a suite beside registering it with gtest;
// INSTANTIATE_TEST_SUITE_P hands gtest a generator that, asked for the rows of one test, registers
// them itself and answers none.
namespace table_detail {

template <typename Suite>
struct Pattern {
  const char* test_name;
  const char* file;
  int line;
  testing::internal::TestFactoryBase* (*factory)(const typename Suite::ParamType& row);
};

template <typename Suite>
std::vector<Pattern<Suite>>& patterns() {
  static std::vector<Pattern<Suite>> all;
  return all;
}

template <typename Suite, typename Test>
int add_pattern(const char* test_name, const char* file, int line) {
  patterns<Suite>().push_back(
      {test_name, file, line,
       [](const typename Suite::ParamType& row) -> testing::internal::TestFactoryBase* {
         return new testing::internal::ParameterizedTestFactory<Test>(row);
       }});
  return 0;
}

[[noreturn]] inline void refuse(const std::string& what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: %s\n", file, line, what.c_str());
  std::fflush(stderr);
  std::abort();
}

inline bool valid_name(const std::string& name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) { return is_letter_or_digit(c) || c == '_'; });
}

// The rows of one instantiation for the `call`th TEST_P of the suite, as gtest's own loop would
// register them.
template <typename Suite, typename Namer>
testing::internal::ParamGenerator<typename Suite::ParamType> register_rows(
    const char* prefix, const char* suite, std::size_t call, const char* file, int line,
    const testing::internal::ParamGenerator<typename Suite::ParamType>& rows, Namer namer) {
  using Row = typename Suite::ParamType;
  const auto& all = patterns<Suite>();
  if (call >= all.size()) {
    refuse(std::string("a TEST_P of ") + suite + " was defined without case_name.hpp", file, line);
  }
  const Pattern<Suite>& pattern = all[call];
  std::string suite_name = *prefix == '\0' ? std::string() : std::string(prefix) + "/";
  suite_name += suite;
  const std::string test_prefix =
      *pattern.test_name == '\0' ? std::string() : std::string(pattern.test_name) + "/";
  // A name given twice is refused, as gtest refuses it; case_name gives none twice.
  constexpr bool kMayRepeat = !IsCaseName<Namer>::value;
  std::vector<std::string> names;
  // The row printed as testing::PrintToString prints it, through one stream for the table rather than
  // one for each row: the stream's format is set back to a new stream's before each row.
  std::ostringstream printed;
  std::size_t index = 0;
  for (const Row& row : rows) {
    std::string name = namer(testing::TestParamInfo<Row>(row, index));
    if (!valid_name(name)) {
      refuse("parameterized test name '" + name + "' is invalid", file, line);
    }
    printed.str(std::string());
    printed.clear();
    printed.flags(std::ios_base::skipws | std::ios_base::dec);
    printed.precision(6);
    printed.width(0);
    printed.fill(' ');
    testing::internal::UniversalTersePrinter<Row>::Print(row, &printed);
    testing::internal::MakeAndRegisterTestInfo(
        suite_name.c_str(), (test_prefix + name).c_str(), nullptr, printed.str().c_str(),
        testing::internal::CodeLocation(pattern.file, pattern.line), testing::internal::GetTypeId<Suite>(),
        testing::internal::SuiteApiResolver<Suite>::GetSetUpCaseOrSuite(file, line),
        testing::internal::SuiteApiResolver<Suite>::GetTearDownCaseOrSuite(file, line), pattern.factory(row));
    if (kMayRepeat) {
      names.push_back(std::move(name));
    }
    ++index;
  }
  std::ranges::sort(names);
  if (const auto twice = std::ranges::adjacent_find(names); twice != names.end()) {
    refuse("duplicate parameterized test name '" + *twice + "'", file, line);
  }
  // gtest sees no rows from here. Once a row is registered, the suite is told to need no
  // instantiation of gtest's; a table whose every instantiation gave none keeps gtest's failing
  // "UninstantiatedParameterizedTestSuite" test, as it would without this registration.
  if (index > 0) {
    const testing::internal::MarkAsIgnored instantiated(suite);
  }
  return testing::ValuesIn(std::vector<Row>());
}

template <typename Suite>
testing::internal::ParamGenerator<typename Suite::ParamType> register_rows(
    const char* prefix, const char* suite, std::size_t call, const char* file, int line,
    const testing::internal::ParamGenerator<typename Suite::ParamType>& rows) {
  return register_rows<Suite>(prefix, suite, call, file, line, rows,
                              testing::internal::DefaultParamName<typename Suite::ParamType>);
}

}  // namespace table_detail

}  // namespace velkor_test

// gtest's TEST_P, recording the test for the instantiations below as well.
#undef TEST_P
#define TEST_P(test_suite_name, test_name)                                                                   \
  class GTEST_TEST_CLASS_NAME_(test_suite_name, test_name) : public test_suite_name {                        \
   public:                                                                                                   \
    GTEST_TEST_CLASS_NAME_(test_suite_name, test_name)() {}                                                  \
    void TestBody() override;                                                                                \
                                                                                                             \
   private:                                                                                                  \
    static int AddToRegistry() {                                                                             \
      ::testing::UnitTest::GetInstance()                                                                     \
          ->parameterized_test_registry()                                                                    \
          .GetTestSuitePatternHolder<test_suite_name>(GTEST_STRINGIFY_(test_suite_name),                     \
                                                      ::testing::internal::CodeLocation(__FILE__, __LINE__)) \
          ->AddTestPattern(GTEST_STRINGIFY_(test_suite_name), GTEST_STRINGIFY_(test_name),                   \
                           new ::testing::internal::TestMetaFactory<GTEST_TEST_CLASS_NAME_(test_suite_name,  \
                                                                                           test_name)>(),    \
                           ::testing::internal::CodeLocation(__FILE__, __LINE__));                           \
      return ::velkor_test::table_detail::add_pattern<test_suite_name,                                       \
                                                      GTEST_TEST_CLASS_NAME_(test_suite_name, test_name)>(   \
          GTEST_STRINGIFY_(test_name), __FILE__, __LINE__);                                                  \
    }                                                                                                        \
    static int gtest_registering_dummy_ GTEST_ATTRIBUTE_UNUSED_;                                             \
    GTEST_TEST_CLASS_NAME_(test_suite_name, test_name)                                                       \
    (const GTEST_TEST_CLASS_NAME_(test_suite_name, test_name) &) = delete;                                   \
    GTEST_TEST_CLASS_NAME_(test_suite_name, test_name) & operator=(                                          \
        const GTEST_TEST_CLASS_NAME_(test_suite_name, test_name) &) = delete; /* NOLINT */                   \
  };                                                                                                         \
  int GTEST_TEST_CLASS_NAME_(test_suite_name, test_name)::gtest_registering_dummy_ =                         \
      GTEST_TEST_CLASS_NAME_(test_suite_name, test_name)::AddToRegistry();                                   \
  void GTEST_TEST_CLASS_NAME_(test_suite_name, test_name)::TestBody()

// gtest's INSTANTIATE_TEST_SUITE_P, its rows registered by register_rows, which tells gtest (handed
// no rows itself) that the suite has its instantiation once one row is registered.
#undef INSTANTIATE_TEST_SUITE_P
#define INSTANTIATE_TEST_SUITE_P(prefix, test_suite_name, ...)                                               \
  static ::testing::internal::ParamGenerator<test_suite_name::ParamType>                                     \
      gtest_##prefix##test_suite_name##_EvalGenerator_() {                                                   \
    static std::size_t call = 0;                                                                             \
    return ::velkor_test::table_detail::register_rows<test_suite_name>(                                      \
        GTEST_STRINGIFY_(prefix), GTEST_STRINGIFY_(test_suite_name), call++, __FILE__, __LINE__,             \
        __VA_ARGS__);                                                                                        \
  }                                                                                                          \
  static ::std::string gtest_##prefix##test_suite_name##_EvalGenerateName_(                                  \
      const ::testing::TestParamInfo<test_suite_name::ParamType>&) {                                         \
    return ::std::string();                                                                                  \
  }                                                                                                          \
  static int gtest_##prefix##test_suite_name##_dummy_ GTEST_ATTRIBUTE_UNUSED_ =                              \
      ::testing::UnitTest::GetInstance()                                                                     \
          ->parameterized_test_registry()                                                                    \
          .GetTestSuitePatternHolder<test_suite_name>(GTEST_STRINGIFY_(test_suite_name),                     \
                                                      ::testing::internal::CodeLocation(__FILE__, __LINE__)) \
          ->AddTestSuiteInstantiation(                                                                       \
              GTEST_STRINGIFY_(prefix), &gtest_##prefix##test_suite_name##_EvalGenerator_,                   \
              &gtest_##prefix##test_suite_name##_EvalGenerateName_, __FILE__, __LINE__)
