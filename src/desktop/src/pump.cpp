#include <algorithm>
#include <utility>

#include "bridge_context.hpp"
#include "ovro_driver_sdk/driver_helper.hpp"

namespace velkor_tarvo::desktop {
namespace {

std::uint64_t advanced(std::uint64_t value) { return value == UINT64_MAX ? value : value + 1; }

bool run_lapsed(const BridgeContext& context, std::uint64_t generation, const BridgeRuntime& runtime) {
  return !bridge_may_run(context, generation) || runtime.stopping.load() ||
         wall_clock_ms(context.clock) >= runtime.consent.expires_at_ms;
}

}  // namespace

std::uint64_t wall_clock_ms(const support::runtime::Clock& clock) {
  const auto since = clock.now_wall().time_since_epoch();
  if (since.count() < 0) {
    // Before 1970 no consent can be in force.
    return UINT64_MAX;
  }
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::chrono::milliseconds backoff_delay(std::uint32_t error_count, std::uint64_t random) {
  const std::uint32_t exponent = std::min<std::uint32_t>(error_count == 0 ? 0 : error_count - 1, 6);
  const std::uint64_t ceiling = std::min<std::uint64_t>(500ULL << exponent, 30'000);
  const std::uint64_t half = ceiling / 2;
  return std::chrono::milliseconds(half + random % (half + 1));
}

void wait_while_bridge_may_run(const BridgeContext& context, std::uint64_t generation,
                               std::chrono::milliseconds duration, std::stop_token stop) {
  const auto deadline = context.clock.now_monotonic() + duration;
  while (true) {
    const auto now = context.clock.now_monotonic();
    if (now >= deadline || !bridge_may_run(context, generation) || stop.stop_requested()) {
      return;
    }
    const auto step = std::min<std::chrono::nanoseconds>(kWaitStep, deadline - now);
    if (!context.clock.sleep_for(stop, step)) {
      return;
    }
  }
}

bool start_desktop_pump(const std::shared_ptr<BridgeContext>& context, std::uint64_t generation,
                        std::shared_ptr<const DesktopPairing> pairing, Consent consent, bool unrestricted,
                        std::uint64_t renewal) {
  // Once the person has quit no bridge starts: the consent is withdrawn as for any bridge that cannot.
  if (context->closed()) {
    return true;
  }
  auto resources = context->options.resource_folder();
  if (!resources) {
    return true;
  }
  auto runtime = std::make_shared<BridgeRuntime>();
  runtime->consent = std::move(consent);
  runtime->pairing = std::move(pairing);
  runtime->resource_folder = std::move(*resources);
  runtime->unrestricted = unrestricted;
  runtime->renewal = renewal;
  if (!install_bridge(*context, generation, runtime)) {
    return true;
  }
  // Each loop is one thread of its own that only ever waits in stop-aware steps. A loop counts as started
  // only once a thread runs it: one queued behind busy workers may never run, and the bridge's stop is
  // left to the request pump.
  const auto started = [&](auto pump) {
    auto task = context->options.runtime->spawn_at_once(std::move(pump));
    if (!task.ready()) {
      return true;
    }
    auto ended = task.get();
    return ended.has_value() || ended.error().kind != support::runtime::TaskErrorKind::cancelled;
  };
  if (started([context, generation, runtime] { run_authority_pump(context, generation, runtime); }) &&
      started([context, generation, runtime] { run_request_pump(context, generation, runtime); })) {
    return false;
  }
  // A loop that no thread took never runs: the bridge ends before it served anything, and the caller
  // withdraws the consent as for any bridge that cannot start.
  request_desktop_stop(*runtime);
  uninstall_bridge(*context, runtime);
  return true;
}

void run_request_pump(const std::shared_ptr<BridgeContext>& context, std::uint64_t generation,
                      const std::shared_ptr<BridgeRuntime>& runtime) {
  const auto stop = runtime->abort.get_token();
  std::uint32_t errors = 0;
  while (!run_lapsed(*context, generation, *runtime)) {
    const auto started = context->clock.now_monotonic();
    bool failed = true;
    bool accepted = false;
    {
      bool claimed = false;
      if (auto busy = runtime->run_busy.lock(); busy && !**busy) {
        **busy = true;
        claimed = true;
      }
      if (claimed) {
        const auto outcome = run_relay_once(*context, *runtime);
        auto busy = runtime->run_busy.lock();
        if (busy) {
          **busy = false;
          failed = outcome == RelayRunOutcome::failed;
          accepted = outcome == RelayRunOutcome::accepted;
        }
      }
    }
    if (!failed) {
      errors = 0;
      if (accepted || context->clock.now_monotonic() - started >= std::chrono::seconds(1)) {
        continue;
      }
      wait_while_bridge_may_run(*context, generation, kIdlePause, stop);
      continue;
    }
    if (runtime->stopping.load()) {
      break;
    }
    errors = errors == UINT32_MAX ? errors : errors + 1;
    wait_while_bridge_may_run(*context, generation, backoff_delay(errors, context->random()), stop);
  }
  request_desktop_stop(*runtime);
  (void)stop_bridge(*context, *runtime);
  (void)record_decided_stops(context);
  end_desktop_session(*context, generation);
}

void run_authority_pump(const std::shared_ptr<BridgeContext>& context, std::uint64_t generation,
                        const std::shared_ptr<BridgeRuntime>& runtime) {
  const auto stop = runtime->abort.get_token();
  while (bridge_may_run(*context, generation) && !runtime->stopping.load()) {
    // The consent's end stops the transfers in flight too, not only the next run.
    if (wall_clock_ms(context->clock) >= runtime->consent.expires_at_ms) {
      request_desktop_stop(*runtime);
      return;
    }
    wait_while_bridge_may_run(*context, generation, kIdlePause, stop);
    std::optional<std::string> asked;
    if (auto current = runtime->current_request.lock()) {
      asked = **current;
    } else {
      continue;
    }
    if (asked && !runtime->stopping.load()) {
      (void)post_authority(*context, *runtime->pairing, *asked, runtime->consent, stop);
    }
  }
}

std::optional<std::pair<Authority, std::uint64_t>> post_authority(const BridgeContext& context,
                                                                  const DesktopPairing& pairing,
                                                                  const std::string& request_id,
                                                                  const Consent& consent, std::stop_token stop) {
  auto reply = context.post(pairing.http, "authority", Json{{"request_id", request_id}}, &pairing.token,
                            kSmallReplyCap, std::move(stop));
  if (!reply) {
    return std::nullopt;
  }
  auto fresh = deserialize_fresh(reply->value);
  if (!fresh || !fresh->allowed || !fresh->authority) {
    return std::nullopt;
  }
  auto authority = admit_authority(*fresh->authority, consent);
  if (!authority || fresh->now_ms > UINT64_MAX - reply->elapsed_ms) {
    return std::nullopt;
  }
  return std::pair(std::move(*authority), fresh->now_ms + reply->elapsed_ms);
}

bool post_stop(const BridgeContext& context, StopLetter letter) {
  // Superseded (dropped) or held (the courier sends it once the consent asked for is answered).
  auto abort = context.courier.begin_first(letter);
  if (!abort) {
    return false;
  }
  if (letter.post) {
    letter.post->sending();
  }
  const auto answer = send_stop(context, *letter.pairing, letter.session, *abort);
  return context.courier.end_first(std::move(letter), answer);
}

void decide_bridge_stop(const BridgeContext& context, BridgeRuntime& runtime) {
  // Under the slot's lock: a path that claims the stop meanwhile finds it decided.
  auto slot = runtime.decided_stop.lock();
  if (!slot || (*slot)->decided) {
    return;
  }
  (*slot)->decided = true;
  // The stop of the consent the bridge runs under, keyed to that consent's own conversation.
  (*slot)->letter = context.courier.decide(runtime.pairing, runtime.consent.session,
                                           runtime.consent.consent_id, runtime.renewal, std::nullopt);
}

void request_desktop_stop(BridgeRuntime& runtime) {
  runtime.stopping.store(true);
  std::uint64_t generation = runtime.bridge_generation.load();
  while (!runtime.bridge_generation.compare_exchange_weak(generation, advanced(generation))) {
  }
  runtime.abort.request_stop();
  auto slot = runtime.driver_session.lock();
  if (!slot) {
    return;
  }
  if (**slot) {
    if (auto core = (**slot)->core->state.lock()) {
      revoke_binding((*core)->binding);
      (*core)->host.reset();
    }
  }
}

std::optional<StopLetter> claim_bridge_stop(const BridgeContext& context, BridgeRuntime& runtime,
                                            std::optional<PostUnderWay> counted) {
  if (!counted) {
    if (auto handed = runtime.handed_stop.lock(); handed && **handed) {
      counted = std::exchange(**handed, std::nullopt);
    }
  }
  if (!counted) {
    counted = PostUnderWay::begin(context, "stop");
  }
  // Later stop paths of the same bridge post nothing: the session may run under a newer consent by then.
  if (!counted || runtime.stop_posted.exchange(true)) {
    return std::nullopt;
  }
  decide_bridge_stop(context, runtime);
  std::optional<StopLetter> letter;
  if (auto slot = runtime.decided_stop.lock(); slot) {
    letter = std::exchange((*slot)->letter, std::nullopt);
  }
  if (letter) {
    letter->post = std::move(counted);
  }
  return letter;
}

bool stop_bridge(const BridgeContext& context, BridgeRuntime& runtime, std::optional<PostUnderWay> counted) {
  request_desktop_stop(runtime);
  std::optional<DriverSession> session;
  {
    auto slot = runtime.driver_session.lock();
    if (!slot) {
      return true;
    }
    session = std::exchange(**slot, std::nullopt);
  }
  bool failed = false;
  if (session) {
    failed = close_driver_session(context, *session->core);
  }
  auto letter = claim_bridge_stop(context, runtime, std::move(counted));
  if (!letter) {
    return failed;
  }
  return post_stop(context, std::move(*letter)) || failed;
}

namespace {

// Runs `stop` on a thread of the stops' own, never queued behind other work; false when no thread
// could be made for it (or the app's runtime has ended), `stop` then not run.
template <class F>
bool spawn_stop(support::runtime::Runtime& runtime, F stop) {
  if (runtime.stop_token().stop_requested()) {
    return false;
  }
  auto task = runtime.spawn(std::move(stop));
  if (!task.ready()) {
    return true;
  }
  auto ended = task.get();
  return ended.has_value() || ended.error().kind != support::runtime::TaskErrorKind::cancelled;
}

}  // namespace

local_state::LocalSnapshot stop_desktop_session(const std::shared_ptr<BridgeContext>& context,
                                                local_state::LocalRecord& record, SessionStops& owed) {
  local_state::LocalSnapshot stopped;
  stopped.close = begin_surface_close(*context);
  stopped.state = desktop_state_snapshot(record, false);
  stopped.state.awaiting = false;
  record.pending_authorization.reset();
  record.pairing_request.reset();
  record.generation = advanced(record.generation);
  record.reviewed = false;
  record.in_flight = false;
  auto pairing = std::exchange(record.pairing, nullptr);
  auto session = std::exchange(record.session, std::nullopt);
  owed.bridge = std::exchange(record.bridge, nullptr);
  if (owed.bridge) {
    request_desktop_stop(*owed.bridge);
    // Decided now, whichever thread posts it: a standing consent offered meanwhile is known as stopped.
    decide_bridge_stop(*context, *owed.bridge);
    owed.bridge_post = PostUnderWay::begin(*context, "stop");
  }
  // The bridge's stop is the stop of its consent's conversation: the same one is not stopped twice.
  if (pairing && session && !(owed.bridge && owed.bridge->consent.session == *session)) {
    if (auto post = PostUnderWay::begin(*context, "stop")) {
      // Of whatever the conversation holds, unless its standing consent is known; only a new consent of
      // the conversation supersedes it.
      std::string consent_id;
      if (pairing->standing && pairing->standing->session == *session) {
        consent_id = pairing->standing->consent_id;
      }
      auto conversation = *session;
      owed.pairing = context->courier.decide(std::move(pairing), std::move(conversation),
                                             std::move(consent_id), std::nullopt, std::move(post));
    }
  }
  // Both stops are counted here, before anything is sent, so that a quit right after this waits for them.
  return stopped;
}

void send_session_stops(const std::shared_ptr<BridgeContext>& context, SessionStops owed) {
  auto& runtime = *context->stops;
  if (owed.bridge) {
    auto counted = std::make_shared<std::optional<PostUnderWay>>(std::move(owed.bridge_post));
    if (!spawn_stop(runtime, [context, bridge = owed.bridge, counted] {
          (void)stop_bridge(*context, *bridge, std::exchange(*counted, std::nullopt));
        })) {
      // No thread for it: the bridge's request pump, which is running and sees the stop within a wait
      // step, closes the driver and posts the stop at its end.
      if (auto handed = owed.bridge->handed_stop.lock(); handed && *counted) {
        **handed = std::exchange(*counted, std::nullopt);
      }
    }
  }
  if (owed.pairing) {
    auto letter = std::make_shared<StopLetter>(std::move(*owed.pairing));
    if (spawn_stop(runtime, [context, letter] { (void)post_stop(*context, std::move(*letter)); })) {
      return;
    }
    if (runtime.stop_token().stop_requested()) {
      context->courier.forget(*letter);
      return;
    }
    // No thread for it either: the thread kept for stops sends it, or, when even that one could not
    // start, this thread does.
    if (!context->courier.send(std::move(*letter))) {
      (void)post_stop(*context, std::move(*letter));
    }
  }
}

}  // namespace velkor_tarvo::desktop
