#pragma once

// One thread's chosen system calls held by a seccomp filter and handed to a listener in the test, which
// lets each go on or fails it: a step of the test put exactly between two of the code's own, or a
// failure of one moment, with no hook in the code under test.

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.hpp"

namespace velkor_test {

// The architecture a seccomp filter checks first, so that it reads call numbers of this one only.
#if defined(__x86_64__)
inline constexpr unsigned kSeccompArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
inline constexpr unsigned kSeccompArch = AUDIT_ARCH_AARCH64;
#else
#error "no seccomp architecture for this target"
#endif

// Installs, on the calling thread alone, a filter that holds its calls of `numbers` until the returned
// listener answers them; the filter ends with the thread. -1 when it cannot be installed.
inline int hold_calls(std::initializer_list<int> numbers) {
  std::vector<sock_filter> filter = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kSeccompArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  for (const int number : numbers) {
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(number), 0, 1));
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    return -1;
  }
  return static_cast<int>(
      ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
}

// Takes one held call from `listener` and answers it with what `decide` returns for it: 0 lets the call
// go on, an errno value fails it with that error. False when no call could be taken (the thread ended).
// The buffers leave room for a kernel whose notices are larger than this header's.
inline bool answer_held_call(int listener, const std::function<int(const seccomp_data&)>& decide) {
  alignas(seccomp_notif) std::array<char, 512> asked{};
  alignas(seccomp_notif_resp) std::array<char, 512> told{};
  auto* call = reinterpret_cast<seccomp_notif*>(asked.data());
  if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, call) != 0) {
    return false;
  }
  auto* answer = reinterpret_cast<seccomp_notif_resp*>(told.data());
  answer->id = call->id;
  if (const int error = decide(call->data); error != 0) {
    answer->error = -error;
  } else {
    answer->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
  }
  (void)::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, answer);
  return true;
}

// The NUL-terminated text (a path) at `address` in this process, read through /proc/self/mem as a
// supervisor reads the memory of a call it holds: the held thread's buffer is stable while its call
// waits, but only the kernel orders that, so a plain load would be a race to the thread sanitizer.
// Reads stop at each page's end, so a text that ends just before an unmapped page is read whole; an
// unreadable or unterminated one reads as empty.
inline std::string text_at(std::uint64_t address) {
  const support::files::UniqueFd memory(::open("/proc/self/mem", O_RDONLY | O_CLOEXEC));
  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  std::string text;
  while (memory && text.size() < PATH_MAX) {
    char chunk[4096];
    const std::uint64_t room = std::min<std::uint64_t>(sizeof chunk, page - address % page);
    const ssize_t got = ::pread(memory.get(), chunk, room, static_cast<off_t>(address));
    if (got <= 0) {
      break;
    }
    const std::string_view read(chunk, static_cast<std::size_t>(got));
    if (const auto end = read.find('\0'); end != std::string_view::npos) {
      return text.append(read.substr(0, end));
    }
    text.append(read);
    address += static_cast<std::uint64_t>(got);
  }
  return {};
}

}  // namespace velkor_test
