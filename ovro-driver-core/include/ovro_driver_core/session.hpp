#pragma once

// The registry of driver sessions: calls are admitted into a session by key, released when they end,
// and a session ends at once or, with calls in flight, when the last one is released. Ended implicit
// transport sessions can be revived by their own transport once their cleanup is complete.
//
// Tables and their lock order: ended sessions, revivable set, session table, live sessions. Cleanup
// states and hook registries are locked alone. Hooks run with no lock held, except revive hooks,
// which run with the ended-sessions table held and must not call back into this registry.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovro_driver_contract/inputs.hpp"
#include "ovro_driver_contract/outputs.hpp"
#include "support/json.hpp"
#include "support/runtime.hpp"

namespace ovro_driver_core {

using SessionTransportKind = ovro_driver_contract::outputs::SessionTransportOutput;
using SessionClientKind = ovro_driver_contract::outputs::SessionClientKindOutput;
using MonotonicInstant = std::chrono::steady_clock::time_point;

// Reason 0 is runtime shutdown's; an implicit transport session ended with reason 1 stays revivable.
enum class SessionEndReason : std::uint8_t {
  runtime_shutdown = 0,
  transport_closed = 1,
  reason_2 = 2,
  reason_3 = 3
};

struct SessionLifecycle {
  bool ending = false;
  SessionEndReason reason = SessionEndReason::runtime_shutdown;  // meaningful while ending
  friend bool operator==(const SessionLifecycle&, const SessionLifecycle&) = default;
};

struct DriverSessionRecord {
  std::string transport_session_id;
  std::optional<std::string> public_label;
  MonotonicInstant created;
  std::optional<std::chrono::nanoseconds> idle_timeout;
  std::uint64_t in_flight_calls = 0;
  bool implicit = false;
  SessionTransportKind transport_kind = SessionTransportKind::daemon;
  SessionClientKind client_kind = SessionClientKind::direct;
  SessionLifecycle lifecycle;
};

struct SessionKinds {
  SessionTransportKind transport;
  SessionClientKind client;
  friend bool operator==(const SessionKinds&, const SessionKinds&) = default;
};

// By substring: ":http-", then ":mcp-", then ":cli-"; anything else is a daemon with a direct client.
SessionKinds session_transport_kind(std::string_view transport_session_id);

support::json::Value window_target_failure_to_value(ovro_driver_contract::inputs::EscalationReason reason);
support::json::Value capture_scope_mode_to_value(ovro_driver_contract::inputs::CaptureScope scope);

class SessionCleanupHook {
 public:
  virtual ~SessionCleanupHook() = default;
  virtual std::expected<void, std::string> cleanup(std::string_view session_key) = 0;
};

class SessionReviveHook {
 public:
  virtual ~SessionReviveHook() = default;
  virtual void revived(std::string_view session_key) = 0;
};

struct SessionEndSummary {
  bool final = false;
  support::json::Value details;
};

class SessionEndHook {
 public:
  virtual ~SessionEndHook() = default;
  virtual std::optional<SessionEndSummary> ended(std::string_view session_key) = 0;
};

class SessionEndObserver {
 public:
  virtual ~SessionEndObserver() = default;
  virtual void on_session_ended(std::string_view label, SessionEndReason reason,
                                const std::optional<SessionEndSummary>& summary) = 0;
};

struct SessionCleanupFailure {
  std::string hook_name;
  std::string message;
  friend bool operator==(const SessionCleanupFailure&, const SessionCleanupFailure&) = default;
};

struct SessionCleanupReport {
  std::vector<SessionCleanupFailure> failures;
  bool complete = true;
  bool in_progress = false;
};

struct SessionAdmissionRequest {
  std::string key;
  std::optional<std::string> public_label;
  std::string transport_session_id;
  bool implicit = false;
  SessionKinds kinds{SessionTransportKind::daemon, SessionClientKind::direct};
  std::optional<std::chrono::nanoseconds> idle_timeout;
};

class SessionRegistry;

// One admitted call. Releasing it, or dropping it (a cancelled call included), releases the call.
class SessionLease {
 public:
  SessionLease() = default;
  SessionLease(SessionLease&& other) noexcept;
  SessionLease& operator=(SessionLease&& other) noexcept;
  SessionLease(const SessionLease&) = delete;
  SessionLease& operator=(const SessionLease&) = delete;
  ~SessionLease();

  const std::string& key() const { return key_; }
  bool held() const { return registry_ != nullptr; }
  void release();
  // Lets go of a call that was refused before its tool ran. A record that this very admission made,
  // and that no other call has entered nor any end has reached, goes with it: a call refused on its
  // way in leaves no session behind to hold the name.
  void abandon();

 private:
  friend class SessionRegistry;
  SessionLease(SessionRegistry* registry, std::string key, bool created)
      : registry_(registry), key_(std::move(key)), created_(created) {}
  SessionRegistry* registry_ = nullptr;
  std::string key_;
  bool created_ = false;
};

// A call's watch on the end of its session, held from its arrival to its end: its token is stopped as
// soon as the session starts ending (or its record goes), so that every wait of the call ends with it.
// An end that came before the watch is not seen here; the call checks the ended sessions for that.
class SessionEndWatch {
 public:
  SessionEndWatch() = default;
  SessionEndWatch(SessionEndWatch&& other) noexcept;
  SessionEndWatch& operator=(SessionEndWatch&& other) noexcept;
  SessionEndWatch(const SessionEndWatch&) = delete;
  SessionEndWatch& operator=(const SessionEndWatch&) = delete;
  ~SessionEndWatch();

  std::stop_token token() const { return source_.get_token(); }

 private:
  friend class SessionRegistry;
  SessionEndWatch(SessionRegistry* registry, std::string key, std::stop_source source)
      : registry_(registry), key_(std::move(key)), source_(std::move(source)) {}
  SessionRegistry* registry_ = nullptr;
  std::string key_;
  std::stop_source source_{std::nostopstate};
};

inline constexpr std::string_view kSessionHasEnded = "session has ended";
inline constexpr std::string_view kSessionCleanupIncomplete = "session cleanup is incomplete; retry the call";
inline constexpr std::string_view kSessionNotAvailable = "session is not available to this transport";
inline constexpr std::string_view kSessionIsEnding = "session is ending";

// A session name as a host that creates sessions sees it: free, taken by a live session, or still
// ending (its earlier session let go of or lapsed, a call of it not yet returned).
enum class SessionNameState : std::uint8_t { free, live, ending };

// A session's hold on its name: the key, the transport of the session that holds it, and the number
// that tells this claim from every other of the same key and transport. Id 0 holds no name.
struct ClaimedSessionName {
  std::string key;
  std::string transport_session_id;
  std::uint64_t id = 0;
};

class SessionRegistry {
 public:
  explicit SessionRegistry(const support::runtime::Clock& clock = support::runtime::SystemClock::instance());
  ~SessionRegistry();
  SessionRegistry(const SessionRegistry&) = delete;
  SessionRegistry& operator=(const SessionRegistry&) = delete;

  // The lease or the failure message.
  std::expected<SessionLease, std::string> admit_session_call(const SessionAdmissionRequest& request);
  void release_session_call(std::string_view key);
  // `release_session_call` for a call refused before its tool ran; see `SessionLease::abandon`.
  void abandon_session_call(std::string_view key, bool created);
  SessionEndWatch watch_session_end(std::string_view key);
  void end_driver_session(std::string_view key, SessionEndReason reason);
  // Lets the session of the claim's key and transport go for good: it ends now, or when its last call
  // in flight is released, and its key is then forgotten; then the claim's name is free for a new
  // session, before the end's hooks and cleanup run (they may well wait for a session created anew).
  // A key that another transport's session holds is left alone; a reserved key has nothing to end,
  // and its claim goes at once.
  void retire_session(const ClaimedSessionName& session);
  // Takes the name for a new session of this transport. A live name is refused at once, unless its
  // session has lapsed (see `watch_session_name_lapse`): that session is retired here and the name
  // passes to this claim. An ending name is waited for, while a call of its earlier session is still
  // returning, at most `wait`, and refused should it still be ending then.
  std::expected<ClaimedSessionName, SessionNameState> claim_session_name(std::string_view key,
                                                                       std::string_view transport_session_id,
                                                                       std::chrono::nanoseconds wait);
  // How to tell that the claim's session can no longer act (its authorization expired or idled out):
  // from then on its name is not live. Called with no lock of this registry held.
  void watch_session_name_lapse(const ClaimedSessionName& claim, std::function<bool()> lapsed);
  // Gives back a claim whose session was never made.
  void release_session_name(const ClaimedSessionName& claim);
  // The claim's session was let go of: its name is ending until `retire_session` has ended and
  // forgotten it. A later claim of the name is left alone.
  void mark_session_name_ending(const ClaimedSessionName& claim);
  bool is_session_ended(std::string_view key) const;
  bool is_revivable_implicit_session(std::string_view key, std::string_view transport_session_id) const;

  bool is_runtime_suspended(std::string_view runtime_key) const;
  void suspend_runtime(std::string runtime_key);
  bool lift_runtime_suspension(std::string_view runtime_key);

  void end_sessions_with_prefix(std::string_view prefix);
  std::size_t forget_sessions_with_prefix(std::string_view prefix);
  SessionCleanupReport run_session_cleanup(std::string_view key);

  std::uint64_t register_cleanup_hook(std::string name, std::shared_ptr<SessionCleanupHook> hook);
  std::uint64_t register_revive_hook(std::shared_ptr<SessionReviveHook> hook);
  std::uint64_t register_end_hook(std::shared_ptr<SessionEndHook> hook);
  // The observer slot is set at most once; a second one is refused.
  bool set_end_observer(std::shared_ptr<SessionEndObserver> observer);
  void unregister_cleanup_hook(std::uint64_t id);
  void unregister_revive_hook(std::uint64_t id);
  void unregister_end_hook(std::uint64_t id);

  // Copies for hosts that list sessions, and for checks.
  std::optional<DriverSessionRecord> session_record(std::string_view key) const;
  std::optional<MonotonicInstant> last_activity(std::string_view key) const;
  // The transport of an ended key's record (absent when it had none); nothing when not ended.
  std::optional<std::optional<std::string>> ended_entry(std::string_view key) const;

 private:
  struct Tables;
  struct EndCleanup;
  void finish_end(std::string_view key, SessionEndReason reason);
  // The end of a retired session: settled and its name freed first, its hooks and cleanup run after.
  void end_retired_session(std::string_view key, std::optional<SessionEndReason> finish,
                           std::string_view transport_session_id, std::uint64_t claim);
  std::optional<SessionEndSummary> consult_end_hooks(std::string_view key);
  void notify_end_observer(std::string_view key, SessionEndReason reason, bool newly_ended,
                           const std::optional<SessionEndSummary>& summary);
  // A new end's cleanup: the session's capture scope forgotten, the cleanup hooks as registered now.
  EndCleanup cleanup_hooks_for_new_end(std::string_view key);
  // What an earlier end left of the key's cleanup, taken out of the table.
  EndCleanup take_session_cleanup(std::string_view key);
  bool mark_session_ended(std::string_view key, SessionEndReason reason);
  void begin_session_cleanup(std::string_view key);
  bool notify_session_revived(std::string_view key, std::string_view transport_session_id);
  void forget_ended_session(std::string_view key, std::string_view transport_session_id);
  // Whether the claim still holds its name, now marked ending.
  bool mark_name_ending(std::string_view key, std::uint64_t claim);
  void free_session_name(std::string_view key, std::uint64_t claim);
  friend class SessionEndWatch;
  void unwatch_session_end(std::string_view key, const std::stop_source& source);
  void wake_session_end_watches(std::string_view key);

  const support::runtime::Clock& clock_;
  std::unique_ptr<Tables> tables_;
};

// The process-wide registry, created on first use and never freed.
SessionRegistry& driver_sessions();

// The label an end observer hears: the part after "__ovro_runtime_<32 hex digits>:", else the key.
std::string_view session_label_for_observer(std::string_view key);

}  // namespace ovro_driver_core
