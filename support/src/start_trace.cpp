#include "support/start_trace.hpp"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace support::start_trace {
namespace {

int open_trace() {
  const char* path = std::getenv("VELKOR_START_TRACE");
  if (path == nullptr || *path == '\0') {
    return -1;
  }
  return ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

int trace_file() {
  static const int fd = open_trace();
  return fd;
}

}  // namespace

bool enabled() {
  return trace_file() >= 0;
}

void mark(std::string_view milestone) {
  const int fd = trace_file();
  if (fd < 0) {
    return;
  }
  const auto read = [](clockid_t clock) {
    timespec at{};
    ::clock_gettime(clock, &at);
    return static_cast<long long>(at.tv_sec) * 1'000'000'000LL + at.tv_nsec;
  };
  std::string line =
      std::to_string(read(CLOCK_MONOTONIC)) + ' ' + std::to_string(read(CLOCK_PROCESS_CPUTIME_ID)) + ' ';
  // A milestone may carry outside text (a page's command name): it stays one short word.
  for (const char c : milestone.substr(0, 64)) {
    line += static_cast<unsigned char>(c) <= 0x20 ? '?' : c;
  }
  line += '\n';
  // One append per line: lines of several threads or processes never interleave.
  (void)!::write(fd, line.data(), line.size());
}

}  // namespace support::start_trace
