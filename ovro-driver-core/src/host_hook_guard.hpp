#pragma once

// Host components run inside calls for their recording and history, and at a recording's end. What they
// throw must never change a call's result nor stop a recording from closing: every one of them is called
// through `call_hook`, which turns a throw into no answer and keeps a line saying which hook failed and
// why, for the recorder's last error.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "current_exception.hpp"

namespace ovro_driver_core::detail {

// The first hook failure of one step; later ones add nothing a reader of the last error needs.
class HookFailures {
 public:
  void note(std::string_view hook) noexcept {
    if (first_) {
      return;
    }
    try {
      first_ = std::string(hook) + " failed: " + describe_current_exception();
    } catch (...) {
      // No room for the text: the failure still leaves no answer.
    }
  }
  std::optional<std::string> take() { return std::exchange(first_, std::nullopt); }

 private:
  std::optional<std::string> first_;
};

template <class Call>
using HookAnswer =
    std::conditional_t<std::is_void_v<std::invoke_result_t<Call>>, bool, std::invoke_result_t<Call>>;

// The hook's answer, or none when it threw; a hook that answers nothing gives true when it returned.
template <class Call>
std::optional<HookAnswer<Call>> call_hook(HookFailures& failures, std::string_view hook,
                                          Call&& call) noexcept {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<Call>>) {
      std::forward<Call>(call)();
      return true;
    } else {
      return std::optional<HookAnswer<Call>>(std::forward<Call>(call)());
    }
  } catch (...) {
    failures.note(hook);
    return std::nullopt;
  }
}

}  // namespace ovro_driver_core::detail
