#include "support/socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "support/runtime.hpp"

namespace support::socket {
namespace {

std::error_code last_error() {
  return {errno, std::generic_category()};
}

std::expected<sockaddr_un, std::error_code> address_of(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() > kMaxPathBytes || path.find('\0') != std::string::npos) {
    return std::unexpected(std::make_error_code(std::errc::filename_too_long));
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

}  // namespace

Stream::Stream(Stream&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Stream& Stream::operator=(Stream&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Stream::~Stream() {
  close();
}

void Stream::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

std::expected<void, std::error_code> Stream::write_all(std::string_view data) const {
  while (!data.empty()) {
    ssize_t sent = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(last_error());
    }
    if (sent == 0) {
      return std::unexpected(std::make_error_code(std::errc::broken_pipe));
    }
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

std::expected<PeerCredentials, std::error_code> Stream::peer_credentials() const {
  ucred cred{};
  socklen_t size = sizeof cred;
  if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) {
    return std::unexpected(last_error());
  }
  return PeerCredentials{cred.pid, cred.uid, cred.gid};
}

void Stream::shutdown() const {
  if (fd_ >= 0) {
    ::shutdown(fd_, SHUT_RDWR);
  }
}

bool Stream::peer_closed() const {
  if (fd_ < 0) {
    return true;
  }
  pollfd watched{fd_, POLLRDHUP, 0};
  int ready = 0;
  do {
    ready = ::poll(&watched, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready < 0 || (watched.revents & (POLLRDHUP | POLLERR | POLLHUP | POLLNVAL)) != 0;
}

std::expected<Stream, std::error_code> connect(const std::string& path) {
  auto address = address_of(path);
  if (!address) {
    return std::unexpected(address.error());
  }
  // Non-blocking while connecting: a listener that stopped accepting (its backlog full) answers
  // EAGAIN at once instead of holding this thread; the stream is blocking once connected.
  Stream stream(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!stream.valid()) {
    return std::unexpected(last_error());
  }
  while (::connect(stream.fd(), reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) != 0) {
    if (errno != EINTR) {
      return std::unexpected(last_error());
    }
  }
  int flags = ::fcntl(stream.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(stream.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return std::unexpected(last_error());
  }
  return stream;
}

std::expected<Stream, std::error_code> connect_with_retry(const std::string& path,
                                                          std::chrono::milliseconds within,
                                                          std::chrono::milliseconds interval,
                                                          std::stop_token stop) {
  auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    auto stream = connect(path);
    if (stream || std::chrono::steady_clock::now() >= deadline ||
        !support::runtime::sleep_for(stop, interval)) {
      return stream;
    }
  }
}

std::expected<Listener, std::error_code> Listener::bind(const std::string& path, mode_t mode, int backlog) {
  auto address = address_of(path);
  if (!address) {
    return std::unexpected(address.error());
  }
  Listener listener;
  listener.fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener.fd_ < 0) {
    return std::unexpected(last_error());
  }
  if (::bind(listener.fd_, reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) != 0) {
    return std::unexpected(last_error());
  }
  listener.path_ = path;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || ::chmod(path.c_str(), mode) != 0) {
    auto error = last_error();
    return std::unexpected(error);
  }
  listener.dev_ = info.st_dev;
  listener.ino_ = info.st_ino;
  if (::listen(listener.fd_, backlog) != 0) {
    return std::unexpected(last_error());
  }
  return listener;
}

Listener::Listener(Listener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::exchange(other.path_, {})),
      dev_(other.dev_),
      ino_(other.ino_) {}

Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::exchange(other.path_, {});
    dev_ = other.dev_;
    ino_ = other.ino_;
  }
  return *this;
}

Listener::~Listener() {
  close();
}

void Listener::close() {
  if (!path_.empty()) {
    // Remove the file only while it is still ours.
    struct stat info {};
    if (::lstat(path_.c_str(), &info) == 0 && info.st_dev == dev_ && info.st_ino == ino_) {
      ::unlink(path_.c_str());
    }
    path_.clear();
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

std::expected<Stream, std::error_code> Listener::accept() const {
  for (;;) {
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      return Stream(fd);
    }
    if (errno != EINTR && errno != ECONNABORTED) {
      return std::unexpected(last_error());
    }
  }
}

void Listener::shutdown() const {
  if (fd_ >= 0) {
    ::shutdown(fd_, SHUT_RDWR);
  }
}

std::string LineError::message() const {
  switch (kind) {
    case LineErrorKind::end_of_stream:
      return "end of stream";
    case LineErrorKind::too_long:
      return "line exceeds the length limit";
    case LineErrorKind::timed_out:
      return "timed out waiting for a line";
    case LineErrorKind::io:
      return code.message();
  }
  return "read failed";
}

LineReader::LineReader(int fd, std::size_t buffer_size) : fd_(fd), buffer_size_(buffer_size) {}

std::expected<std::string, LineError> LineReader::read_line(
    std::size_t max_bytes, std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::size_t scanned = 0;
  for (;;) {
    auto newline = pending_.find('\n', scanned);
    if (newline != std::string::npos) {
      if (newline > max_bytes) {
        return std::unexpected(LineError{LineErrorKind::too_long, {}});
      }
      std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
      }
      return line;
    }
    scanned = pending_.size();
    if (pending_.size() > max_bytes) {
      return std::unexpected(LineError{LineErrorKind::too_long, {}});
    }
    if (deadline) {
      for (;;) {
        auto left =
            std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
          return std::unexpected(LineError{LineErrorKind::timed_out, {}});
        }
        pollfd fd{fd_, POLLIN, 0};
        int ready = ::poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
        if (ready > 0) {
          break;
        }
        if (ready < 0 && errno != EINTR) {
          return std::unexpected(LineError{LineErrorKind::io, last_error()});
        }
      }
    }
    if (chunk_.size() != buffer_size_) {
      chunk_.resize(buffer_size_);
    }
    ssize_t got = ::recv(fd_, chunk_.data(), chunk_.size(), 0);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(LineError{LineErrorKind::io, last_error()});
    }
    pending_.append(chunk_.data(), static_cast<std::size_t>(got));
    if (got == 0) {
      if (pending_.empty()) {
        return std::unexpected(LineError{LineErrorKind::end_of_stream, {}});
      }
      std::string line = std::move(pending_);
      pending_.clear();
      return line;
    }
  }
}

bool LineReader::bytes_waiting() const {
  if (!pending_.empty()) {
    return true;
  }
  char byte = 0;
  for (;;) {
    const ssize_t got = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    return got > 0;
  }
}

namespace {

bool private_dir(const std::string& path, uid_t uid) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == uid &&
         (info.st_mode & 0777) == 0700;
}

// A folder of this user's that no other user can make entries in: a folder made inside it is
// this user's, never one another user put there first.
bool only_ours(const std::string& path, uid_t uid) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == uid &&
         (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// $XDG_CACHE_HOME, else ".cache" in the home the password database gives this user (not $HOME,
// which su and sudo may leave pointing at another user's home), made 0700 when missing.
std::expected<std::string, std::string> user_cache_home(uid_t uid) {
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && cache[0] == '/') {
    (void)::mkdir(cache, 0700);
    if (only_ours(cache, uid)) {
      return std::string(cache);
    }
  }
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return std::unexpected("no home folder for user " + std::to_string(uid));
  }
  const std::string home = found->pw_dir;
  if (!only_ours(home, uid)) {
    return std::unexpected("home folder " + home + " is not a folder of this user only");
  }
  const std::string cache = home + "/.cache";
  (void)::mkdir(cache.c_str(), 0700);
  if (!only_ours(cache, uid)) {
    return std::unexpected("cache folder " + cache + " is not a folder of this user only");
  }
  return cache;
}

}  // namespace

std::expected<std::filesystem::path, std::string> user_runtime_dir() {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR");
      xdg != nullptr && xdg[0] == '/' && private_dir(xdg, ::getuid())) {
    return std::filesystem::path(xdg);
  }
  return user_private_dir();
}

std::expected<std::filesystem::path, std::string> user_private_dir() {
  const uid_t uid = ::getuid();
  // Not a shared folder such as /tmp: there another user could make the folder first and keep every
  // launch of ours from starting.
  const auto cache = user_cache_home(uid);
  if (!cache) {
    return std::unexpected(cache.error());
  }
  const std::string folder = *cache + "/velkor-runtime";
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected("create runtime folder " + folder + ": " + std::strerror(errno));
  }
  if (!private_dir(folder, uid)) {
    return std::unexpected("runtime folder " + folder + " is not a private folder of this user");
  }
  return std::filesystem::path(folder);
}

}  // namespace support::socket
