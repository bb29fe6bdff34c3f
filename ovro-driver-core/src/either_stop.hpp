#pragma once

// A stop token that is requested as soon as either of two others is: a call's waits end when its
// caller stops it and when its authorization is revoked.

#include <stop_token>

namespace ovro_driver_core::detail {

class EitherStop {
 public:
  EitherStop(const std::stop_token& first, const std::stop_token& second)
      : from_first_(first, Forward{&source_}), from_second_(second, Forward{&source_}) {}
  EitherStop(const EitherStop&) = delete;
  EitherStop& operator=(const EitherStop&) = delete;

  std::stop_token token() const { return source_.get_token(); }

 private:
  struct Forward {
    std::stop_source* source;
    void operator()() const noexcept { source->request_stop(); }
  };
  std::stop_source source_;
  std::stop_callback<Forward> from_first_;
  std::stop_callback<Forward> from_second_;
};

}  // namespace ovro_driver_core::detail
