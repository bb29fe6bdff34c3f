#pragma once

// A private X server for tests that open real windows: starts `Xvfb -displayfd` on a free display
// (1920x1080x24), points DISPLAY at it for the rest of the process, and stops it at exit. Calls
// after the first reuse the same server.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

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
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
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
