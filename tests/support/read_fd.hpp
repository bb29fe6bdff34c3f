#pragma once

// Everything a file descriptor yields until end of file (a child's output pipe once the child closed
// its end); a read interrupted by a signal is retried.

#include <unistd.h>

#include <cerrno>
#include <string>

namespace velkor_test {

inline std::string read_to_end(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      out.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      return out;
    }
  }
}

}  // namespace velkor_test
