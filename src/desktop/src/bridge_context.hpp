#pragma once

// The bridge's shared records and the operations its parts call on each other.

#include <atomic>
#include <chrono>
#include <compare>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "desktop/admission.hpp"
#include "desktop/bridge.hpp"
#include "desktop/relay_records.hpp"
#include "desktop/request_binding.hpp"
#include "desktop/stop_record.hpp"
#include "ovro_driver_sdk/embedded_options.hpp"
#include "support/secret_string.hpp"
#include "support/sync.hpp"

namespace velkor_tarvo::desktop {

inline constexpr std::uint64_t kPollWaitMs = 20'000;
inline constexpr std::chrono::milliseconds kWaitStep{250};
inline constexpr std::chrono::milliseconds kIdlePause{1'000};
inline constexpr std::size_t kMaxHandledRequests = 4'096;
inline constexpr std::size_t kMaxResultBytes = 16'777'216;

// The posts the company must receive ("completed", "stop"), of whichever bridge: the app's end waits
// for them.
struct PostsUnderWay {
  std::size_t count = 0;
  // When the last of them runs out of its time-out (on the bridge's clock).
  std::chrono::steady_clock::time_point deadline{};
  // The app's end has begun: no post is counted, nor made, any more.
  bool ending = false;
  // The person has quit: no request is admitted and no bridge starts; only stops are still posted.
  bool closed = false;
};

struct BridgeContext;
struct DesktopPairing;

// What the company answered a "stop": heard, refused, or unsent when no answer came.
enum class StopAnswer { heard, refused, unsent };

// One post the company must receive, counted from the moment it is decided (before any task that makes
// it is spawned) until its answer has been read, so that the app's end either waits for it or, having
// begun first, is seen here and the post is not made.
class PostUnderWay {
 public:
  // None once the app's end has begun.
  static std::optional<PostUnderWay> begin(const BridgeContext& context, std::string_view endpoint);
  PostUnderWay(PostUnderWay&& other) noexcept;
  PostUnderWay(const PostUnderWay&) = delete;
  PostUnderWay& operator=(const PostUnderWay&) = delete;
  PostUnderWay& operator=(PostUnderWay&& other) noexcept;
  ~PostUnderWay();
  // The post is being sent: its own time-out bounds the app's end from now on.
  void sending() const;

 private:
  PostUnderWay(const BridgeContext& context, std::chrono::milliseconds timeout);
  void release() noexcept;
  const BridgeContext* context_;
  std::chrono::milliseconds timeout_;
};

// A conversation of one company: the stops, renewals and holds of the courier are keyed by it.
struct Conversation {
  std::string origin;
  std::string session;
  friend auto operator<=>(const Conversation&, const Conversation&) = default;
};

// A "stop" for a consent that the company is still to hear.
struct StopLetter {
  std::shared_ptr<const DesktopPairing> pairing;
  // The conversation of the consent it ends: the consent's own, whatever conversation was paired.
  std::string session;
  // Counted for the app's end until it is first sent (a decided stop); none for a retry.
  std::optional<PostUnderWay> post;
  std::uint32_t attempts = 0;
  std::chrono::steady_clock::time_point due{};
  // The conversation's renewal when the consent it ends was in force (see StopCourier::decide): once a
  // new consent of the conversation is in force the stop would end that one, and it is dropped.
  std::uint64_t renewal = 0;
  // The consent it ends; empty: whichever the conversation holds.
  std::string consent_id;
  // The courier's number for it, from its decision until the company answered it or it was dropped.
  std::uint64_t id = 0;
};

// The thread kept for stops, from the first pairing on: a stop decided when no new thread can start
// (the process at its thread limit) is handed to it, so that the thread that decided it does not wait
// on the company. It also sends again, with growing waits, each stop that got no answer; when it
// could not be started, those wait for the next moment a thread can start (the next stop, pairing or
// page command). It knows every stop from its decision until the company answered it, so that only a
// new consent of the stop's own conversation supersedes it, first try or retry, in flight or queued.
class StopCourier {
 public:
  explicit StopCourier(const BridgeContext& context);
  ~StopCourier();
  StopCourier(const StopCourier&) = delete;
  StopCourier& operator=(const StopCourier&) = delete;
  // Starts the thread when none runs; false when none could start.
  bool keep_ready();
  // Starts the thread for the letters waiting, if any wait and none runs.
  void resume();
  // A stop decided now for the consent `consent_id` (empty: whichever it holds) of the conversation
  // `session` at the pairing's company, in force under `renewal` (none: the conversation's renewal now).
  StopLetter decide(std::shared_ptr<const DesktopPairing> pairing, std::string session,
                    std::string consent_id, std::optional<std::uint64_t> renewal,
                    std::optional<PostUnderWay> post);
  // A decided stop that is not sent (the app is ending).
  void forget(const StopLetter& letter);
  // Before a first try: the abort of its post, or none when it is not sent now: superseded (dropped,
  // and logged) or its conversation held (queued until the hold ends; the letter is taken).
  std::optional<std::stop_token> begin_first(StopLetter& letter);
  // After a first try: true when the stop failed. One that got no answer is sent again later.
  bool end_first(StopLetter&& letter, StopAnswer answer);
  // False, the letter left with the caller, when no thread runs for it.
  bool send(StopLetter&& letter);
  // Sends again, later, a stop that got no answer after `letter.attempts` tries; kept until a thread
  // can start. Dropped when a new consent of its conversation is in force.
  void again(StopLetter&& letter);
  // A consent of the conversation is being asked for: its stops in flight are aborted and waited for
  // (at most a stop's time-out, or until `stop`), and none is sent until the hold is released, so that
  // none reaches the company after the new consent. Answers the hold's number.
  std::uint64_t hold(const Conversation& conversation, std::stop_token stop);
  // The hold ends; with `consent`, the new consent the company answered, which supersedes the stops of
  // its conversation. Answers the conversation's new renewal, which the stops of the new consent carry.
  std::optional<std::uint64_t> release(std::uint64_t hold, const Consent* consent);
  // How many stop posts have landed so far: a pairing takes it before it asks the company, and hands it
  // to accept_standing.
  std::uint64_t landings();
  // A standing consent came with a pairing of the company at `origin`, asked for when `asked` posts had
  // landed: unless it is a consent the person stopped, or a stop of its conversation was in flight at
  // any time since the pairing was asked for, it supersedes the stops of its conversation. Answers the
  // conversation's new renewal, or none when it is not used.
  std::optional<std::uint64_t> accept_standing(std::string_view origin, const Consent& consent,
                                               std::uint64_t asked);
  // Ends the thread (its post aborted) and joins it; none starts afterwards.
  void end();
  // Takes in the stops the company had not answered when the app last ended (kStopRecordFile): their
  // consents are known as stopped, and each is sent with the next pairing of its company.
  void load_record();
  // A pairing of a company: its stops that wait for one (recorded at the last end, or given up on in
  // this run) are sent with it.
  void adopt(const std::shared_ptr<const DesktopPairing>& pairing);
  // Writes the record of the stops not yet answered when it changed, one writer at a time; waits at
  // most `bound` for a write under way. True when the file holds the record as it is now.
  bool record(std::chrono::milliseconds bound);
  // Unless the file holds every stop decided so far that the company has not answered: calls
  // `start_write` (outside the lock) and waits at most `bound` until it does; false when a write begun
  // since failed or the bound passed.
  bool await_record(std::chrono::milliseconds bound, const std::function<void()>& start_write);

 private:
  // A stop known to the courier: decided and not yet answered, superseded or given up.
  struct Pending {
    Conversation conversation;
    std::string consent_id;
    std::uint64_t renewal = 0;
    // In no letter: sent with the next pairing of its company (see adopt).
    bool parked = false;
  };
  // A post being sent, first try or retry.
  struct Flight {
    Conversation conversation;
    std::stop_source abort;
    // Aborted by a hold: sent again once the hold ends, unless superseded by then.
    bool held = false;
  };
  // The consents of a conversation the person stopped, until a new consent of it is in force.
  struct Stopped {
    std::set<std::string, std::less<>> consents;
  };

  bool start_locked();
  void run(std::stop_token stop);
  std::uint64_t renewal_locked(const Conversation& conversation) const;
  bool held_locked(const Conversation& conversation) const;
  bool stopped_locked(const Conversation& conversation, std::string_view consent_id) const;
  bool in_flight_locked(const Conversation& conversation) const;
  // Ends the post in flight `id`, if any: the company may have acted on it up to now. True when a
  // hold aborted it.
  bool land_locked(std::uint64_t id);
  bool in_file_locked(std::uint64_t decided) const;
  std::uint64_t supersede_locked(const Conversation& conversation);
  void queue_locked(StopLetter&& letter);
  void park_locked(std::uint64_t id);
  // Wakes the thread, which records what changed.
  void changed_locked();
  std::vector<RecordedStop> recorded_locked() const;
  bool write_record(const std::vector<RecordedStop>& stops) const;
  bool ending() const;

  const BridgeContext& context_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  // Told whenever a post in flight ends.
  std::condition_variable_any landed_;
  std::vector<StopLetter> letters_;
  std::uint64_t queued_ = 0;
  // The latest renewal of each conversation a new consent was in force for while the app runs.
  std::map<Conversation, std::uint64_t> renewals_;
  std::uint64_t renewed_ = 0;
  std::map<std::uint64_t, Pending> pending_;
  std::uint64_t decided_ = 0;
  std::map<std::uint64_t, Flight> flights_;
  // Posts landed so far, and the count when the last post of each conversation landed.
  std::uint64_t landings_ = 0;
  std::map<Conversation, std::uint64_t> landed_at_;
  std::map<std::uint64_t, Conversation> holds_;
  std::uint64_t held_ = 0;
  std::map<Conversation, Stopped> stopped_;
  // What the file holds (none: unknown), and whether a write of it is under way.
  std::optional<std::vector<RecordedStop>> written_;
  // The last record a write was tried for: the thread tries again only once the record changes.
  std::optional<std::vector<RecordedStop>> tried_;
  bool writing_ = false;
  // How many writes of the record failed, and the last stop decided when the latest of them began.
  std::uint64_t failures_ = 0;
  std::uint64_t failed_ = 0;
  std::condition_variable_any written_changed_;
  bool ended_ = false;
  std::jthread thread_;
};

// A consent being asked for: the stops of its conversation are held (StopCourier::hold) until it is
// answered; let go with no new consent when dropped.
class ConsentHold {
 public:
  ConsentHold(StopCourier& courier, const Conversation& conversation, std::stop_token stop);
  ~ConsentHold();
  ConsentHold(const ConsentHold&) = delete;
  ConsentHold& operator=(const ConsentHold&) = delete;
  // Let go, with the consent the company granted (or none); the renewal its stops carry.
  std::optional<std::uint64_t> release(const Consent* consent);

 private:
  StopCourier& courier_;
  std::optional<std::uint64_t> hold_;
};

// The application handle every part of the bridge holds.
struct BridgeContext {
  DesktopOptions options;
  support::runtime::Clock& clock;
  // Nothing that can throw runs under this lock, and no other lock is taken under it.
  mutable support::sync::PoisonableMutex<PostsUnderWay> posts;
  mutable std::condition_variable_any posts_changed;
  // The stops' own threads: no page command or other task waits in their queue, so a stop never
  // waits behind work that hangs on something outside. Each stop ends within its post's time-out and
  // the driver's shutdown time-out, and a session is stopped at most once per stop path, so the pool
  // is never filled by stops alone.
  std::shared_ptr<support::runtime::Runtime> stops;
  mutable StopCourier courier;
  // The app's runtime ending ends the stops' threads with it, joined before it returns, so that whoever
  // shuts the app's runtime down before letting the bridge go finds no stop still running.
  std::optional<std::stop_callback<std::function<void()>>> stops_end_with_runtime;

  explicit BridgeContext(DesktopOptions given);
  // Whether the person has quit (no request may start); read under the posts' lock.
  bool closed() const { return posts.lock_ignoring_poison()->closed; }
  local_state::LocalState& local() const { return *options.local_state; }
  surface::Surface& surface() const { return *options.surface; }
  std::shared_ptr<platform::Window> window(std::string_view label) const;
  std::uint64_t random() const { return options.random(); }
  std::optional<RelayReply> post(const NativeHttp& http, std::string_view endpoint, const Json& body,
                                 const support::SecretString* bearer, std::size_t cap,
                                 std::stop_token stop = {}) const {
    return options.transport(http, endpoint, body, bearer, cap, std::move(stop));
  }
};

// One pairing: the relay client of the company, the Pair (its token moved into `token`) and the
// standing consent that came with it.
struct DesktopPairing {
  NativeHttp http;
  Pair pair;
  support::SecretString token;
  std::optional<Consent> standing;
};

struct DriverSessionCore {
  struct Guarded {
    RequestBinding binding;
    std::optional<std::pair<std::string, std::uint32_t>> host;
    bool starting = false;
  };
  std::shared_ptr<ovro_driver_sdk::EmbeddedDriverHost> driver;
  support::sync::PoisonableMutex<Guarded> state;
};

struct DriverSession {
  WireScope scope;
  std::shared_ptr<DriverSessionCore> core;
};

struct BridgeRuntime {
  Consent consent;
  std::shared_ptr<const DesktopPairing> pairing;
  std::filesystem::path resource_folder;
  std::atomic<std::uint64_t> bridge_generation{0};
  support::sync::PoisonableMutex<std::optional<DriverSession>> driver_session;
  support::sync::PoisonableMutex<std::set<std::string>> handled_requests;
  support::sync::PoisonableMutex<std::optional<std::string>> current_request;
  bool unrestricted = false;
  std::atomic<bool> stopping{false};
  support::sync::PoisonableMutex<bool> run_busy{false};
  // Aborts the transfers and driver calls in flight once a stop is asked for.
  std::stop_source abort;
  // "stop" is posted for the consent once per bridge, however many stop paths run.
  std::atomic<bool> stop_posted{false};
  // The renewal of the consent's own conversation this consent is in force under: its stop carries it.
  std::uint64_t renewal = 0;
  // The bridge's stop, decided once, by the first stop path (the person's, the consent's end, the
  // company's), and known to the courier from then on; posted by the path that claims it.
  struct DecidedStop {
    bool decided = false;
    std::optional<StopLetter> letter;
  };
  support::sync::PoisonableMutex<DecidedStop> decided_stop;
  // A stop decided for this bridge, already counted for the app's end, that no thread could be made
  // for: the request pump's own end posts it.
  support::sync::PoisonableMutex<std::optional<PostUnderWay>> handed_stop;
};

// What a stopped local session still owes the company, sent once the LocalState lock is let go.
struct SessionStops {
  // The pairing's stop of its conversation, when no bridge posts one for the same conversation.
  std::optional<StopLetter> pairing;
  std::shared_ptr<BridgeRuntime> bridge;
  std::optional<PostUnderWay> bridge_post;
};

enum class RelayRunOutcome { idle, accepted, failed };

// The person has quit: no request is admitted and no bridge starts from now on.
void close_for_exit(const BridgeContext& context);
// The app is ending: no post starts from now on.
void stop_posting(const BridgeContext& context);
// Waits while a post is under way, at most until the last one's own time-out has run out.
void wait_for_posts(const BridgeContext& context);

// Local state (one lock around the record).
DesktopStateSnapshot desktop_state_snapshot(local_state::LocalRecord& record, bool active);
void emit_desktop_state(const BridgeContext& context, const DesktopStateSnapshot& state);
void publish_desktop_state(const BridgeContext& context);
void abandon_pending_authorization(const BridgeContext& context, std::uint64_t generation);
bool bridge_may_run(const BridgeContext& context, std::uint64_t generation);
bool install_bridge(const BridgeContext& context, std::uint64_t generation, std::shared_ptr<BridgeRuntime> runtime);
// Takes out the bridge installed as `runtime` (if it still is); its loops were never started.
void uninstall_bridge(const BridgeContext& context, const std::shared_ptr<BridgeRuntime>& runtime);
void end_desktop_session(const BridgeContext& context, std::uint64_t generation);
std::optional<local_state::LocalSnapshot> lock_and_stop_desktop_session(const std::shared_ptr<BridgeContext>& context);
void reset_desktop_session(const std::shared_ptr<BridgeContext>& context);
// After stop_desktop_session, the LocalState lock let go: sends what is owed, and shows the stopped
// state and closes the consent page once the stops decided are recorded (see record_decided_stops).
void show_stopped_session(const std::shared_ptr<BridgeContext>& context, const local_state::LocalSnapshot& stopped,
                          SessionStops owed);
std::string desktop_state_json(const DesktopStateSnapshot& state);

// Consent surface.
bool is_trusted_surface_address(std::string_view webview_label, std::string_view window_label,
                                std::string_view address);
Answer<void> open_consent_surface(const std::shared_ptr<BridgeContext>& context);
void consent_surface_created(const std::shared_ptr<BridgeContext>& context, std::uint64_t presentation,
                             std::shared_ptr<platform::Webview> created);
void focus_consent_surface(const BridgeContext& context);
SurfaceClose begin_surface_close(const BridgeContext& context);
void apply_native_visibility(const BridgeContext& context, const SurfaceClose& close);

// Pump and stopping.
bool start_desktop_pump(const std::shared_ptr<BridgeContext>& context, std::uint64_t generation,
                        std::shared_ptr<const DesktopPairing> pairing, Consent consent, bool unrestricted,
                        std::uint64_t renewal);
std::chrono::milliseconds backoff_delay(std::uint32_t error_count, std::uint64_t random);
void wait_while_bridge_may_run(const BridgeContext& context, std::uint64_t generation,
                               std::chrono::milliseconds duration, std::stop_token stop);
std::optional<std::pair<Authority, std::uint64_t>> post_authority(const BridgeContext& context,
                                                                  const DesktopPairing& pairing,
                                                                  const std::string& request_id,
                                                                  const Consent& consent, std::stop_token stop);
// One "stop" post; the company's answer, or unsent when none came.
StopAnswer send_stop(const BridgeContext& context, const DesktopPairing& pairing, const std::string& session,
                     std::stop_token stop = {});
// Tells the log (the company's address only) that a stop got no answer.
void log_unanswered_stop(const DesktopPairing& pairing);
// The first try of a decided stop; true when it failed. One that got no answer is logged and sent again
// later. None is sent once a new consent of its conversation is in force: it would end that consent.
bool post_stop(const BridgeContext& context, StopLetter letter);
// Before a stop is shown done: waits (at most a second, the write made on a thread of the stops' own)
// until the file holds the stops decided so far, so that the app's end, however abrupt, loses none.
// False when they were not written in time; the stop is shown done all the same.
bool record_decided_stops(const std::shared_ptr<BridgeContext>& context);
// Decides the bridge's stop, once: the courier knows it from now on.
void decide_bridge_stop(const BridgeContext& context, BridgeRuntime& runtime);
void request_desktop_stop(BridgeRuntime& runtime);
// The bridge's one "stop" post, for the first stop path that asks (counted by `counted`, or by the
// post handed to the bridge, or here); none for the later ones, or once the app's end has begun.
std::optional<StopLetter> claim_bridge_stop(const BridgeContext& context, BridgeRuntime& runtime,
                                            std::optional<PostUnderWay> counted = std::nullopt);
// Closes the driver session and posts the bridge's "stop", if this path claims it.
bool stop_bridge(const BridgeContext& context, BridgeRuntime& runtime,
                 std::optional<PostUnderWay> counted = std::nullopt);
// With the LocalState lock held: clears the session and takes out what the company must still be told
// into `owed`, for send_session_stops once the lock is let go.
local_state::LocalSnapshot stop_desktop_session(const std::shared_ptr<BridgeContext>& context,
                                                local_state::LocalRecord& record, SessionStops& owed);
// Without the LocalState lock: one "stop" per session, none waited for when a thread can be had.
void send_session_stops(const std::shared_ptr<BridgeContext>& context, SessionStops owed);
void run_request_pump(const std::shared_ptr<BridgeContext>& context, std::uint64_t generation,
                      const std::shared_ptr<BridgeRuntime>& runtime);
void run_authority_pump(const std::shared_ptr<BridgeContext>& context, std::uint64_t generation,
                        const std::shared_ptr<BridgeRuntime>& runtime);
std::uint64_t wall_clock_ms(const support::runtime::Clock& clock);

// One relay run.
RelayRunOutcome run_relay_once(const BridgeContext& context, BridgeRuntime& runtime);
bool close_driver_session(const BridgeContext& context, DriverSessionCore& core);

}  // namespace velkor_tarvo::desktop
