#pragma once

// AF_UNIX stream sockets: listening, connecting (with retries), peer credentials, and reading
// newline-framed messages with a length cap and an optional receive deadline.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace support::socket {

// Longest path a socket address holds (sun_path less its terminating zero).
inline constexpr std::size_t kMaxPathBytes = 107;

struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

class Stream {
 public:
  Stream() = default;
  explicit Stream(int fd) : fd_(fd) {}
  Stream(Stream&& other) noexcept;
  Stream& operator=(Stream&& other) noexcept;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream();

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Writes everything (MSG_NOSIGNAL: a closed peer is an error, never a signal).
  std::expected<void, std::error_code> write_all(std::string_view data) const;
  std::expected<PeerCredentials, std::error_code> peer_credentials() const;
  // Safe from another thread: a read or write blocked on this socket returns at once, as does
  // every later one. The descriptor itself stays open until the Stream is destroyed.
  void shutdown() const;
  void close();
  // Without blocking: whether the peer has shut its sending side (no answer can come any more), or
  // the connection failed.
  bool peer_closed() const;

 private:
  int fd_ = -1;
};

// One attempt; never blocks: a listener whose backlog is full fails with EAGAIN.
std::expected<Stream, std::error_code> connect(const std::string& path);

// Tries until it connects or `within` has passed, pausing `interval` between attempts; the last
// attempt's error is returned. A stop request ends the retries early.
std::expected<Stream, std::error_code> connect_with_retry(const std::string& path,
                                                          std::chrono::milliseconds within,
                                                          std::chrono::milliseconds interval,
                                                          std::stop_token stop = {});

class Listener {
 public:
  // Binds and listens on `path` with the socket file's mode set to `mode`. An existing socket
  // file at the path is refused (EADDRINUSE), never replaced.
  static std::expected<Listener, std::error_code> bind(const std::string& path, mode_t mode = 0600,
                                                       int backlog = 16);

  Listener() = default;
  Listener(Listener&& other) noexcept;
  Listener& operator=(Listener&& other) noexcept;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  // Closes the socket and removes its file.
  ~Listener();

  // Blocks until a client connects; fails once shutdown() was called.
  std::expected<Stream, std::error_code> accept() const;
  // Safe from another thread: unblocks accept().
  void shutdown() const;
  const std::string& path() const { return path_; }
  int fd() const { return fd_; }

 private:
  void close();

  int fd_ = -1;
  std::string path_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

enum class LineErrorKind {
  end_of_stream,  // the stream ended before any byte of the line
  too_long,       // the line passed the cap; the rest of it was not read
  timed_out,      // the deadline passed first
  io,             // the read failed
};

struct LineError {
  LineErrorKind kind;
  std::error_code code;  // set for io

  std::string message() const;
};

// A buffered line reader over a borrowed socket descriptor.
class LineReader {
 public:
  explicit LineReader(int fd = -1, std::size_t buffer_size = 8192);

  // Reads through the next "\n" or the end of the stream. The "\n" is dropped, and one "\r" just
  // before it. Bytes after the line stay buffered for the next call.
  std::expected<std::string, LineError> read_line(
      std::size_t max_bytes, std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

  int fd() const { return fd_; }

  // Whether bytes wait to be read without a wait: kept after an earlier line, or arrived unread on the
  // socket. The end of the stream is not a byte.
  bool bytes_waiting() const;

 private:
  int fd_;
  std::size_t buffer_size_;
  std::string pending_;
  std::vector<char> chunk_;
};

// A private folder for this user's sockets: $XDG_RUNTIME_DIR when it is a 0700 folder of ours,
// else user_private_dir().
std::expected<std::filesystem::path, std::string> user_runtime_dir();

// "velkor-runtime" in this user's cache folder ($XDG_CACHE_HOME, else ~/.cache of the password
// database's home), which must be this user's and writable by no one else; created 0700, an existing
// one must be ours, not a link, mode 0700. Its path is short enough for socket addresses unless the
// home is deep.
std::expected<std::filesystem::path, std::string> user_private_dir();

}  // namespace support::socket
