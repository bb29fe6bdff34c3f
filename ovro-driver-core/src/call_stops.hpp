#pragma once

// Every way a call can be stopped before its tool runs: its caller's stop, the revocation of its
// authorization (its own, revoke-all, or the runtime's shutdown), and the end of its session. Each wait
// of the call ends on the first of them.

#include <stop_token>

#include "any_stop.hpp"
#include "ovro_driver_core/authorization.hpp"

namespace ovro_driver_core::detail {

class CallStops : public AnyStop {
 public:
  CallStops(const std::stop_token& caller, const AuthorizationContext& context)
      : AnyStop{caller, context.revocation()} {}

  // Once the call knows its session, that session's end stops its waits as well.
  void follow_session_end(const std::stop_token& ending) { follow(ending); }
};

}  // namespace ovro_driver_core::detail
