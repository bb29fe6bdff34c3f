#include "single_instance_service.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace platform::linux_backend {
namespace {

constexpr std::size_t kMaxMessageBytes = 1024 * 1024;
constexpr auto kReadDeadline = std::chrono::seconds(5);
constexpr std::string_view kTaken = "taken";

// Hands the launch over; returns true once the running instance answered that it took it. Without
// that answer (it is quitting, or its main thread never took the launch) this launch runs on its own.
Result<bool> hand_over(const std::string& path, const InstanceMessage& launch) {
  auto stream = support::socket::connect(path);
  if (!stream) {
    if (stream.error() == std::errc::connection_refused ||
        stream.error() == std::errc::no_such_file_or_directory) {
      return false;
    }
    return fail("cannot reach the running instance: " + stream.error().message());
  }
  auto peer = stream->peer_credentials();
  if (!peer || peer->uid != ::getuid()) {
    return fail("the single-instance socket is held by another user");
  }
  if (!stream->write_all(encode_instance_message(launch) + "\n")) {
    return fail("cannot hand the launch to the running instance");
  }
  support::socket::LineReader reader(stream->fd());
  const auto answer = reader.read_line(16, std::chrono::steady_clock::now() + kReadDeadline);
  return answer && *answer == kTaken;
}

// A socket left by an instance that ended without removing it.
void remove_stale(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_uid == ::getuid()) {
    ::unlink(path.c_str());
  }
}

}  // namespace

Result<std::unique_ptr<SingleInstanceService>> SingleInstanceService::claim(std::string_view identifier,
                                                                            const InstanceMessage& launch,
                                                                            Deliver deliver) {
  auto path = single_instance_socket_path(identifier);
  if (!path) {
    return std::unexpected(path.error());
  }
  const std::string socket_path = path->string();
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto handed = hand_over(socket_path, launch);
    if (!handed) {
      return std::unexpected(handed.error());
    }
    if (*handed) {
      return std::unique_ptr<SingleInstanceService>();
    }
    remove_stale(socket_path);
    auto listener = support::socket::Listener::bind(socket_path, 0600);
    if (listener) {
      return std::unique_ptr<SingleInstanceService>(
          new SingleInstanceService(std::move(*listener), std::move(deliver)));
    }
    if (listener.error() != std::errc::address_in_use) {
      return fail("cannot listen on the single-instance socket: " + listener.error().message());
    }
    // Another launch bound the socket between our two steps: hand over to it.
  }
  return fail("cannot settle which instance runs");
}

SingleInstanceService::SingleInstanceService(support::socket::Listener listener, Deliver deliver)
    : listener_(std::move(listener)), deliver_(std::move(deliver)) {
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
}

void SingleInstanceService::serve() {
  while (true) {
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
    support::socket::LineReader reader(client->fd());
    auto line = reader.read_line(kMaxMessageBytes, std::chrono::steady_clock::now() + kReadDeadline);
    if (!line) {
      continue;
    }
    auto message = decode_instance_message(*line);
    // The launch ends only on this answer; without it, it runs as an instance of its own.
    if (message && deliver_(std::move(*message))) {
      (void)client->write_all(std::string(kTaken) + "\n");
    }
  }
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

void HandOver::refuse() {
  std::lock_guard lock(mutex_);
  if (state_ == State::waiting) {
    state_ = State::refused;
  }
  decided_.notify_all();
}

bool HandOver::wait_taken(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  decided_.wait_until(lock, deadline, [&] { return state_ != State::waiting; });
  if (state_ == State::waiting) {
    state_ = State::refused;
  }
  return state_ == State::taken;
}

}  // namespace platform::linux_backend
