#pragma once

// The process's own memory as the kernel reports it in /proc/self/status, and its peak set back; and
// what malloc holds for it.

#include <malloc.h>

#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace velkor_test {

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when it is missing.
inline long status_kib(std::string_view key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':') {
      return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
    }
  }
  return -1;
}

// Sets the peak (VmHWM) back to the present resident size; whether the kernel took it.
inline bool reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5" << std::flush;
  return clear.good();
}

// The bytes malloc has handed out and not taken back, as glibc counts them.
inline std::size_t malloc_in_use() {
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

}  // namespace velkor_test
