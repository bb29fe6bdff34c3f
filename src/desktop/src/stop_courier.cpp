#include <algorithm>
#include <system_error>
#include <utility>

#include "bridge_context.hpp"
#include "support/log.hpp"

namespace velkor_tarvo::desktop {
namespace {

// A stop the company has not answered is tried this often in all, the waits between growing as the
// pump's back-off does (up to 30 s).
constexpr std::uint32_t kStopAttempts = 12;

std::shared_ptr<spdlog::logger> stop_log() {
  return support::log::get("velkor_tarvo::desktop");
}

std::string conversation(std::string_view origin, std::string_view session) {
  std::string key(origin);
  key += '\n';
  key += session;
  return key;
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

bool StopCourier::send(StopLetter&& letter) {
  bool running = false;
  {
    std::lock_guard lock(mutex_);
    running = start_locked();
    if (running) {
      letters_.push_back(std::move(letter));
      ++queued_;
    }
  }
  changed_.notify_all();
  return running;
}

std::uint64_t StopCourier::renewal_locked(std::string_view origin, std::string_view session) const {
  const auto found = renewals_.find(conversation(origin, session));
  return found == renewals_.end() ? 0 : found->second;
}

std::uint64_t StopCourier::renew(std::string_view origin, std::string_view session) {
  std::lock_guard lock(mutex_);
  const auto key = conversation(origin, session);
  renewed_ = renewed_ == UINT64_MAX ? renewed_ : renewed_ + 1;
  renewals_.insert_or_assign(key, renewed_);
  const auto dropped = std::erase_if(letters_, [&](const StopLetter& letter) {
    return letter.pairing->http.origin == origin && letter.session == session;
  });
  for (std::size_t i = 0; i < dropped; ++i) {
    log_dropped_stop(origin);
  }
  if (sending_ == key) {
    sending_abort_.request_stop();
  }
  return renewed_;
}

std::uint64_t StopCourier::renewal(std::string_view origin, std::string_view session) {
  std::lock_guard lock(mutex_);
  return renewal_locked(origin, session);
}

bool StopCourier::current(std::string_view origin, std::string_view session, std::uint64_t renewal) {
  std::lock_guard lock(mutex_);
  if (renewal_locked(origin, session) == renewal) {
    return true;
  }
  log_dropped_stop(origin);
  return false;
}

void StopCourier::again(std::shared_ptr<const DesktopPairing> pairing, std::string session, std::uint64_t renewal,
                        std::uint32_t attempts) {
  if (attempts >= kStopAttempts || context_.posts.lock_ignoring_poison()->ending) {
    stop_log()->warn("the company at {} never heard a stop; it was tried {} times", pairing->http.origin,
                     attempts);
    return;
  }
  const auto due = std::chrono::steady_clock::now() + backoff_delay(attempts, context_.random());
  {
    std::lock_guard lock(mutex_);
    if (renewal_locked(pairing->http.origin, session) != renewal) {
      log_dropped_stop(pairing->http.origin);
      return;
    }
    letters_.push_back(
        StopLetter{std::move(pairing), std::move(session), std::nullopt, attempts, due, renewal});
    ++queued_;
    // With no thread for it now, the letter waits for the next one that can start.
    (void)start_locked();
  }
  changed_.notify_all();
}

void StopCourier::run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    std::optional<StopLetter> letter;
    std::stop_source abort;
    {
      std::unique_lock lock(mutex_);
      sending_.reset();
      while (!stop.stop_requested()) {
        const auto seen = queued_;
        const auto next = std::ranges::min_element(letters_, {}, &StopLetter::due);
        if (next != letters_.end() && next->due <= std::chrono::steady_clock::now()) {
          letter = std::move(*next);
          letters_.erase(next);
          if (renewal_locked(letter->pairing->http.origin, letter->session) != letter->renewal) {
            log_dropped_stop(letter->pairing->http.origin);
            letter.reset();
            continue;
          }
          sending_ = conversation(letter->pairing->http.origin, letter->session);
          sending_abort_ = abort;
          break;
        }
        // A letter queued meanwhile may be due sooner. The deadline is copied: the wait lets the lock
        // go, and a letter queued meanwhile may move the vector's elements.
        if (next == letters_.end()) {
          changed_.wait(lock, stop, [&] { return queued_ != seen; });
        } else {
          const auto due = next->due;
          changed_.wait_until(lock, stop, due, [&] { return queued_ != seen; });
        }
      }
    }
    if (!letter) {
      return;
    }
    // A stop decided before the app's end began is still sent; a retry is not made after it.
    if (!letter->post && context_.posts.lock_ignoring_poison()->ending) {
      continue;
    }
    if (letter->post) {
      letter->post->sending();
    }
    // The thread's end and a renewal of the conversation both abort the post.
    const std::stop_callback ended(stop, [abort]() mutable { abort.request_stop(); });
    const auto answer = send_stop(context_, *letter->pairing, letter->session, abort.get_token());
    letter->post.reset();
    if (answer != StopAnswer::unsent || stop.stop_requested()) {
      continue;
    }
    if (abort.stop_requested()) {
      log_dropped_stop(letter->pairing->http.origin);
      continue;
    }
    log_unanswered_stop(*letter->pairing);
    again(std::move(letter->pairing), std::move(letter->session), letter->renewal, letter->attempts + 1);
  }
}

}  // namespace velkor_tarvo::desktop
