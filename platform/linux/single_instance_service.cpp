#include "single_instance_service.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace platform::linux_backend {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxMessageBytes = 1024 * 1024;
constexpr auto kReadDeadline = std::chrono::seconds(5);
// Clients of ours read at once: each holds at most kMaxMessageBytes for at most kReadDeadline.
constexpr std::size_t kMaxReadingClients = 32;
// How often a launch that could not settle yet looks again: the owner is starting, ending, or busy.
constexpr auto kSettleInterval = std::chrono::milliseconds(20);
// How often the wait for the main thread looks whether the launch gave up or the instance ends.
constexpr auto kWatchInterval = std::chrono::milliseconds(100);
constexpr std::string_view kTaken = "taken";
constexpr std::string_view kEnding = "ending";

enum class HandedOver { taken, not_yet };

// Hands the launch to the owner; taken once it answers so. Not yet when the owner is not listening
// (starting or ending), its backlog is full, or it ends without taking the launch.
Result<HandedOver> hand_over(const std::string& path, const InstanceMessage& launch,
                             Clock::time_point deadline) {
  auto stream = support::socket::connect(path);
  if (!stream) {
    const auto error = stream.error();
    if (error == std::errc::connection_refused || error == std::errc::no_such_file_or_directory ||
        error == std::errc::resource_unavailable_try_again) {
      return HandedOver::not_yet;
    }
    return fail("cannot reach the running instance: " + error.message());
  }
  auto peer = stream->peer_credentials();
  if (!peer || peer->uid != ::getuid()) {
    return fail("the single-instance socket is held by another user");
  }
  if (!stream->write_all(encode_instance_message(launch) + "\n")) {
    return HandedOver::not_yet;
  }
  support::socket::LineReader reader(stream->fd());
  const auto answer = reader.read_line(16, deadline);
  return answer && *answer == kTaken ? HandedOver::taken : HandedOver::not_yet;
}

// A socket file the owner before us left behind (it ended without removing it): ours to remove, since
// we hold the lock now.
void remove_stale(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_uid == ::getuid()) {
    ::unlink(path.c_str());
  }
}

}  // namespace

Result<std::unique_ptr<SingleInstanceService>> SingleInstanceService::claim(
    std::string_view identifier, const InstanceMessage& launch, Deliver deliver,
    std::chrono::milliseconds patience) {
  auto path = single_instance_socket_path(identifier);
  if (!path) {
    return std::unexpected(path.error());
  }
  const std::string socket_path = path->string();
  const std::string lock_path = std::filesystem::path(*path).replace_extension(".lock").string();
  const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) {
    return fail("cannot open the single-instance lock: " + std::string(std::strerror(errno)));
  }
  const auto deadline = Clock::now() + patience;
  for (;;) {
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
      // The owner now: no other instance runs, and none can start until this one lets go.
      remove_stale(socket_path);
      auto listener = support::socket::Listener::bind(socket_path, 0600);
      if (!listener) {
        ::close(lock_fd);
        return fail("cannot listen on the single-instance socket: " + listener.error().message());
      }
      return std::unique_ptr<SingleInstanceService>(
          new SingleInstanceService(std::move(*listener), lock_fd, std::move(deliver)));
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      const std::string reason = std::strerror(errno);
      ::close(lock_fd);
      return fail("cannot lock the single instance: " + reason);
    }
    auto handed = hand_over(socket_path, launch, deadline);
    if (!handed) {
      ::close(lock_fd);
      return std::unexpected(handed.error());
    }
    if (*handed == HandedOver::taken) {
      ::close(lock_fd);
      return std::unique_ptr<SingleInstanceService>();
    }
    if (Clock::now() + kSettleInterval >= deadline) {
      ::close(lock_fd);
      return fail("the running instance did not take the launch in time");
    }
    std::this_thread::sleep_for(kSettleInterval);
  }
}

SingleInstanceService::SingleInstanceService(support::socket::Listener listener, int lock_fd, Deliver deliver)
    : listener_(std::move(listener)), lock_fd_(lock_fd), deliver_(std::move(deliver)) {
  thread_ = std::thread([this] { serve(); });
}

SingleInstanceService::~SingleInstanceService() {
  release();
}

void SingleInstanceService::release() {
  stopping_ = true;
  if (listener_) {
    listener_->shutdown();
  }
  if (thread_.joinable()) {
    thread_.join();
  }
  listener_.reset();
  if (lock_fd_ >= 0) {
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
}

namespace {

// A client of ours that has not sent its launch yet: read as its bytes come, never waited on alone.
struct Reading {
  support::socket::Stream stream;
  InstanceLineReader reader{kMaxMessageBytes};
  Clock::time_point deadline;
};

// Reads what the client sent so far, without waiting.
InstanceLineReader::Outcome read_some(Reading& client) {
  char chunk[8192];
  const ssize_t got = ::recv(client.stream.fd(), chunk, sizeof chunk, MSG_DONTWAIT);
  if (got < 0) {
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? InstanceLineReader::Outcome::more
                                                                     : InstanceLineReader::Outcome::refused;
  }
  if (got == 0) {
    return client.reader.end();
  }
  return client.reader.add(std::string_view(chunk, static_cast<std::size_t>(got)));
}

}  // namespace

void SingleInstanceService::serve() {
  // Every client is read at once, each within its own deadline: one that connects and stays silent
  // holds its own place only, never the launches that come after it. Past kMaxReadingClients the
  // oldest makes room for the newest.
  std::deque<Reading> reading;
  std::vector<pollfd> watched;
  while (true) {
    watched.assign(1, pollfd{listener_->fd(), POLLIN, 0});
    auto wait = std::chrono::milliseconds(-1);
    const auto now = Clock::now();
    for (const auto& client : reading) {
      watched.push_back(pollfd{client.stream.fd(), POLLIN, 0});
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(std::max(client.deadline - now, Clock::duration{}));
      wait = wait.count() < 0 ? left : std::min(wait, left);
    }
    const int ready = ::poll(watched.data(), watched.size(), static_cast<int>(wait.count()));
    if (ready < 0 && errno != EINTR) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (std::size_t at = reading.size(); at-- > 0;) {
      using Outcome = InstanceLineReader::Outcome;
      auto outcome = Outcome::more;
      if (watched[at + 1].revents != 0) {
        outcome = read_some(reading[at]);
      } else if (Clock::now() >= reading[at].deadline) {
        outcome = Outcome::refused;
      }
      if (outcome == Outcome::line) {
        if (auto message = decode_instance_message(reading[at].reader.line())) {
          answer(reading[at].stream, std::move(*message));
        }
      }
      if (outcome != Outcome::more) {
        reading.erase(reading.begin() + static_cast<std::ptrdiff_t>(at));
      }
    }
    if (watched[0].revents == 0) {
      continue;
    }
    auto client = listener_->accept();
    if (!client) {
      if (stopping_) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    auto peer = client->peer_credentials();
    if (!peer || peer->uid != ::getuid()) {
      continue;
    }
    if (reading.size() == kMaxReadingClients) {
      reading.pop_front();
    }
    reading.push_back(
        Reading{std::move(*client), InstanceLineReader(kMaxMessageBytes), Clock::now() + kReadDeadline});
  }
}

void SingleInstanceService::answer(support::socket::Stream& client, InstanceMessage message) {
  auto handing = deliver_(std::move(message));
  auto state = handing ? HandOver::State::waiting : HandOver::State::refused;
  // The main thread may be busy for a while: the launch waits for it as long as the launch itself does.
  while (state == HandOver::State::waiting) {
    state = handing->wait(Clock::now() + kWatchInterval);
    if (state == HandOver::State::waiting && (stopping_ || client.peer_closed())) {
      state = handing->refuse();
    }
  }
  // Refused, the launch waits for this instance to let go and becomes the next one.
  (void)client.write_all(std::string(state == HandOver::State::taken ? kTaken : kEnding) + "\n");
}

bool HandOver::take() {
  std::lock_guard lock(mutex_);
  if (state_ != State::waiting) {
    return false;
  }
  state_ = State::taken;
  decided_.notify_all();
  return true;
}

HandOver::State HandOver::refuse() {
  std::lock_guard lock(mutex_);
  if (state_ == State::waiting) {
    state_ = State::refused;
  }
  decided_.notify_all();
  return state_;
}

HandOver::State HandOver::wait(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  decided_.wait_until(lock, deadline, [&] { return state_ != State::waiting; });
  return state_;
}

}  // namespace platform::linux_backend
