#pragma once

// The process's own memory as the kernel reports it in /proc/self/status, and its peak set back.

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

}  // namespace velkor_test
