#pragma once

// A private X server for tests that open real windows: starts `Xvfb -displayfd` on a free display
// (1920x1080x24), points DISPLAY at it for the rest of the process, and stops it at exit (or when
// the process dies). Calls after the first reuse the same server. Call it from the main thread.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace velkor_test {

class Xvfb {
 public:
  // The display name (":N"), or nothing when Xvfb cannot be started.
  static std::optional<std::string> ensure() {
    static Xvfb server;
    return server.display_;
  }

  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

 private:
  Xvfb() {
    int fds[2];
    if (::pipe(fds) != 0) {
      return;
    }
    const std::string fd_text = std::to_string(fds[1]);
    std::vector<std::string> args{"Xvfb",         "-displayfd", fd_text, "-screen", "0",
                                  "1920x1080x24", "-nolisten",  "tcp",   "-noreset"};
    std::vector<char*> argv;
    for (auto& arg : args) {
      argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      // The server ends with the test process, however that ends, and holds none of its output.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) {
        ::_exit(1);
      }
      ::close(fds[0]);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execv("/usr/bin/Xvfb", argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    if (pid_ < 0) {
      ::close(fds[0]);
      pid_ = 0;
      return;
    }
    std::string number;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') {
      number += c;
    }
    ::close(fds[0]);
    if (number.empty()) {
      stop();
      return;
    }
    display_ = ":" + number;
    ::setenv("DISPLAY", display_->c_str(), 1);
    // No accessibility bus in a headless session.
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::unsetenv("WAYLAND_DISPLAY");
  }

  ~Xvfb() { stop(); }

  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = 0;
    }
  }

  pid_t pid_ = 0;
  std::optional<std::string> display_;
};

}  // namespace velkor_test
