#pragma once

// The relay's replies in their object form (keys in byte order), as the tests that play the company
// send them: the app itself only ever reads these records.

#include "desktop/relay_records.hpp"
#include "support/json.hpp"

namespace velkor_tarvo::desktop::testing {

inline support::json::Value to_json(const WireScope& scope) {
  return support::json::Value{{"origin", scope.origin},  {"company", scope.company}, {"worker", scope.worker},
                              {"device", scope.device},  {"session", scope.session}, {"task", scope.task},
                              {"runtime", scope.runtime}};
}

inline support::json::Value to_json(const WireAuthority& authority) {
  return support::json::Value{
      {"scope", to_json(authority.scope)},        {"permitted", authority.permitted},
      {"task_running", authority.task_running},   {"device_online", authority.device_online},
      {"checked_at_ms", authority.checked_at_ms}, {"valid_until_ms", authority.valid_until_ms}};
}

inline support::json::Value to_json(const Consent& consent) {
  return support::json::Value{{"consent_id", consent.consent_id},
                              {"session_id", consent.session_id},
                              {"generation", consent.generation},
                              {"origin", consent.origin},
                              {"company", consent.company},
                              {"worker", consent.worker},
                              {"device", consent.device},
                              {"session", consent.session},
                              {"issued_at_ms", consent.issued_at_ms},
                              {"expires_at_ms", consent.expires_at_ms},
                              {"standing", consent.standing}};
}

inline support::json::Value to_json(const Pair& pair) {
  return support::json::Value{{"device_id", pair.device_id},
                              {"device_token", pair.device_token},
                              {"origin", pair.origin},
                              {"company_id", pair.company_id},
                              {"worker_id", pair.worker_id},
                              {"standing", pair.standing ? to_json(*pair.standing) : support::json::Value()}};
}

inline support::json::Value to_json(const Offer& offer) {
  return support::json::Value{{"id", offer.id},
                              {"action", offer.action},
                              {"arguments", offer.arguments},
                              {"authority", to_json(offer.authority)},
                              {"now_ms", offer.now_ms}};
}

inline support::json::Value to_json(const Poll& poll) {
  return support::json::Value{{"request", poll.request ? to_json(*poll.request) : support::json::Value()},
                              {"stopped", poll.stopped}};
}

inline support::json::Value to_json(const Started& started) {
  return support::json::Value{
      {"allow_start", started.allow_start},
      {"authority", started.authority ? to_json(*started.authority) : support::json::Value()},
      {"now_ms", started.now_ms}};
}

inline support::json::Value to_json(const Fresh& fresh) {
  return support::json::Value{
      {"allowed", fresh.allowed},
      {"authority", fresh.authority ? to_json(*fresh.authority) : support::json::Value()},
      {"now_ms", fresh.now_ms}};
}

inline support::json::Value to_json(const Completed& completed) {
  return support::json::Value{{"accepted", completed.accepted}};
}

inline support::json::Value to_json(const Stopped& stopped) {
  return support::json::Value{{"stopped", stopped.stopped}};
}

}  // namespace velkor_tarvo::desktop::testing
