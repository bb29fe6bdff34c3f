#include "bridge_context.hpp"
#include "desktop/texts.hpp"

namespace velkor_tarvo::desktop {

bool duration_matches(std::string_view duration, std::uint64_t seconds) {
  if (duration == "hour") {
    return seconds == 3'600;
  }
  if (duration == "day" || duration == "never") {
    return seconds == 86'400;
  }
  if (duration == "custom") {
    return seconds >= 1 && seconds <= 28'800;
  }
  return false;
}

namespace {

// Clears in_flight once, however the attempt ends, unless a newer attempt owns it by then.
struct InFlight {
  const BridgeContext& context;
  std::uint64_t generation;
  ~InFlight() {
    if (auto record = context.local().record.lock(); record && (*record)->generation == generation) {
      (*record)->in_flight = false;
    }
  }
};

}  // namespace

Answer<void> grant_desktop_consent(const std::shared_ptr<BridgeContext>& context,
                                   const ConsentRequest& request, std::stop_token stop) {
  const std::string duration = request.duration.value_or("custom");
  if (!request.approved || (request.mode != "standard" && request.mode != "unrestricted") ||
      !duration_matches(duration, request.duration_seconds)) {
    return services::sentence(kReviewConsent);
  }
  const auto capabilities = context->options.probe();
  if (!capabilities.supported || !capabilities.accessibility || !capabilities.screen_capture) {
    return services::sentence(kSystemPermissionsFirst);
  }
  std::uint64_t generation = 0;
  std::shared_ptr<const DesktopPairing> pairing;
  std::string session;
  {
    auto record = context->local().record.lock();
    if (!record) {
      return services::sentence(kStateUnreadable);
    }
    auto& surface = context->surface();
    if (!surface.open.load() || surface.generation.load() != request.presentation) {
      return services::sentence(kAuthorizationCancelled);
    }
    if ((*record)->bridge) {
      return services::sentence(kStopCurrentFirst);
    }
    if (!(*record)->pairing) {
      return services::sentence(kPairFirst);
    }
    if (!(*record)->session) {
      return services::sentence(kNoConversation);
    }
    if ((*record)->in_flight) {
      return services::sentence(kConsentInFlight);
    }
    (*record)->reviewed = true;
    (*record)->in_flight = true;
    generation = (*record)->generation;
    pairing = (*record)->pairing;
    session = *(*record)->session;
  }
  InFlight in_flight{*context, generation};
  const bool unrestricted = request.mode == "unrestricted";
  // The conversation is consented anew: no stop of an earlier consent of it may reach the company after
  // the new one, and none is sent while it is asked for. Only a consent granted supersedes them.
  ConsentHold hold(context->courier, Conversation{pairing->http.origin, session}, stop);
  // Withdraws the consent the company has just granted (or may have); not made once the app is ending.
  auto withdraw = [&](std::string consent_id, std::optional<std::uint64_t> renewal) {
    if (auto post = PostUnderWay::begin(*context, "stop")) {
      (void)post_stop(*context, context->courier.decide(pairing, session, std::move(consent_id), renewal,
                                                        std::move(post)));
    }
    // The person is told no consent is in force only once its stop is recorded.
    (void)record_decided_stops(context);
  };
  Json body{{"approved", true},
            {"duration", duration},
            {"duration_seconds", request.duration_seconds},
            {"mode", request.mode},
            {"platform", services::kPlatformName},
            {"session_id", session}};
  auto reply = context->post(pairing->http, "consent", body, &pairing->token, kSmallReplyCap, stop);
  if (!reply && stop.stop_requested()) {
    // The company may have granted the consent whose answer is no longer read.
    hold.release(nullptr);
    withdraw({}, std::nullopt);
    abandon_pending_authorization(*context, generation);
    return services::sentence(kAuthorizationCancelled);
  }
  if (!reply) {
    return services::sentence(kCompanyRefuses);
  }
  auto consent = deserialize_consent(reply->value);
  if (!consent || consent_mismatch(*consent, pairing->pair, session)) {
    return services::sentence(kCompanyRefuses);
  }
  const auto renewal = hold.release(&*consent);
  // The company may not hold this computer longer than the person chose.
  if (consent->expires_at_ms - consent->issued_at_ms > request.duration_seconds * 1'000) {
    withdraw(consent->consent_id, renewal);
    return services::sentence(kCompanyRefuses);
  }
  const auto consent_id = consent->consent_id;
  if (start_desktop_pump(context, generation, pairing, std::move(*consent), unrestricted,
                         renewal.value_or(0))) {
    withdraw(consent_id, renewal);
    abandon_pending_authorization(*context, generation);
    return services::sentence(kAuthorizationCancelled);
  }
  return {};
}

}  // namespace velkor_tarvo::desktop
