#pragma once

// Child processes started from an argument vector and an explicit environment (never through a
// shell). Every child is reaped: by a wait, or by the background reaper when its handle is dropped.
// In a sanitizer build, a child whose environment names a sanitizer report path (log_path) keeps a
// discarded standard error beside its reports, and a dropped handle lets it end on its own first.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace support::process {

struct ExitStatus {
  std::optional<int> code;    // set when the child exited
  std::optional<int> signal;  // set when a signal ended it

  bool success() const { return code == 0; }
};

enum class Stderr { discard, inherit };

struct Command {
  // The program to run; ignored when exec_fd is set.
  std::filesystem::path program;
  // When >= 0, the open file to execute instead of a path, so that what runs is exactly the file
  // that was opened (and checked) through this descriptor.
  int exec_fd = -1;
  // argv[0]; empty means the program path.
  std::string argv0;
  // Arguments after argv[0].
  std::vector<std::string> args;
  // The child's whole environment; nothing is inherited.
  std::vector<std::pair<std::string, std::string>> env;
  // A new pipe as standard input; otherwise the null device.
  bool pipe_stdin = true;
  // Standard output goes to this descriptor when >= 0 (tests), else to the null device.
  int stdout_fd = -1;
  Stderr stderr_mode = Stderr::discard;
};

class Child {
 public:
  // `reports`: the child writes sanitizer reports it must be let finish (see ~Child).
  Child(pid_t pid, int pidfd, int stdin_fd, bool reports = false);
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // A child still running when its handle is dropped is killed and left to the background reaper.
  // A sanitized child that writes reports and reads its input is first given its end of input and a
  // bounded wait to end on its own: its leak check runs at that end, and a kill would skip it.
  ~Child();

  pid_t pid() const { return pid_; }
  // The parent's end of the child's standard input, or -1.
  int stdin_fd() const { return stdin_fd_; }
  void close_stdin();

  // Answers at once: the exit status when the child has ended (it is then reaped), else nothing.
  std::expected<std::optional<ExitStatus>, std::error_code> try_wait();
  // Waits at most `timeout` for the child to end.
  std::expected<std::optional<ExitStatus>, std::error_code> wait_for(std::chrono::milliseconds timeout);
  std::expected<ExitStatus, std::error_code> wait();
  // Sends SIGKILL unless the child was already reaped.
  std::expected<void, std::error_code> kill();
  // Gives up the handle without killing: the background reaper collects the child when it ends.
  void detach();

  const std::optional<ExitStatus>& status() const { return status_; }

 private:
  void release();

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int stdin_fd_ = -1;
  bool reports_ = false;
  std::optional<ExitStatus> status_;
};

std::expected<Child, std::error_code> spawn(const Command& command);

// The first executable regular file named `program` in the folders of PATH; nothing when none is.
std::optional<std::filesystem::path> find_program(std::string_view program);

// Hands a pidfd of an unwaited child to the reaper thread, which reaps it once it ends and closes it.
// Never fails: with no memory or thread for the reaper the pidfd is closed, and the child, once it
// ends, stays a zombie until this process ends.
void reap_in_background(int pidfd) noexcept;

}  // namespace support::process
