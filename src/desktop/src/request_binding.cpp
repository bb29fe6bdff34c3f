#include "desktop/request_binding.hpp"

namespace velkor_tarvo::desktop {
namespace {

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_binding_origin(std::string_view origin) {
  if (origin.size() < 8 || origin.size() > 2048 || !origin.starts_with("https://")) {
    return false;
  }
  for (unsigned char c : origin) {
    if (c <= 0x20 || c == 0x7f) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool is_simple_id(std::string_view text) {
  if (text.empty() || text.size() > 128 || !is_ascii_alnum(text.front())) {
    return false;
  }
  for (char c : text) {
    if (!is_ascii_alnum(c) && c != '-' && c != '_') {
      return false;
    }
  }
  return true;
}

std::optional<RequestBinding> new_request_binding(WireScope scope, std::string consent_id, bool unrestricted,
                                                  std::uint64_t issued_at_ms, std::uint64_t expires_at_ms) {
  if (!is_company_id(scope.company) || !is_simple_id(consent_id) || expires_at_ms < issued_at_ms ||
      expires_at_ms - issued_at_ms > 86'400'000 || !is_binding_origin(scope.origin)) {
    return std::nullopt;
  }
  for (const std::string* id : {&scope.worker, &scope.device, &scope.session, &scope.task, &scope.runtime}) {
    if (!is_simple_id(*id)) {
      return std::nullopt;
    }
  }
  RequestBinding binding;
  binding.scope = std::move(scope);
  binding.consent_id = std::move(consent_id);
  binding.issued_at_ms = issued_at_ms;
  binding.expires_at_ms = expires_at_ms;
  binding.unrestricted = unrestricted;
  return binding;
}

bool binding_is_current(const RequestBinding& binding, const Authority& authority, std::uint64_t now) {
  return !binding.revoked && binding.armed && binding.issued_at_ms <= now && now < binding.expires_at_ms &&
         authority.scope == binding.scope && authority.permitted && authority.task_running &&
         authority.device_online && authority.checked_at_ms <= now && now < authority.valid_until_ms &&
         authority.valid_until_ms - authority.checked_at_ms <= kMaxAuthorityWindowMs;
}

std::optional<RequestTicket> begin_bound_request(RequestBinding& binding, const std::string& request_id,
                                                 const Authority& authority, std::uint64_t now) {
  if (!is_simple_id(request_id) || binding.used_ids.contains(request_id) ||
      binding.used_ids.size() >= kMaxBoundRequests || binding.open_request ||
      !binding_is_current(binding, authority, now)) {
    return std::nullopt;
  }
  binding.used_ids.insert(request_id);
  binding.open_request.emplace(binding.consent_id, request_id);
  binding.open_sequence = binding.sequence;
  return RequestTicket{binding.consent_id, request_id, binding.sequence};
}

FinishOutcome finish_bound_request(RequestBinding& binding, const RequestTicket& ticket,
                                   const Authority& authority, std::uint64_t now) {
  if (!binding.open_request || binding.open_sequence != ticket.sequence ||
      binding.open_request->first != ticket.consent_id || binding.open_request->second != ticket.request_id) {
    return FinishOutcome::mismatch;
  }
  binding.open_request.reset();
  return binding.sequence == ticket.sequence && binding_is_current(binding, authority, now)
             ? FinishOutcome::current
             : FinishOutcome::lapsed;
}

void revoke_binding(RequestBinding& binding) {
  binding.revoked = true;
  if (binding.sequence != UINT64_MAX) {
    ++binding.sequence;
  }
}

}  // namespace velkor_tarvo::desktop
