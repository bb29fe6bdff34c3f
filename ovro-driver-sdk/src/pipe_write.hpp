#pragma once

// Writing to a child's pipe without the process-wide SIGPIPE a dead reader would raise: the signal is
// blocked on this thread for the write, and one it raised is taken off the thread before unblocking.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <expected>
#include <string_view>
#include <system_error>

namespace ovro_driver_sdk::detail {

inline std::expected<void, std::error_code> write_all_no_sigpipe(int fd, std::string_view bytes) {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  std::error_code failure;
  while (!bytes.empty()) {
    ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) {
        continue;
      }
      failure = std::error_code(errno, std::generic_category());
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  if (failure == std::errc::broken_pipe && !was_pending) {
    const timespec now{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (failure) {
    return std::unexpected(failure);
  }
  return {};
}

}  // namespace ovro_driver_sdk::detail
