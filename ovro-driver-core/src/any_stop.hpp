#pragma once

// A stop token that is requested as soon as any of the tokens it follows is: a call's waits end when
// its caller stops it, when its authorization is revoked, and when its session ends.

#include <deque>
#include <initializer_list>
#include <stop_token>

namespace ovro_driver_core::detail {

class AnyStop {
 public:
  AnyStop(std::initializer_list<std::stop_token> tokens) {
    for (const std::stop_token& token : tokens) {
      follow(token);
    }
  }
  AnyStop(const AnyStop&) = delete;
  AnyStop& operator=(const AnyStop&) = delete;

  std::stop_token token() const { return source_.get_token(); }
  // Follows one more token from now on; one already stopped stops this at once.
  void follow(const std::stop_token& token) { callbacks_.emplace_back(token, Forward{&source_}); }

 private:
  struct Forward {
    std::stop_source* source;
    void operator()() const noexcept { source->request_stop(); }
  };
  // Declared first so that it outlives the callbacks that request it; a deque, since a callback never
  // moves once registered.
  std::stop_source source_;
  std::deque<std::stop_callback<Forward>> callbacks_;
};

}  // namespace ovro_driver_core::detail
