#include <algorithm>
#include <system_error>
#include <utility>

#include "bridge_context.hpp"
#include "connection/company_access.hpp"
#include "support/files.hpp"
#include "support/log.hpp"
#include "support/write_lease.hpp"

namespace velkor_tarvo::desktop {
namespace {

// A stop the company has not answered is tried this often in all, the waits between growing as the
// pump's back-off does (up to 30 s).
constexpr std::uint32_t kStopAttempts = 12;
// How long a turn of the courier's thread waits for a write of the record another thread has under way.
constexpr std::chrono::milliseconds kRecordBound{1'000};

std::shared_ptr<spdlog::logger> stop_log() {
  return support::log::get("velkor_tarvo::desktop");
}

void log_dropped_stop(std::string_view origin) {
  stop_log()->info("a stop for the company at {} is not sent: its conversation was paired or consented again",
                   origin);
}

}  // namespace

void log_unanswered_stop(const DesktopPairing& pairing) {
  stop_log()->warn("the company at {} did not answer a stop; it is sent again later", pairing.http.origin);
}

StopAnswer send_stop(const BridgeContext& context, const DesktopPairing& pairing, const std::string& session,
                     std::stop_token stop) {
  // Aborted before it left: nothing is posted, as the company must not read it late.
  if (stop.stop_requested()) {
    return StopAnswer::unsent;
  }
  auto reply = context.post(pairing.http, "stop", Json{{"session_id", session}}, &pairing.token,
                            kSmallReplyCap, std::move(stop));
  if (!reply) {
    return StopAnswer::unsent;
  }
  auto stopped = deserialize_stopped(reply->value);
  return stopped && stopped->stopped ? StopAnswer::heard : StopAnswer::refused;
}

StopCourier::StopCourier(const BridgeContext& context) : context_(context) {}

StopCourier::~StopCourier() {
  end();
}

void StopCourier::end() {
  std::jthread ending;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    ending = std::move(thread_);
  }
  // Its post in flight is aborted, and it is joined here.
  ending.request_stop();
}

bool StopCourier::ending() const {
  return context_.posts.lock_ignoring_poison()->ending;
}

bool StopCourier::start_locked() {
  if (thread_.joinable()) {
    return true;
  }
  if (ended_) {
    return false;
  }
  try {
    thread_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

bool StopCourier::keep_ready() {
  std::lock_guard lock(mutex_);
  return start_locked();
}

void StopCourier::resume() {
  std::lock_guard lock(mutex_);
  if (!letters_.empty()) {
    (void)start_locked();
  }
}

void StopCourier::queue_locked(StopLetter&& letter) {
  letters_.push_back(std::move(letter));
  ++queued_;
  // With no thread for it now, the letter waits for the next one that can start.
  (void)start_locked();
  changed_.notify_all();
}

bool StopCourier::send(StopLetter&& letter) {
  std::lock_guard lock(mutex_);
  if (!start_locked()) {
    return false;
  }
  queue_locked(std::move(letter));
  return true;
}

std::uint64_t StopCourier::renewal_locked(const Conversation& conversation) const {
  const auto found = renewals_.find(conversation);
  return found == renewals_.end() ? 0 : found->second;
}

bool StopCourier::held_locked(const Conversation& conversation) const {
  return std::ranges::any_of(holds_, [&](const auto& hold) { return hold.second == conversation; });
}

bool StopCourier::stopped_locked(const Conversation& conversation, std::string_view consent_id) const {
  if (const auto found = stopped_.find(conversation);
      found != stopped_.end() && found->second.consents.contains(consent_id)) {
    return true;
  }
  // A stop of whatever the conversation holds, not yet heard, ends this consent too.
  const auto renewal = renewal_locked(conversation);
  return std::ranges::any_of(pending_, [&](const auto& entry) {
    const auto& pending = entry.second;
    return pending.conversation == conversation && pending.renewal == renewal && pending.consent_id.empty();
  });
}

StopLetter StopCourier::decide(std::shared_ptr<const DesktopPairing> pairing, std::string session,
                               std::string consent_id, std::optional<std::uint64_t> renewal,
                               std::optional<PostUnderWay> post) {
  std::lock_guard lock(mutex_);
  Conversation conversation{pairing->http.origin, session};
  StopLetter letter{
      std::move(pairing), std::move(session), std::move(post), 0, {}, 0, std::move(consent_id), 0};
  letter.renewal = renewal.value_or(renewal_locked(conversation));
  letter.id = ++decided_;
  if (!letter.consent_id.empty()) {
    stopped_[conversation].consents.insert(letter.consent_id);
  }
  pending_.emplace(letter.id, Pending{std::move(conversation), letter.consent_id, letter.renewal});
  changed_locked();
  return letter;
}

void StopCourier::forget(const StopLetter& letter) {
  std::lock_guard lock(mutex_);
  park_locked(letter.id);
}

void StopCourier::park_locked(std::uint64_t id) {
  // Not answered: the consent stays stopped, and the stop waits for the next pairing of its company
  // (in this run or the next).
  if (const auto found = pending_.find(id); found != pending_.end()) {
    found->second.parked = true;
  }
}

void StopCourier::changed_locked() {
  ++queued_;
  changed_.notify_all();
}

std::optional<std::stop_token> StopCourier::begin_first(StopLetter& letter) {
  std::lock_guard lock(mutex_);
  Conversation conversation{letter.pairing->http.origin, letter.session};
  if (renewal_locked(conversation) != letter.renewal) {
    pending_.erase(letter.id);
    log_dropped_stop(conversation.origin);
    return std::nullopt;
  }
  if (held_locked(conversation)) {
    letter.due = std::chrono::steady_clock::now();
    queue_locked(std::move(letter));
    return std::nullopt;
  }
  auto& flight = flights_[letter.id];
  flight.conversation = std::move(conversation);
  return flight.abort.get_token();
}

bool StopCourier::land_locked(std::uint64_t id) {
  bool held = false;
  if (const auto flight = flights_.find(id); flight != flights_.end()) {
    held = flight->second.held;
    landed_at_.insert_or_assign(std::move(flight->second.conversation), ++landings_);
    flights_.erase(flight);
  }
  landed_.notify_all();
  return held;
}

bool StopCourier::end_first(StopLetter&& letter, StopAnswer answer) {
  {
    std::lock_guard lock(mutex_);
    const bool held = land_locked(letter.id);
    if (answer != StopAnswer::unsent) {
      pending_.erase(letter.id);
      changed_locked();
      return answer != StopAnswer::heard;
    }
    if (renewal_locked(Conversation{letter.pairing->http.origin, letter.session}) != letter.renewal) {
      pending_.erase(letter.id);
      log_dropped_stop(letter.pairing->http.origin);
      return true;
    }
    if (held) {
      // Aborted by a consent being asked for: sent once it is answered, unless it supersedes the stop.
      letter.due = std::chrono::steady_clock::now();
      queue_locked(std::move(letter));
      return true;
    }
  }
  log_unanswered_stop(*letter.pairing);
  letter.post.reset();
  ++letter.attempts;
  again(std::move(letter));
  return true;
}

void StopCourier::again(StopLetter&& letter) {
  if (letter.attempts >= kStopAttempts || ending()) {
    stop_log()->warn("the company at {} never heard a stop; it was tried {} times",
                     letter.pairing->http.origin, letter.attempts);
    forget(letter);
    return;
  }
  letter.due = std::chrono::steady_clock::now() + backoff_delay(letter.attempts, context_.random());
  std::lock_guard lock(mutex_);
  if (renewal_locked(Conversation{letter.pairing->http.origin, letter.session}) != letter.renewal) {
    pending_.erase(letter.id);
    log_dropped_stop(letter.pairing->http.origin);
    return;
  }
  queue_locked(std::move(letter));
}

std::uint64_t StopCourier::supersede_locked(const Conversation& conversation) {
  renewed_ = renewed_ == UINT64_MAX ? renewed_ : renewed_ + 1;
  renewals_.insert_or_assign(conversation, renewed_);
  stopped_.erase(conversation);
  const auto dropped = std::erase_if(letters_, [&](const StopLetter& letter) {
    return letter.pairing->http.origin == conversation.origin && letter.session == conversation.session;
  });
  for (std::size_t i = 0; i < dropped; ++i) {
    log_dropped_stop(conversation.origin);
  }
  std::erase_if(pending_, [&](const auto& entry) { return entry.second.conversation == conversation; });
  // A post of the conversation still in flight would end the new consent: it is aborted, and dropped.
  for (auto& [id, flight] : flights_) {
    if (flight.conversation == conversation) {
      flight.abort.request_stop();
    }
  }
  ++queued_;
  changed_.notify_all();
  return renewed_;
}

bool StopCourier::in_flight_locked(const Conversation& conversation) const {
  return std::ranges::any_of(flights_,
                             [&](const auto& entry) { return entry.second.conversation == conversation; });
}

std::uint64_t StopCourier::hold(const Conversation& conversation, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  const auto id = ++held_;
  holds_.emplace(id, conversation);
  // A stop already sent is taken back only by its answer: the company may act on it after the new
  // consent, and it names the conversation alone. So the consent waits for it, within its time-out.
  for (auto& [flight_id, flight] : flights_) {
    if (flight.conversation == conversation) {
      flight.held = true;
    }
  }
  const auto deadline =
      std::chrono::steady_clock::now() +
      relay_timeout("stop", context_.options.timeout_room).value_or(std::chrono::seconds(10));
  (void)landed_.wait_until(lock, stop, deadline, [&] { return !in_flight_locked(conversation); });
  return id;
}

std::optional<std::uint64_t> StopCourier::release(std::uint64_t hold, const Consent* consent) {
  std::lock_guard lock(mutex_);
  const auto found = holds_.find(hold);
  if (found == holds_.end()) {
    return std::nullopt;
  }
  const auto conversation = std::move(found->second);
  holds_.erase(found);
  ++queued_;
  changed_.notify_all();
  if (consent == nullptr) {
    return std::nullopt;
  }
  return supersede_locked(Conversation{conversation.origin, consent->session});
}

std::uint64_t StopCourier::landings() {
  std::lock_guard lock(mutex_);
  return landings_;
}

std::optional<std::uint64_t> StopCourier::accept_standing(std::string_view origin, const Consent& consent,
                                                          std::uint64_t asked) {
  std::lock_guard lock(mutex_);
  const Conversation conversation{std::string(origin), consent.session};
  if (stopped_locked(conversation, consent.consent_id)) {
    stop_log()->info("the company at {} offered a standing consent the person stopped; it is not used",
                     origin);
    return std::nullopt;
  }
  // A stop of the conversation in flight since the pairing was asked for may be acted on after the
  // company granted this consent, or after it wrote this offer though answered before the offer is read,
  // and the stop names the conversation alone: the bridge does not start under it with no click. A
  // consent granted by the person is asked for only once that stop is answered (see hold).
  const auto landed = landed_at_.find(conversation);
  if (in_flight_locked(conversation) || (landed != landed_at_.end() && landed->second > asked)) {
    stop_log()->info("the company at {} offered a standing consent while a stop of its conversation was "
                     "in flight; it is not used",
                     origin);
    return std::nullopt;
  }
  return supersede_locked(conversation);
}

ConsentHold::ConsentHold(StopCourier& courier, const Conversation& conversation, std::stop_token stop)
    : courier_(courier), hold_(courier.hold(conversation, std::move(stop))) {}

ConsentHold::~ConsentHold() {
  (void)release(nullptr);
}

std::optional<std::uint64_t> ConsentHold::release(const Consent* consent) {
  if (!hold_) {
    return std::nullopt;
  }
  return courier_.release(*std::exchange(hold_, std::nullopt), consent);
}

std::vector<RecordedStop> StopCourier::recorded_locked() const {
  std::vector<RecordedStop> stops;
  // In the order they were decided; the newest are kept when there are too many.
  for (auto it = pending_.rbegin(); it != pending_.rend() && stops.size() < kMaxRecordedStops; ++it) {
    RecordedStop stop{it->second.conversation.origin, it->second.conversation.session, it->second.consent_id};
    if (std::ranges::find(stops, stop) == stops.end()) {
      stops.push_back(std::move(stop));
    }
  }
  std::ranges::reverse(stops);
  return stops;
}

bool StopCourier::write_record(const std::vector<RecordedStop>& stops) const {
  auto folder = context_.options.data_folder();
  if (!folder) {
    return false;
  }
  std::error_code error;
  std::filesystem::create_directories(*folder, error);
  if (error) {
    return false;
  }
  const auto written = support::files::atomic_replace(connection::data_folder_lease(),
                                                      *folder / kStopRecordFile, write_stop_record(stops));
  if (!written) {
    stop_log()->warn("the record of the stops not yet answered could not be written: {}",
                     written.error().message());
  }
  return written.has_value();
}

bool StopCourier::record(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::unique_lock lock(mutex_);
  for (;;) {
    auto wanted = recorded_locked();
    if (wanted == written_) {
      tried_ = std::move(wanted);
      return true;
    }
    if (writing_) {
      // One writer: the record as it is then is written by the next turn of this loop.
      if (!written_changed_.wait_until(lock, deadline, [&] { return !writing_; })) {
        return false;
      }
      continue;
    }
    writing_ = true;
    tried_ = wanted;
    const auto decided = decided_;
    lock.unlock();
    const bool wrote = write_record(wanted);
    lock.lock();
    writing_ = false;
    if (wrote) {
      written_ = std::move(wanted);
    } else {
      failed_ = std::max(failed_, decided);
      ++failures_;
    }
    written_changed_.notify_all();
    if (!wrote) {
      return false;
    }
  }
}

bool StopCourier::in_file_locked(std::uint64_t decided) const {
  const auto wanted = recorded_locked();
  return std::ranges::all_of(pending_, [&](const auto& entry) {
    if (entry.first > decided) {
      return true;
    }
    const RecordedStop stop{entry.second.conversation.origin, entry.second.conversation.session,
                            entry.second.consent_id};
    // One past the record's cap is never written.
    return std::ranges::find(wanted, stop) == wanted.end() ||
           (written_ && std::ranges::find(*written_, stop) != written_->end());
  });
}

bool StopCourier::await_record(std::chrono::milliseconds bound, const std::function<void()>& start_write) {
  std::unique_lock lock(mutex_);
  const auto decided = decided_;
  if (in_file_locked(decided)) {
    return true;
  }
  const auto failures = failures_;
  lock.unlock();
  start_write();
  lock.lock();
  (void)written_changed_.wait_for(lock, bound, [&] {
    return in_file_locked(decided) || (failures_ != failures && failed_ >= decided);
  });
  return in_file_locked(decided);
}

bool record_decided_stops(const std::shared_ptr<BridgeContext>& context) {
  // Not left to the courier's thread, which may be sending a stop; a disk that stalls holds the
  // writing thread, not the caller, past the bound.
  if (context->courier.await_record(kRecordBound, [&context] {
        (void)context->stops->spawn_blocking([context] { (void)context->courier.record(kRecordBound); });
      })) {
    return true;
  }
  stop_log()->warn("a stop is shown done before the record of the stops not yet answered holds it");
  return false;
}

void StopCourier::load_record() {
  std::optional<std::vector<RecordedStop>> stops;
  if (auto folder = context_.options.data_folder()) {
    const auto path = *folder / kStopRecordFile;
    std::error_code error;
    if (!std::filesystem::exists(path, error) && !error) {
      stops.emplace();
    } else if (auto text = support::files::read_file(path, kMaxStopRecordBytes)) {
      stops = read_stop_record(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
    }
  }
  std::lock_guard lock(mutex_);
  for (const auto& stop : stops.value_or(std::vector<RecordedStop>{})) {
    Conversation conversation{stop.origin, stop.session};
    if (!stop.consent_id.empty()) {
      stopped_[conversation].consents.insert(stop.consent_id);
    }
    pending_.emplace(++decided_, Pending{std::move(conversation), stop.consent_id, 0, true});
  }
  // An unreadable file is written again at the next change.
  written_ = stops;
  tried_ = std::move(stops);
}

void StopCourier::adopt(const std::shared_ptr<const DesktopPairing>& pairing) {
  std::lock_guard lock(mutex_);
  for (auto& [id, pending] : pending_) {
    if (!pending.parked || pending.conversation.origin != pairing->http.origin) {
      continue;
    }
    pending.parked = false;
    queue_locked(StopLetter{pairing, pending.conversation.session, std::nullopt, 0,
                            std::chrono::steady_clock::now(), pending.renewal, pending.consent_id, id});
  }
}

void StopCourier::run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    // What changed since the last turn is recorded first, outside the lock.
    (void)record(kRecordBound);
    std::optional<StopLetter> letter;
    std::stop_token abort;
    {
      std::unique_lock lock(mutex_);
      while (!stop.stop_requested()) {
        if (!writing_ && recorded_locked() != tried_) {
          break;
        }
        const auto seen = queued_;
        // Letters superseded by a new consent of their conversation are dropped; held ones wait.
        std::erase_if(letters_, [&](const StopLetter& waiting) {
          if (renewal_locked(Conversation{waiting.pairing->http.origin, waiting.session}) ==
              waiting.renewal) {
            return false;
          }
          pending_.erase(waiting.id);
          log_dropped_stop(waiting.pairing->http.origin);
          return true;
        });
        auto next = letters_.end();
        for (auto it = letters_.begin(); it != letters_.end(); ++it) {
          if ((next == letters_.end() || it->due < next->due) &&
              !held_locked(Conversation{it->pairing->http.origin, it->session})) {
            next = it;
          }
        }
        if (next != letters_.end() && next->due <= std::chrono::steady_clock::now()) {
          letter = std::move(*next);
          letters_.erase(next);
          auto& flight = flights_[letter->id];
          flight.conversation = Conversation{letter->pairing->http.origin, letter->session};
          abort = flight.abort.get_token();
          break;
        }
        // A letter queued or let go meanwhile may be due sooner. The deadline is copied: the wait lets
        // the lock go, and a letter queued meanwhile may move the vector's elements.
        if (next == letters_.end()) {
          changed_.wait(lock, stop, [&] { return queued_ != seen; });
        } else {
          const auto due = next->due;
          changed_.wait_until(lock, stop, due, [&] { return queued_ != seen; });
        }
      }
    }
    if (!letter) {
      continue;
    }
    // A stop decided before the app's end began is still sent; a retry is not made after it.
    StopAnswer answer = StopAnswer::unsent;
    if (letter->post || !ending()) {
      if (letter->post) {
        letter->post->sending();
      }
      // The thread's end, a hold and a new consent of the conversation each abort the post.
      std::stop_source ended_or_aborted;
      const std::stop_callback ended(stop, [ended_or_aborted]() mutable { ended_or_aborted.request_stop(); });
      const std::stop_callback aborted(abort,
                                       [ended_or_aborted]() mutable { ended_or_aborted.request_stop(); });
      answer = send_stop(context_, *letter->pairing, letter->session, ended_or_aborted.get_token());
    }
    letter->post.reset();
    {
      std::lock_guard lock(mutex_);
      const bool held = land_locked(letter->id);
      if (answer != StopAnswer::unsent) {
        pending_.erase(letter->id);
        changed_locked();
        continue;
      }
      if (stop.stop_requested() || (!held && ending())) {
        park_locked(letter->id);
        continue;
      }
      if (held || abort.stop_requested()) {
        // Held: sent again once the consent asked for is answered. Superseded: dropped when next taken.
        letter->due = std::chrono::steady_clock::now();
        queue_locked(std::move(*letter));
        continue;
      }
    }
    log_unanswered_stop(*letter->pairing);
    ++letter->attempts;
    again(std::move(*letter));
  }
}

}  // namespace velkor_tarvo::desktop
