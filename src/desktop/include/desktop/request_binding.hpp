#pragma once

// The binding of one driver session to its scope and consent: the request running on it, the ids it
// has run and whether the company's latest authority still covers it. Guarded by the session core's lock.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "desktop/admission.hpp"

namespace velkor_tarvo::desktop {

inline constexpr std::size_t kMaxBoundRequests = 4'096;
inline constexpr std::uint64_t kMaxAuthorityWindowMs = 5'000;

struct RequestBinding {
  WireScope scope;
  std::string consent_id;
  std::optional<std::pair<std::string, std::string>> open_request;  // consent id, request id
  std::uint64_t open_sequence = 0;
  std::set<std::string> used_ids;
  std::uint64_t issued_at_ms = 0;
  std::uint64_t expires_at_ms = 0;
  std::uint64_t sequence = 0;
  bool unrestricted = false;
  bool armed = true;
  bool revoked = false;
};

struct RequestTicket {
  std::string consent_id;
  std::string request_id;
  std::uint64_t sequence = 0;
};

enum class FinishOutcome { mismatch, lapsed, current };

// 1 to 128 bytes: an ASCII letter or digit, then letters, digits, "-" or "_".
bool is_simple_id(std::string_view text);

std::optional<RequestBinding> new_request_binding(WireScope scope, std::string consent_id, bool unrestricted,
                                                  std::uint64_t issued_at_ms, std::uint64_t expires_at_ms);
bool binding_is_current(const RequestBinding& binding, const Authority& authority, std::uint64_t now);
std::optional<RequestTicket> begin_bound_request(RequestBinding& binding, const std::string& request_id,
                                                 const Authority& authority, std::uint64_t now);
FinishOutcome finish_bound_request(RequestBinding& binding, const RequestTicket& ticket,
                                   const Authority& authority, std::uint64_t now);
// What every close or shutdown of the session does to its binding.
void revoke_binding(RequestBinding& binding);

}  // namespace velkor_tarvo::desktop
