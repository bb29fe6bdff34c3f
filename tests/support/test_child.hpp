#pragma once

// A child process of a test, which tells the test what it has to say through a pipe. The test reads
// what it tells until the child ends, not to the pipe's end of file, so a descendant of the child that
// still holds the pipe cannot hold the test; and a child that does not end by the deadline is killed.

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velkor_test {

// A descriptor that is readable once `pid` has ended, or -1. (By system call: this C library's wrapper
// is not declared for C++.)
inline int pidfd_of(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U));
}

// Everything of `text` written to `fd`, as far as it goes.
inline void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t wrote = ::write(fd, text.data(), text.size());
    if (wrote > 0) {
      text.remove_prefix(static_cast<std::size_t>(wrote));
    } else if (wrote == 0 || errno != EINTR) {
      return;
    }
  }
}

class TestChild {
 public:
  using Clock = std::chrono::steady_clock;

  // Runs `work` in a child process, which ends when `work` returns; `work` writes what it tells to the
  // descriptor it is given.
  explicit TestChild(const std::function<void(int tell)>& work) {
    int told[2];
    if (::pipe2(told, O_CLOEXEC) != 0) {
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(told[0]);
      work(told[1]);
      ::_exit(0);
    }
    ::close(told[1]);
    told_ = told[0];
    if (pid_ > 0) {
      ended_ = pidfd_of(pid_);
      started_ = ended_ >= 0 && ::fcntl(told_, F_SETFL, O_NONBLOCK) == 0;
    }
  }

  ~TestChild() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      reap();
    }
    for (const int fd : {told_, ended_}) {
      if (fd >= 0) {
        ::close(fd);
      }
    }
  }
  TestChild(const TestChild&) = delete;
  TestChild& operator=(const TestChild&) = delete;

  // Whether the child started, and can be waited for.
  bool started() const { return started_; }
  pid_t pid() const { return pid_; }
  const std::string& told() const { return text_; }

  // Waits until what the child told holds `mark`, the child ends or `deadline` passes; whether it holds.
  bool wait_for(std::string_view mark, Clock::time_point deadline) {
    while (text_.find(mark) == std::string::npos && started() && !gone_ && Clock::now() < deadline) {
      take(deadline);
    }
    return text_.find(mark) != std::string::npos;
  }

  // Waits for the child's end and gives its wait status; none when it had not ended by `deadline`, and
  // then it is killed.
  std::optional<int> wait(Clock::time_point deadline) {
    while (started() && !gone_ && Clock::now() < deadline) {
      take(deadline);
    }
    if (!started() || status_) {
      return status_;
    }
    if (!gone_) {
      ::kill(pid_, SIGKILL);
      reap();
      return std::nullopt;
    }
    reap();
    return status_;
  }

  // How a wait status ended the child, in words.
  static std::string ending(int status) {
    if (WIFSIGNALED(status)) {
      return "signal " + std::to_string(WTERMSIG(status));
    }
    return "exit code " + std::to_string(WEXITSTATUS(status));
  }

 private:
  // One wait for news: takes what the pipe holds, and notes the child's end once it has ended (and
  // all it wrote before is in the pipe).
  void take(Clock::time_point deadline) {
    pollfd watched[] = {{told_, POLLIN, 0}, {ended_, POLLIN, 0}};
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (::poll(watched, 2, static_cast<int>(std::clamp<long long>(left, 0, 60'000))) < 0) {
      return;
    }
    if (watched[1].revents != 0) {
      gone_ = true;
    }
    if (watched[0].revents != 0 || gone_) {
      read_what_is_there();
    }
  }

  void read_what_is_there() {
    char chunk[4096];
    for (ssize_t got = 0; told_ >= 0 && (got = ::read(told_, chunk, sizeof chunk)) != 0;) {
      if (got > 0) {
        text_.append(chunk, static_cast<std::size_t>(got));
      } else if (errno != EINTR) {
        return;
      }
    }
    // The end of file: nobody writes any more.
    ::close(told_);
    told_ = -1;
  }

  void reap() {
    int status = 0;
    pid_t got = 0;
    while ((got = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    if (got == pid_) {
      status_ = status;
    }
  }

  pid_t pid_ = -1;
  int told_ = -1;
  int ended_ = -1;
  bool started_ = false;
  bool gone_ = false;
  std::string text_;
  std::optional<int> status_;
};

}  // namespace velkor_test
