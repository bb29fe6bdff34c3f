#pragma once

// Whether another thread of this process has gone to sleep in the kernel: a test that must act while a
// call blocks (a read, an accept, a pause) waits for that instead of guessing how long it takes.

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

namespace velkor_test {

// The kernel's id of the calling thread.
inline pid_t current_thread_id() {
  return static_cast<pid_t>(::syscall(SYS_gettid));
}

// Whether thread `tid` of this process sleeps (state S or D in /proc): blocked in a call.
inline bool thread_asleep(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The name in parentheses may hold anything; the state follows the last ')'.
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) {
    return false;
  }
  const char state = text[close + 2];
  return state == 'S' || state == 'D';
}

// The number of the system call thread `tid` of this process is blocked in, or -1 when it runs in user
// space or cannot be told (/proc gives "running" or nothing then).
inline long blocked_call(pid_t tid) {
  std::ifstream call("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  if (!(call >> number) || !thread_asleep(tid)) {
    return -1;
  }
  return number;
}

}  // namespace velkor_test
