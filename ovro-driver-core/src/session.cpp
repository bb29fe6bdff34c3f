#include "ovro_driver_core/session.hpp"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>

#include "ovro_driver_core/admission_interfaces.hpp"
#include "ovro_driver_core/capture_scope.hpp"
#include "string_map.hpp"

namespace ovro_driver_core {

using detail::StringMap;
using detail::StringSet;

namespace {

struct PendingHook {
  std::uint64_t id;
  std::string name;
  std::shared_ptr<SessionCleanupHook> hook;
};

struct CleanupState {
  std::vector<PendingHook> pending;
  std::vector<SessionCleanupFailure> failures;
  std::vector<std::uint64_t> completed;
  bool running = false;
};

// A session-table entry. A placeholder stands for a key ended while it had no record, so that no
// admission can create one between the end's decision and its marking.
struct Entry {
  DriverSessionRecord record;
  bool placeholder = false;
  // The session was let go of: once it has ended, its key is forgotten so that a new session may take it,
  // and then the claim it held on its name (0: none) is freed.
  bool forget_when_ended = false;
  std::uint64_t forget_claim = 0;
  // How many calls were ever admitted; a record only its first, refused call entered may go with it.
  std::uint64_t admitted = 0;
};

// A name a session holds, from its creation until its record has ended and its key is forgotten. Only
// the session that made the claim, by its id, marks it ending or frees it.
struct NameClaim {
  std::uint64_t id = 0;
  std::string transport;
  bool ending = false;
  // Whether the session can no longer act (its authorization ran out): unset until the session is made.
  std::function<bool()> lapsed;
  // The claim that takes the name over from a session that lapsed, once that session's end frees it.
  std::uint64_t heir = 0;
  std::string heir_transport;
};

// The calls watching one key for its end, and the stop they share.
struct EndWatch {
  std::stop_source source;
  std::size_t watchers = 0;
};

// Calls each hook with no lock held: the ids of those that succeeded, and the failures of the others.
std::pair<std::vector<std::uint64_t>, std::vector<SessionCleanupFailure>> run_cleanup_hooks(
    std::string_view key, const std::vector<PendingHook>& hooks) {
  std::vector<std::uint64_t> done;
  std::vector<SessionCleanupFailure> failures;
  for (const PendingHook& hook : hooks) {
    try {
      if (auto result = hook.hook->cleanup(key)) {
        done.push_back(hook.id);
      } else {
        failures.push_back({hook.name, std::move(result.error())});
      }
    } catch (...) {
      failures.push_back({hook.name, "cleanup hook panicked"});
    }
  }
  return {std::move(done), std::move(failures)};
}

template <class T>
std::vector<std::string> keys_with_prefix(const T& table, std::string_view prefix) {
  std::vector<std::string> keys;
  for (const auto& item : table) {
    const std::string& key = [&]() -> const std::string& {
      if constexpr (requires { item.first; }) {
        return item.first;
      } else {
        return item;
      }
    }();
    if (key.starts_with(prefix)) {
      keys.push_back(key);
    }
  }
  return keys;
}

}  // namespace

// The cleanup hooks an end runs when its session's cleanup is its own to run.
struct SessionRegistry::EndCleanup {
  std::vector<PendingHook> hooks;
};

struct SessionRegistry::Tables {
  mutable std::mutex ended_mutex;
  StringMap<std::optional<std::string>> ended;
  mutable std::mutex revivable_mutex;
  StringSet revivable;
  mutable std::mutex session_mutex;
  StringMap<Entry> sessions;
  mutable std::mutex live_mutex;
  StringMap<MonotonicInstant> live;
  // Taken alone, never with another of these locks.
  std::mutex watch_mutex;
  StringMap<EndWatch> watches;
  // Taken alone, never with another of these locks.
  std::mutex names_mutex;
  std::condition_variable names_freed;
  StringMap<NameClaim> names;
  std::uint64_t next_claim = 1;

  std::mutex cleanup_mutex;
  StringMap<CleanupState> cleanup;
  mutable std::mutex suspended_mutex;
  StringSet suspended;

  std::mutex hooks_mutex;
  std::uint64_t next_hook_id = 1;
  std::map<std::uint64_t, std::pair<std::string, std::shared_ptr<SessionCleanupHook>>> cleanup_hooks;
  std::map<std::uint64_t, std::shared_ptr<SessionReviveHook>> revive_hooks;
  std::map<std::uint64_t, std::shared_ptr<SessionEndHook>> end_hooks;
  bool end_hooks_created = false;
  std::shared_ptr<SessionEndObserver> end_observer;
};

SessionKinds session_transport_kind(std::string_view id) {
  if (id.find(":http-") != std::string_view::npos) {
    return {SessionTransportKind::mcp_http, SessionClientKind::mcp};
  }
  if (id.find(":mcp-") != std::string_view::npos) {
    return {SessionTransportKind::mcp_stdio, SessionClientKind::mcp};
  }
  if (id.find(":cli-") != std::string_view::npos) {
    return {SessionTransportKind::cli, SessionClientKind::cli};
  }
  return {SessionTransportKind::daemon, SessionClientKind::direct};
}

support::json::Value window_target_failure_to_value(ovro_driver_contract::inputs::EscalationReason reason) {
  return ovro_driver_contract::write(reason);
}

support::json::Value capture_scope_mode_to_value(ovro_driver_contract::inputs::CaptureScope scope) {
  return ovro_driver_contract::write(scope);
}

std::string_view session_label_for_observer(std::string_view key) {
  constexpr std::string_view kPrefix = "__ovro_runtime_";
  if (!key.starts_with(kPrefix) || key.size() < kPrefix.size() + 33 || key[kPrefix.size() + 32] != ':') {
    return key;
  }
  const std::string_view digits = key.substr(kPrefix.size(), 32);
  if (!std::all_of(digits.begin(), digits.end(),
                   [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
    return key;
  }
  return key.substr(kPrefix.size() + 33);
}

SessionLease::SessionLease(SessionLease&& other) noexcept
    : registry_(std::exchange(other.registry_, nullptr)),
      key_(std::move(other.key_)),
      created_(other.created_) {}

SessionLease& SessionLease::operator=(SessionLease&& other) noexcept {
  if (this != &other) {
    release();
    registry_ = std::exchange(other.registry_, nullptr);
    key_ = std::move(other.key_);
    created_ = other.created_;
  }
  return *this;
}

SessionLease::~SessionLease() {
  release();
}

void SessionLease::release() {
  if (auto* registry = std::exchange(registry_, nullptr)) {
    registry->release_session_call(key_);
  }
}

void SessionLease::abandon() {
  if (auto* registry = std::exchange(registry_, nullptr)) {
    registry->abandon_session_call(key_, created_);
  }
}

SessionRegistry::SessionRegistry(const support::runtime::Clock& clock)
    : clock_(clock), tables_(std::make_unique<Tables>()) {}

SessionRegistry::~SessionRegistry() = default;

std::expected<SessionLease, std::string> SessionRegistry::admit_session_call(
    const SessionAdmissionRequest& request) {
  const std::string& key = request.key;
  if (key.empty() || key == "default") {
    return std::unexpected(std::string(kSessionHasEnded));
  }
  const bool revivable = is_revivable_implicit_session(key, request.transport_session_id);
  if (revivable && !run_session_cleanup(key).complete) {
    return std::unexpected(std::string(kSessionCleanupIncomplete));
  }
  const MonotonicInstant now = clock_.now_monotonic();
  Tables& t = *tables_;
  bool reviving = false;
  bool created = false;
  {
    std::scoped_lock ended_lock(t.ended_mutex);
    std::scoped_lock revivable_lock(t.revivable_mutex);
    if (auto ended = t.ended.find(key); ended != t.ended.end()) {
      reviving = revivable && t.revivable.contains(key) && ended->second.has_value() &&
                 *ended->second == request.transport_session_id;
      if (!reviving) {
        return std::unexpected(std::string(kSessionHasEnded));
      }
    }
    std::scoped_lock session_lock(t.session_mutex);
    auto [it, inserted] = t.sessions.try_emplace(key);
    Entry& entry = it->second;
    if (inserted) {
      entry.record = DriverSessionRecord{
          .transport_session_id = request.transport_session_id,
          .public_label = request.public_label,
          .created = now,
          .idle_timeout = request.idle_timeout,
          .in_flight_calls = 0,
          .implicit = request.implicit,
          .transport_kind = request.kinds.transport,
          .client_kind = request.kinds.client,
          .lifecycle = {},
      };
    }
    if (entry.placeholder) {
      return std::unexpected(std::string(kSessionIsEnding));
    }
    if (entry.record.transport_session_id != request.transport_session_id) {
      return std::unexpected(std::string(kSessionNotAvailable));
    }
    if (entry.record.lifecycle.ending) {
      return std::unexpected(std::string(kSessionIsEnding));
    }
    if (request.idle_timeout) {
      entry.record.idle_timeout = request.idle_timeout;
    }
    ++entry.record.in_flight_calls;
    ++entry.admitted;
    created = inserted && !reviving;
    if (reviving) {
      t.ended.erase(key);
      t.revivable.erase(key);
    }
  }
  {
    std::scoped_lock live_lock(t.live_mutex);
    t.live.insert_or_assign(key, now);
  }
  if (reviving) {
    notify_session_revived(key, request.transport_session_id);
  }
  return SessionLease(this, key, created);
}

void SessionRegistry::abandon_session_call(std::string_view key, bool created) {
  Tables& t = *tables_;
  if (created) {
    std::scoped_lock session_lock(t.session_mutex);
    auto it = t.sessions.find(key);
    if (it != t.sessions.end() && !it->second.placeholder && it->second.admitted == 1 &&
        it->second.record.in_flight_calls == 1 && !it->second.record.lifecycle.ending) {
      t.sessions.erase(it);
      std::scoped_lock live_lock(t.live_mutex);
      if (auto live = t.live.find(key); live != t.live.end()) {
        t.live.erase(live);
      }
      return;
    }
  }
  release_session_call(key);
}

void SessionRegistry::release_session_call(std::string_view key) {
  Tables& t = *tables_;
  std::optional<SessionEndReason> finish;
  std::optional<std::string> forget_transport;
  std::uint64_t forget_claim = 0;
  {
    std::scoped_lock session_lock(t.session_mutex);
    auto it = t.sessions.find(key);
    if (it == t.sessions.end() || it->second.placeholder) {
      return;
    }
    DriverSessionRecord& record = it->second.record;
    if (record.in_flight_calls > 0) {
      --record.in_flight_calls;
    }
    {
      std::scoped_lock live_lock(t.live_mutex);
      t.live.insert_or_assign(std::string(key), clock_.now_monotonic());
    }
    if (record.in_flight_calls > 0) {
      return;
    }
    // The record stays "ending" until it is marked ended, so no admission slips in between.
    if (record.lifecycle.ending) {
      finish = record.lifecycle.reason;
      if (it->second.forget_when_ended) {
        forget_transport = record.transport_session_id;
        forget_claim = it->second.forget_claim;
      }
    }
  }
  if (forget_transport) {
    end_retired_session(key, finish, *forget_transport, forget_claim);
  } else if (finish) {
    finish_end(key, *finish);
  }
}

void SessionRegistry::retire_session(const ClaimedSessionName& session) {
  const std::string_view key = session.key;
  const std::string_view transport_session_id = session.transport_session_id;
  if (key.empty() || key == "default") {
    // No session is ever admitted under a reserved key: there is nothing to end but the name.
    free_session_name(key, session.id);
    return;
  }
  if (!mark_name_ending(key, session.id) && session.id != 0) {
    // Its end already ran and freed the name: the name, and any record under it, are a later session's.
    return;
  }
  Tables& t = *tables_;
  std::optional<SessionEndReason> finish;
  bool wake = false;
  bool in_flight = false;
  bool other_transport = false;
  {
    std::scoped_lock session_lock(t.session_mutex);
    if (auto it = t.sessions.find(key); it != t.sessions.end() && !it->second.placeholder) {
      Entry& entry = it->second;
      if (entry.record.transport_session_id != transport_session_id) {
        other_transport = true;
      } else {
        if (!entry.record.lifecycle.ending) {
          entry.record.lifecycle = {.ending = true, .reason = SessionEndReason::transport_closed};
        }
        entry.forget_when_ended = true;
        entry.forget_claim = session.id;
        wake = true;
        in_flight = entry.record.in_flight_calls > 0;
        if (!in_flight) {
          finish = entry.record.lifecycle.reason;
        }
      }
    }
  }
  if (other_transport) {
    // The record belongs to a session of another transport: this session's claim alone goes.
    free_session_name(key, session.id);
    return;
  }
  // The calls hear of the end outside the lock: their waits end, and the last release ends and forgets
  // the session.
  if (wake) {
    wake_session_end_watches(key);
  }
  if (in_flight) {
    return;
  }
  end_retired_session(key, finish, transport_session_id, session.id);
}

void SessionRegistry::end_retired_session(std::string_view key, std::optional<SessionEndReason> finish,
                                          std::string_view transport_session_id, std::uint64_t claim) {
  // The name's freeing needs only what is settled here: the record ended, its capture scope and
  // cleanup taken out of the tables, the key forgotten. The host's end hooks, cleanup hooks and end
  // observer run once the name is free, so that no create they wait for (on this thread or on any
  // other) waits for them; the session's authorization went before this, so the name never has two
  // live sessions, and nothing of the new session's is touched by the earlier one's end.
  bool newly_ended = false;
  EndCleanup cleanup;
  if (finish) {
    newly_ended = mark_session_ended(key, *finish);
    cleanup = newly_ended ? cleanup_hooks_for_new_end(key) : take_session_cleanup(key);
  }
  forget_ended_session(key, transport_session_id);
  free_session_name(key, claim);
  if (finish) {
    const auto summary = consult_end_hooks(key);
    (void)run_cleanup_hooks(key, cleanup.hooks);
    notify_end_observer(key, *finish, newly_ended, summary);
  }
}

std::expected<ClaimedSessionName, SessionNameState> SessionRegistry::claim_session_name(
    std::string_view key, std::string_view transport_session_id, std::chrono::nanoseconds wait) {
  Tables& t = *tables_;
  const auto deadline = clock_.now_monotonic() + wait;
  // Set once this claim is the heir of a lapsed session's name: the name is this claim's when that
  // session's end frees it.
  std::optional<ClaimedSessionName> heir;
  std::unique_lock lock(t.names_mutex);
  for (;;) {
    auto it = t.names.find(key);
    if (heir && it != t.names.end() && it->second.id == heir->id) {
      return std::move(*heir);  // handed on by the lapsed session's end
    }
    if (it == t.names.end()) {
      // Made before the name is taken: an allocation that fails leaves the name as it was.
      ClaimedSessionName claim{std::string(key), std::string(transport_session_id), t.next_claim};
      t.names.emplace(claim.key, NameClaim{.id = claim.id, .transport = claim.transport_session_id});
      ++t.next_claim;
      return claim;
    }
    if (!heir && !it->second.ending) {
      if (!it->second.lapsed) {
        return std::unexpected(SessionNameState::live);
      }
      // The holder's authorization may have run out; asked with no lock held.
      const ClaimedSessionName holder{std::string(key), it->second.transport, it->second.id};
      const std::function<bool()> lapsed = it->second.lapsed;
      lock.unlock();
      const bool gone = lapsed();
      lock.lock();
      it = t.names.find(key);
      if (it == t.names.end() || it->second.id != holder.id) {
        continue;  // the name changed hands meanwhile: read it again
      }
      if (!gone) {
        if (!it->second.ending) {
          return std::unexpected(SessionNameState::live);
        }
        continue;  // let go of meanwhile: ending, waited for as such
      }
      if (!it->second.ending) {
        // A session that can no longer act holds no live name: it ends here, as its release would end
        // it, and the name passes to this claim once its calls have returned. Its own handle, let go
        // of later, finds its claim gone and ends nothing more.
        heir = ClaimedSessionName{std::string(key), std::string(transport_session_id), t.next_claim};
        ++t.next_claim;
        it->second.ending = true;
        it->second.heir = heir->id;
        it->second.heir_transport = heir->transport_session_id;
        lock.unlock();
        retire_session(holder);
        lock.lock();
        continue;
      }
    }
    // The earlier session's calls are returning: the last one frees the name. The deadline is read on
    // the registry's clock, in short real-time slices.
    const auto now = clock_.now_monotonic();
    if (now >= deadline) {
      if (heir) {
        // Still the heir: no longer, so that the name is simply freed when that end comes.
        if (it->second.heir == heir->id) {
          it->second.heir = 0;
          it->second.heir_transport.clear();
        }
      }
      return std::unexpected(SessionNameState::ending);
    }
    t.names_freed.wait_for(lock,
                           std::min<std::chrono::nanoseconds>(deadline - now, std::chrono::milliseconds(20)));
  }
}

void SessionRegistry::watch_session_name_lapse(const ClaimedSessionName& claim, std::function<bool()> lapsed) {
  Tables& t = *tables_;
  std::scoped_lock lock(t.names_mutex);
  if (auto it = t.names.find(claim.key); it != t.names.end() && claim.id != 0 && it->second.id == claim.id) {
    it->second.lapsed = std::move(lapsed);
  }
}

void SessionRegistry::release_session_name(const ClaimedSessionName& claim) {
  free_session_name(claim.key, claim.id);
}

void SessionRegistry::mark_session_name_ending(const ClaimedSessionName& claim) {
  mark_name_ending(claim.key, claim.id);
}

bool SessionRegistry::mark_name_ending(std::string_view key, std::uint64_t claim) {
  Tables& t = *tables_;
  std::scoped_lock lock(t.names_mutex);
  auto it = t.names.find(key);
  if (it == t.names.end() || claim == 0 || it->second.id != claim) {
    return false;
  }
  it->second.ending = true;
  return true;
}

void SessionRegistry::free_session_name(std::string_view key, std::uint64_t claim) {
  Tables& t = *tables_;
  {
    std::scoped_lock lock(t.names_mutex);
    auto it = t.names.find(key);
    if (it == t.names.end() || claim == 0 || it->second.id != claim) {
      return;
    }
    if (it->second.heir != 0) {
      // A claim waits to take the name over from this lapsed session: it is that claim's now.
      it->second = NameClaim{.id = it->second.heir, .transport = std::move(it->second.heir_transport)};
    } else {
      t.names.erase(it);
    }
  }
  t.names_freed.notify_all();
}

void SessionRegistry::forget_ended_session(std::string_view key, std::string_view transport_session_id) {
  Tables& t = *tables_;
  {
    std::scoped_lock ended_lock(t.ended_mutex);
    auto it = t.ended.find(key);
    if (it == t.ended.end() || it->second != transport_session_id) {
      return;
    }
    t.ended.erase(it);
    std::scoped_lock revivable_lock(t.revivable_mutex);
    if (auto mark = t.revivable.find(key); mark != t.revivable.end()) {
      t.revivable.erase(mark);
    }
  }
  {
    std::scoped_lock lock(t.cleanup_mutex);
    if (auto state = t.cleanup.find(key); state != t.cleanup.end()) {
      t.cleanup.erase(state);
    }
  }
  forget_session_capture_scope(key);
}

void SessionRegistry::end_driver_session(std::string_view key, SessionEndReason reason) {
  if (key.empty() || key == "default") {
    return;
  }
  Tables& t = *tables_;
  SessionEndReason effective = reason;
  bool in_flight = false;
  {
    std::scoped_lock session_lock(t.session_mutex);
    auto it = t.sessions.find(key);
    if (it == t.sessions.end()) {
      Entry placeholder;
      placeholder.placeholder = true;
      placeholder.record.lifecycle = {.ending = true, .reason = reason};
      t.sessions.emplace(std::string(key), std::move(placeholder));
    } else {
      SessionLifecycle& lifecycle = it->second.record.lifecycle;
      if (!lifecycle.ending) {
        lifecycle = {.ending = true, .reason = reason};
      }
      effective = lifecycle.reason;
      in_flight = it->second.record.in_flight_calls > 0;
    }
  }
  wake_session_end_watches(key);
  if (in_flight) {
    return;
  }
  finish_end(key, effective);
}

void SessionRegistry::finish_end(std::string_view key, SessionEndReason reason) {
  const bool newly_ended = mark_session_ended(key, reason);
  const auto summary = consult_end_hooks(key);
  if (newly_ended) {
    begin_session_cleanup(key);
  }
  run_session_cleanup(key);
  notify_end_observer(key, reason, newly_ended, summary);
}

std::optional<SessionEndSummary> SessionRegistry::consult_end_hooks(std::string_view key) {
  std::vector<std::shared_ptr<SessionEndHook>> end_hooks;
  {
    std::scoped_lock lock(tables_->hooks_mutex);
    if (tables_->end_hooks_created) {
      for (const auto& [id, hook] : tables_->end_hooks) {
        end_hooks.push_back(hook);
      }
    }
  }
  std::optional<SessionEndSummary> summary;
  for (const auto& hook : end_hooks) {
    std::optional<SessionEndSummary> result;
    try {
      result = hook->ended(key);
    } catch (...) {
      continue;  // a host hook must not stop the end of a session
    }
    if (result && result->final) {
      return result;
    }
    if (result && !summary) {
      summary = std::move(result);
    }
  }
  return summary;
}

void SessionRegistry::notify_end_observer(std::string_view key, SessionEndReason reason, bool newly_ended,
                                          const std::optional<SessionEndSummary>& summary) {
  if (!newly_ended) {
    return;
  }
  std::shared_ptr<SessionEndObserver> observer;
  {
    std::scoped_lock lock(tables_->hooks_mutex);
    observer = tables_->end_observer;
  }
  if (observer) {
    try {
      observer->on_session_ended(session_label_for_observer(key), reason, summary);
    } catch (...) {
    }
  }
}

bool SessionRegistry::mark_session_ended(std::string_view key, SessionEndReason reason) {
  Tables& t = *tables_;
  {
    std::scoped_lock live_lock(t.live_mutex);
    if (auto it = t.live.find(key); it != t.live.end()) {
      t.live.erase(it);
    }
  }
  std::scoped_lock ended_lock(t.ended_mutex);
  std::optional<DriverSessionRecord> removed;
  {
    std::scoped_lock session_lock(t.session_mutex);
    if (auto it = t.sessions.find(key); it != t.sessions.end()) {
      if (!it->second.placeholder) {
        removed = std::move(it->second.record);
      }
      t.sessions.erase(it);
    }
  }
  const bool revivable = reason == SessionEndReason::transport_closed && removed && removed->implicit &&
                         removed->transport_session_id == key;
  std::scoped_lock revivable_lock(t.revivable_mutex);
  if (t.ended.contains(key)) {
    if (reason != SessionEndReason::transport_closed) {
      if (auto it = t.revivable.find(key); it != t.revivable.end()) {
        t.revivable.erase(it);
      }
    }
    return false;
  }
  std::optional<std::string> transport;
  if (removed) {
    transport = removed->transport_session_id;
  }
  t.ended.emplace(std::string(key), std::move(transport));
  if (revivable) {
    t.revivable.emplace(key);
  } else if (auto it = t.revivable.find(key); it != t.revivable.end()) {
    t.revivable.erase(it);
  }
  return true;
}

void SessionRegistry::begin_session_cleanup(std::string_view key) {
  CleanupState state;
  state.pending = cleanup_hooks_for_new_end(key).hooks;
  std::scoped_lock lock(tables_->cleanup_mutex);
  tables_->cleanup.insert_or_assign(std::string(key), std::move(state));
}

SessionRegistry::EndCleanup SessionRegistry::cleanup_hooks_for_new_end(std::string_view key) {
  forget_session_capture_scope(key);
  EndCleanup pending;
  std::scoped_lock lock(tables_->hooks_mutex);
  for (const auto& [id, named] : tables_->cleanup_hooks) {
    pending.hooks.push_back({id, named.first, named.second});
  }
  return pending;
}

SessionRegistry::EndCleanup SessionRegistry::take_session_cleanup(std::string_view key) {
  EndCleanup remaining;
  std::scoped_lock lock(tables_->cleanup_mutex);
  auto it = tables_->cleanup.find(key);
  // A cleanup another caller is running stays its to finish.
  if (it == tables_->cleanup.end() || it->second.running) {
    return remaining;
  }
  for (PendingHook& hook : it->second.pending) {
    if (std::find(it->second.completed.begin(), it->second.completed.end(), hook.id) ==
        it->second.completed.end()) {
      remaining.hooks.push_back(std::move(hook));
    }
  }
  tables_->cleanup.erase(it);
  return remaining;
}

SessionCleanupReport SessionRegistry::run_session_cleanup(std::string_view key) {
  Tables& t = *tables_;
  std::vector<PendingHook> to_run;
  {
    std::scoped_lock lock(t.cleanup_mutex);
    auto it = t.cleanup.find(key);
    if (it == t.cleanup.end()) {
      return {};
    }
    CleanupState& state = it->second;
    if (state.running) {
      return {.failures = state.failures, .complete = false, .in_progress = true};
    }
    state.running = true;
    for (const PendingHook& hook : state.pending) {
      if (std::find(state.completed.begin(), state.completed.end(), hook.id) == state.completed.end()) {
        to_run.push_back(hook);
      }
    }
  }
  auto [done, failures] = run_cleanup_hooks(key, to_run);
  std::scoped_lock lock(t.cleanup_mutex);
  auto it = t.cleanup.find(key);
  if (it == t.cleanup.end()) {
    return {};
  }
  CleanupState& state = it->second;
  state.completed.insert(state.completed.end(), done.begin(), done.end());
  state.failures = failures;
  state.running = false;
  const bool complete = state.pending.size() == state.completed.size();
  if (complete) {
    t.cleanup.erase(it);
  }
  return {.failures = std::move(failures), .complete = complete, .in_progress = false};
}

bool SessionRegistry::notify_session_revived(std::string_view key, std::string_view transport) {
  Tables& t = *tables_;
  std::vector<std::shared_ptr<SessionReviveHook>> hooks;
  {
    std::scoped_lock lock(t.hooks_mutex);
    for (const auto& [id, hook] : t.revive_hooks) {
      hooks.push_back(hook);
    }
  }
  std::scoped_lock ended_lock(t.ended_mutex);
  if (t.ended.contains(key)) {
    return false;
  }
  {
    std::scoped_lock session_lock(t.session_mutex);
    auto it = t.sessions.find(key);
    if (it == t.sessions.end() || it->second.placeholder ||
        it->second.record.transport_session_id != transport || it->second.record.lifecycle.ending) {
      return false;
    }
  }
  for (const auto& hook : hooks) {
    try {
      hook->revived(key);
    } catch (...) {
    }
  }
  return true;
}

SessionEndWatch::SessionEndWatch(SessionEndWatch&& other) noexcept
    : registry_(std::exchange(other.registry_, nullptr)),
      key_(std::move(other.key_)),
      source_(std::exchange(other.source_, std::stop_source(std::nostopstate))) {}

SessionEndWatch& SessionEndWatch::operator=(SessionEndWatch&& other) noexcept {
  if (this != &other) {
    if (registry_ != nullptr) {
      registry_->unwatch_session_end(key_, source_);
    }
    registry_ = std::exchange(other.registry_, nullptr);
    key_ = std::move(other.key_);
    source_ = std::exchange(other.source_, std::stop_source(std::nostopstate));
  }
  return *this;
}

SessionEndWatch::~SessionEndWatch() {
  if (registry_ != nullptr) {
    registry_->unwatch_session_end(key_, source_);
  }
}

SessionEndWatch SessionRegistry::watch_session_end(std::string_view key) {
  Tables& t = *tables_;
  std::scoped_lock lock(t.watch_mutex);
  auto [it, inserted] = t.watches.try_emplace(std::string(key));
  ++it->second.watchers;
  return SessionEndWatch(this, std::string(key), it->second.source);
}

void SessionRegistry::unwatch_session_end(std::string_view key, const std::stop_source& source) {
  Tables& t = *tables_;
  std::scoped_lock lock(t.watch_mutex);
  // A key whose end was heard has a fresh entry, or none: only the watch's own entry counts down.
  if (auto it = t.watches.find(key);
      it != t.watches.end() && it->second.source == source && --it->second.watchers == 0) {
    t.watches.erase(it);
  }
}

void SessionRegistry::wake_session_end_watches(std::string_view key) {
  Tables& t = *tables_;
  std::stop_source heard{std::nostopstate};
  {
    std::scoped_lock lock(t.watch_mutex);
    auto it = t.watches.find(key);
    if (it == t.watches.end()) {
      return;
    }
    // Later watchers of the name (a new session may take it) start from a stop of their own.
    heard = std::move(it->second.source);
    t.watches.erase(it);
  }
  // Outside the lock: a waiter's stop callback may come back into the registry.
  heard.request_stop();
}

bool SessionRegistry::is_session_ended(std::string_view key) const {
  std::scoped_lock lock(tables_->ended_mutex);
  return tables_->ended.contains(key);
}

std::optional<std::optional<std::string>> SessionRegistry::ended_entry(std::string_view key) const {
  std::scoped_lock lock(tables_->ended_mutex);
  if (auto it = tables_->ended.find(key); it != tables_->ended.end()) {
    return it->second;
  }
  return std::nullopt;
}

bool SessionRegistry::is_revivable_implicit_session(std::string_view key, std::string_view transport) const {
  if (key != transport) {
    return false;
  }
  std::scoped_lock ended_lock(tables_->ended_mutex);
  auto it = tables_->ended.find(key);
  if (it == tables_->ended.end() || it->second != transport) {
    return false;
  }
  std::scoped_lock revivable_lock(tables_->revivable_mutex);
  return tables_->revivable.contains(key);
}

bool SessionRegistry::is_runtime_suspended(std::string_view runtime_key) const {
  std::scoped_lock lock(tables_->suspended_mutex);
  return tables_->suspended.contains(runtime_key);
}

void SessionRegistry::suspend_runtime(std::string runtime_key) {
  std::scoped_lock lock(tables_->suspended_mutex);
  tables_->suspended.insert(std::move(runtime_key));
}

bool SessionRegistry::lift_runtime_suspension(std::string_view runtime_key) {
  std::scoped_lock lock(tables_->suspended_mutex);
  auto it = tables_->suspended.find(runtime_key);
  if (it == tables_->suspended.end()) {
    return false;
  }
  tables_->suspended.erase(it);
  return true;
}

void SessionRegistry::end_sessions_with_prefix(std::string_view prefix) {
  std::vector<std::string> keys;
  {
    std::scoped_lock lock(tables_->live_mutex);
    keys = keys_with_prefix(tables_->live, prefix);
  }
  for (const std::string& key : keys) {
    end_driver_session(key, SessionEndReason::runtime_shutdown);
  }
}

std::size_t SessionRegistry::forget_sessions_with_prefix(std::string_view prefix) {
  Tables& t = *tables_;
  std::size_t removed = 0;
  {
    std::scoped_lock ended_lock(t.ended_mutex);
    for (const std::string& key : keys_with_prefix(t.ended, prefix)) {
      removed += t.ended.erase(key);
    }
    std::scoped_lock revivable_lock(t.revivable_mutex);
    for (const std::string& key : keys_with_prefix(t.revivable, prefix)) {
      t.revivable.erase(key);
    }
  }
  {
    std::scoped_lock lock(t.cleanup_mutex);
    for (const std::string& key : keys_with_prefix(t.cleanup, prefix)) {
      t.cleanup.erase(key);
    }
  }
  forget_capture_scopes_with_prefix(prefix);
  return removed;
}

std::uint64_t SessionRegistry::register_cleanup_hook(std::string name,
                                                     std::shared_ptr<SessionCleanupHook> hook) {
  std::scoped_lock lock(tables_->hooks_mutex);
  const std::uint64_t id = tables_->next_hook_id++;
  tables_->cleanup_hooks.emplace(id, std::make_pair(std::move(name), std::move(hook)));
  return id;
}

std::uint64_t SessionRegistry::register_revive_hook(std::shared_ptr<SessionReviveHook> hook) {
  std::scoped_lock lock(tables_->hooks_mutex);
  const std::uint64_t id = tables_->next_hook_id++;
  tables_->revive_hooks.emplace(id, std::move(hook));
  return id;
}

std::uint64_t SessionRegistry::register_end_hook(std::shared_ptr<SessionEndHook> hook) {
  std::scoped_lock lock(tables_->hooks_mutex);
  const std::uint64_t id = tables_->next_hook_id++;
  tables_->end_hooks_created = true;
  tables_->end_hooks.emplace(id, std::move(hook));
  return id;
}

bool SessionRegistry::set_end_observer(std::shared_ptr<SessionEndObserver> observer) {
  std::scoped_lock lock(tables_->hooks_mutex);
  if (tables_->end_observer) {
    return false;
  }
  tables_->end_observer = std::move(observer);
  return true;
}

void SessionRegistry::unregister_cleanup_hook(std::uint64_t id) {
  std::scoped_lock lock(tables_->hooks_mutex);
  tables_->cleanup_hooks.erase(id);
}

void SessionRegistry::unregister_revive_hook(std::uint64_t id) {
  std::scoped_lock lock(tables_->hooks_mutex);
  tables_->revive_hooks.erase(id);
}

void SessionRegistry::unregister_end_hook(std::uint64_t id) {
  std::scoped_lock lock(tables_->hooks_mutex);
  if (tables_->end_hooks_created) {
    tables_->end_hooks.erase(id);
  }
}

std::optional<DriverSessionRecord> SessionRegistry::session_record(std::string_view key) const {
  std::scoped_lock lock(tables_->session_mutex);
  auto it = tables_->sessions.find(key);
  if (it == tables_->sessions.end() || it->second.placeholder) {
    return std::nullopt;
  }
  return it->second.record;
}

std::optional<MonotonicInstant> SessionRegistry::last_activity(std::string_view key) const {
  std::scoped_lock lock(tables_->live_mutex);
  if (auto it = tables_->live.find(key); it != tables_->live.end()) {
    return it->second;
  }
  return std::nullopt;
}

SessionRegistry& driver_sessions() {
  // Never freed: calls on detached tasks may still release leases while the process exits.
  static SessionRegistry* registry = new SessionRegistry();
  return *registry;
}

}  // namespace ovro_driver_core
