#pragma once

// A table row's large input (a long text, a big JSON value, a MiB argument), built the first time the
// test that uses it asks, never when the table is registered: ctest starts one process per test, and
// every process registers every row of every table, so a row built at registration is paid thousands
// of times. The row keeps the recipe (a callable), the test body reads the value with `*` or `->`.
//
//   struct Shape {
//     const char* name;
//     velkor_test::Lazy<std::string> policy;
//   };
//   Shape{"float sum of 480 terms", [] { return shapes::float_chain(480); }}
//   ...
//   evaluator.add_module("shape.rego", *c.policy);
//
// A small value may be given as it is. Copies of a row share one value, built once per process.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <type_traits>
#include <utility>

namespace velkor_test {

template <typename T>
class Lazy {
 public:
  // Small enough to hold as it is.
  Lazy(T value) : state_(std::make_shared<State>()) {  // NOLINT(google-explicit-constructor)
    state_->value.emplace(std::move(value));
  }
  Lazy(const char* text)  // NOLINT(google-explicit-constructor)
    requires std::is_constructible_v<T, const char*>
      : Lazy(T(text)) {}

  // Built by `make()` on first use.
  template <typename Make>
    requires std::is_invocable_r_v<T, Make&> && (!std::is_convertible_v<Make, T>) &&
             (!std::is_same_v<std::decay_t<Make>, Lazy>)
  Lazy(Make make) : state_(std::make_shared<State>()) {  // NOLINT(google-explicit-constructor)
    state_->make = std::move(make);
  }

  const T& get() const {
    std::call_once(state_->once, [this] {
      if (!state_->value) {
        state_->value.emplace(state_->make());
        state_->make = nullptr;
      }
    });
    return *state_->value;
  }
  const T& operator*() const { return get(); }
  const T* operator->() const { return &get(); }

  // gtest prints a row's members when it has no printer of its own: the recipe is not worth building
  // for that.
  friend void PrintTo(const Lazy&, std::ostream* os) { *os << "(built by the test)"; }

 private:
  struct State {
    std::once_flag once;
    std::function<T()> make;
    std::optional<T> value;
  };
  std::shared_ptr<State> state_;
};

}  // namespace velkor_test
