#include <algorithm>
#include <utility>

#include "bridge_context.hpp"
#include "desktop/relay_client.hpp"
#include "ovro_driver_sdk/driver_helper.hpp"
#include "ovro_driver_sdk/embedded_host.hpp"

namespace velkor_tarvo::desktop {
namespace {

// Empties current_request on every way out of the run once it was set.
struct CurrentRequest {
  BridgeRuntime& runtime;
  ~CurrentRequest() {
    if (auto current = runtime.current_request.lock()) {
      (*current)->reset();
    }
  }
};

// The company's latest word, or a copy of the current authority that no binding admits.
std::pair<Authority, std::uint64_t> fetch_fresh_authority(const BridgeContext& context, BridgeRuntime& runtime,
                                                          const std::string& request_id, const Authority& current) {
  if (!runtime.stopping.load()) {
    if (auto fresh = post_authority(context, *runtime.pairing, request_id, runtime.consent,
                                    runtime.abort.get_token())) {
      return std::move(*fresh);
    }
  }
  Authority lapsed = current;
  lapsed.permitted = false;
  return {std::move(lapsed), runtime.consent.issued_at_ms};
}

std::shared_ptr<ovro_driver_sdk::EmbeddedDriverHost> make_driver_options(const BridgeContext& context,
                                                                         const BridgeRuntime& runtime,
                                                                         const WireScope& scope,
                                                                         std::uint64_t seconds) {
  auto helper = ovro_driver_sdk::locate_verified_driver_helper(runtime.resource_folder);
  if (!helper) {
    return nullptr;
  }
  auto host =
      ovro_driver_sdk::embedded_driver_options(std::move(*helper), runtime.unrestricted, scope.task, seconds);
  if (host && host->daemon) {
    host->daemon->startup_timeout = with_room(host->daemon->startup_timeout, context.options.timeout_room);
  }
  return host;
}

// The result of the call, or none; none is reported as an unsuccessful completion.
std::optional<std::string> call_on_session(const BridgeContext& context, BridgeRuntime& runtime,
                                           DriverSessionCore& core, const Offer& offer, RelayTool tool,
                                           const Authority& authority, std::uint64_t now) {
  if (offer.arguments.size() > kMaxRelayArgumentsBytes) {
    return std::nullopt;
  }
  std::optional<RequestTicket> ticket;
  {
    auto state = core.state.lock();
    if (!state || !(*state)->host) {
      return std::nullopt;
    }
    ticket = begin_bound_request((*state)->binding, offer.id, authority, now);
    if (!ticket) {
      return std::nullopt;
    }
  }
  bool valid = false;
  {
    auto [fresh, fresh_now] = fetch_fresh_authority(context, runtime, offer.id, authority);
    auto state = core.state.lock();
    if (!state) {
      return std::nullopt;
    }
    valid = binding_is_current((*state)->binding, fresh, fresh_now);
  }
  std::optional<std::string> result;
  if (valid) {
    result = ovro_driver_sdk::call_session_tool(*context.options.runtime, *core.driver, tool, offer.arguments,
                                                runtime.abort.get_token());
  }
  auto [fresh, fresh_now] = fetch_fresh_authority(context, runtime, offer.id, authority);
  auto state = core.state.lock();
  if (!state) {
    return std::nullopt;
  }
  if (finish_bound_request((*state)->binding, *ticket, fresh, fresh_now) != FinishOutcome::current) {
    return std::nullopt;
  }
  if (result && result->size() > kMaxResultBytes) {
    return std::nullopt;
  }
  return result;
}

// Whether the session still has its driver: one whose launch failed, whose process has ended since, or
// that ended the connection its session was bound on (a resume it may refuse, or one on a session it
// already dropped) would only fail every request sent to it.
bool driver_alive(DriverSessionCore& core) {
  {
    auto state = core.state.lock();
    if (!state || !(*state)->host) {
      return false;
    }
  }
  return ovro_driver_sdk::embedded_driver_running(*core.driver) &&
         ovro_driver_sdk::embedded_session_connected(*core.driver);
}

// A session for the authority's scope with a started driver, or none (the request cannot run).
std::shared_ptr<DriverSessionCore> session_for(const BridgeContext& context, BridgeRuntime& runtime,
                                               const Authority& authority, std::uint64_t now,
                                               std::uint64_t generation, const std::string& request_id) {
  std::optional<DriverSession> replaced;
  bool dead = false;
  {
    auto slot = runtime.driver_session.lock();
    if (!slot) {
      return nullptr;
    }
    if (**slot && (**slot)->scope == authority.scope) {
      if (driver_alive(*(**slot)->core)) {
        return (**slot)->core;
      }
      dead = true;
    }
    replaced = std::exchange(**slot, std::nullopt);
  }
  // Another scope's session must close cleanly before a new driver starts; a dead one's close fails as
  // a matter of course and is no reason to give up.
  if (replaced && close_driver_session(context, *replaced->core) && !dead) {
    return nullptr;
  }
  const Consent& consent = runtime.consent;
  auto binding = new_request_binding(authority.scope, consent.consent_id, runtime.unrestricted,
                                     consent.issued_at_ms, consent.expires_at_ms);
  if (!binding || !binding_is_current(*binding, authority, now) || consent.expires_at_ms < now ||
      consent.expires_at_ms - now < 1'000) {
    return nullptr;
  }
  auto driver = make_driver_options(context, runtime, authority.scope, (consent.expires_at_ms - now) / 1'000);
  if (!driver) {
    return nullptr;
  }
  auto core = std::make_shared<DriverSessionCore>();
  core->driver = std::move(driver);
  core->state.lock_ignoring_poison()->binding = std::move(*binding);
  {
    auto slot = runtime.driver_session.lock();
    if (!slot || runtime.bridge_generation.load() != generation) {
      return nullptr;
    }
    **slot = DriverSession{authority.scope, core};
  }
  bool unrestricted = false;
  {
    auto state = core->state.lock();
    if (!state || !binding_is_current((*state)->binding, authority, now) || (*state)->starting || (*state)->host) {
      return nullptr;
    }
    (*state)->starting = true;
    unrestricted = (*state)->binding.unrestricted;
  }
  auto launched = ovro_driver_sdk::start_embedded_driver(*context.options.runtime, core->driver, unrestricted,
                                                         runtime.abort.get_token());
  auto [fresh, fresh_now] = fetch_fresh_authority(context, runtime, request_id, authority);
  {
    auto state = core->state.lock();
    if (!state) {
      return nullptr;
    }
    (*state)->starting = false;
    if (launched && binding_is_current((*state)->binding, fresh, fresh_now)) {
      (*state)->host = std::move(launched);
      return core;
    }
  }
  (void)ovro_driver_sdk::close_embedded_session(*context.options.runtime, *core->driver);
  return nullptr;
}

}  // namespace

bool close_driver_session(const BridgeContext& context, DriverSessionCore& core) {
  {
    auto state = core.state.lock();
    if (!state) {
      return true;
    }
    revoke_binding((*state)->binding);
    (*state)->host.reset();
  }
  // On the stops' own threads: a close is part of a stop, which must not wait behind other blocking work.
  return ovro_driver_sdk::close_embedded_session(*context.stops, *core.driver);
}

RelayRunOutcome run_relay_once(const BridgeContext& context, BridgeRuntime& runtime) {
  using enum RelayRunOutcome;
  const std::uint64_t generation = runtime.bridge_generation.load();
  const DesktopPairing& pairing = *runtime.pairing;
  const auto abort = runtime.abort.get_token();
  if (context.closed()) {
    return idle;
  }

  auto reply = context.post(pairing.http, "poll", Json{{"wait_ms", kPollWaitMs}}, &pairing.token, kPollReplyCap, abort);
  if (!reply) {
    return failed;
  }
  auto poll = deserialize_poll(reply->value);
  if (!poll || runtime.bridge_generation.load() != generation) {
    return failed;
  }
  if (poll->stopped) {
    return stop_bridge(context, runtime) ? failed : idle;
  }
  if (!poll->request) {
    std::optional<DriverSession> session;
    {
      auto slot = runtime.driver_session.lock();
      if (!slot) {
        return failed;
      }
      session = std::exchange(**slot, std::nullopt);
    }
    if (!session) {
      return idle;
    }
    return close_driver_session(context, *session->core) ? failed : idle;
  }
  const Offer& offer = *poll->request;
  auto admitted = map_relay_tool(offer, runtime.consent);
  // Once the person has quit nothing new starts: an offer is neither started nor completed.
  if (!admitted || offer.now_ms >= runtime.consent.expires_at_ms || context.closed()) {
    return failed;
  }
  {
    auto handled = runtime.handled_requests.lock();
    if (!handled) {
      return failed;
    }
    if ((*handled)->size() >= kMaxHandledRequests) {
      // No more requests may start under this bridge: end it through the normal stop path.
      request_desktop_stop(runtime);
      return failed;
    }
    if (!(*handled)->insert(offer.id).second) {
      return failed;
    }
  }

  auto started_reply = context.post(pairing.http, "started", Json{{"request_id", offer.id}}, &pairing.token,
                                    kSmallReplyCap, abort);
  if (!started_reply) {
    return failed;
  }
  auto started = deserialize_started(started_reply->value);
  if (!started || !started->allow_start || !started->authority) {
    return failed;
  }
  auto authority = admit_authority(*started->authority, runtime.consent);
  if (!authority || started->now_ms > UINT64_MAX - started_reply->elapsed_ms) {
    return failed;
  }
  const std::uint64_t now = started->now_ms + started_reply->elapsed_ms;
  if (runtime.bridge_generation.load() != generation) {
    return failed;
  }
  {
    auto current = runtime.current_request.lock();
    if (!current) {
      return failed;
    }
    **current = offer.id;
  }
  CurrentRequest clear_current{runtime};

  // The company has started the request, so it hears how it ended even when no driver could run it.
  std::optional<std::string> result;
  if (context.closed()) {
    // Started before the quit: the company hears it ended, and the driver is asked for nothing.
  } else if (auto core = session_for(context, runtime, *authority, now, generation, offer.id)) {
    result = call_on_session(context, runtime, *core, offer, admitted->tool, *authority, now);
  }

  // Counted from before the run's last look at the bridge generation, so that the app's end, which
  // stops the bridge after it stops posting, either waits for the report or is seen here.
  const auto report = PostUnderWay::begin(context, "completed");
  if (!report || runtime.bridge_generation.load() != generation) {
    return idle;
  }
  {
    auto current = runtime.current_request.lock();
    if (!current) {
      return failed;
    }
    (*current)->reset();
  }
  Json body{{"request_id", offer.id}, {"success", result.has_value()}, {"raw_json", result.value_or("")}};
  if (result && support::json::write_compact(body).size() > kMaxRelayBodyBytes) {
    // A result that no longer fits once escaped is reported like any other result over the cap.
    body = Json{{"request_id", offer.id}, {"success", false}, {"raw_json", ""}};
  }
  // Not aborted by a stop: the driver has acted, and the company must hear of it. The post's own
  // time-out bounds how long it holds up the bridge's end.
  report->sending();
  auto completed_reply = context.post(pairing.http, "completed", body, &pairing.token, kSmallReplyCap);
  if (!completed_reply) {
    return failed;
  }
  auto completed = deserialize_completed(completed_reply->value);
  if (!completed) {
    return failed;
  }
  return completed->accepted ? accepted : idle;
}

}  // namespace velkor_tarvo::desktop
