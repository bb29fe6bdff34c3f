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

void StopCourier::again(std::shared_ptr<const DesktopPairing> pairing, std::string session,
                        std::uint32_t attempts) {
  if (attempts >= kStopAttempts || context_.posts.lock_ignoring_poison()->ending) {
    stop_log()->warn("the company at {} never heard a stop; it was tried {} times", pairing->http.origin,
                     attempts);
    return;
  }
  const auto due = std::chrono::steady_clock::now() + backoff_delay(attempts, context_.random());
  {
    std::lock_guard lock(mutex_);
    letters_.push_back(StopLetter{std::move(pairing), std::move(session), std::nullopt, attempts, due});
    ++queued_;
    // With no thread for it now, the letter waits for the next one that can start.
    (void)start_locked();
  }
  changed_.notify_all();
}

void StopCourier::run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    std::optional<StopLetter> letter;
    {
      std::unique_lock lock(mutex_);
      while (!stop.stop_requested()) {
        const auto seen = queued_;
        const auto next = std::ranges::min_element(letters_, {}, &StopLetter::due);
        if (next != letters_.end() && next->due <= std::chrono::steady_clock::now()) {
          letter = std::move(*next);
          letters_.erase(next);
          break;
        }
        // A letter queued meanwhile may be due sooner.
        if (next == letters_.end()) {
          changed_.wait(lock, stop, [&] { return queued_ != seen; });
        } else {
          changed_.wait_until(lock, stop, next->due, [&] { return queued_ != seen; });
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
    const auto answer = send_stop(context_, *letter->pairing, letter->session, stop);
    letter->post.reset();
    if (answer == StopAnswer::unsent && !stop.stop_requested()) {
      log_unanswered_stop(*letter->pairing);
      again(std::move(letter->pairing), std::move(letter->session), letter->attempts + 1);
    }
  }
}

}  // namespace velkor_tarvo::desktop
