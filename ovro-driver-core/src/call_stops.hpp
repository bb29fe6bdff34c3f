#pragma once

// Every way a call can be stopped before its tool runs: its caller's stop, the revocation of its
// authorization (its own, revoke-all, or the runtime's shutdown), and the end of its session. Each wait
// of the call ends on the first of them.

#include <optional>
#include <stop_token>

#include "ovro_driver_core/authorization.hpp"

namespace ovro_driver_core::detail {

class CallStops {
 public:
  CallStops(const std::stop_token& caller, const AuthorizationContext& context)
      : from_caller_(caller, Forward{&source_}), from_revocation_(context.revocation(), Forward{&source_}) {}
  CallStops(const CallStops&) = delete;
  CallStops& operator=(const CallStops&) = delete;

  std::stop_token token() const { return source_.get_token(); }
  // Once the call knows its session, that session's end stops its waits as well.
  void follow_session_end(const std::stop_token& ending) { from_session_.emplace(ending, Forward{&source_}); }

 private:
  struct Forward {
    std::stop_source* source;
    void operator()() const noexcept { source->request_stop(); }
  };
  // Declared first so that it outlives the callbacks that request it.
  std::stop_source source_;
  std::stop_callback<Forward> from_caller_;
  std::stop_callback<Forward> from_revocation_;
  std::optional<std::stop_callback<Forward>> from_session_;
};

}  // namespace ovro_driver_core::detail
