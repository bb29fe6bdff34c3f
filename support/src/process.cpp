#include "support/process.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <new>
#include <string_view>
#include <thread>

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace support::process {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
// How long a dropped sanitized child may take to end on its own: its leak check on a loaded machine.
constexpr std::chrono::seconds kReportsGrace{15};
// How long a release waits in place for a child it killed, when no reaper thread can take it.
constexpr std::chrono::seconds kKilledGrace{5};

std::error_code last_error() {
  return {errno, std::generic_category()};
}

int pidfd_open(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

ExitStatus status_from(const siginfo_t& info) {
  ExitStatus status;
  if (info.si_code == CLD_EXITED) {
    status.code = info.si_status;
  } else {
    status.signal = info.si_status;
  }
  return status;
}

// Reaps a pidfd's child without blocking; answers true when it was reaped.
bool reap_now(int pidfd, ExitStatus* out) {
  siginfo_t info{};
  while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG) != 0) {
    if (errno != EINTR) {
      return errno == ECHILD;  // reaped elsewhere: nothing left to collect
    }
  }
  if (info.si_pid == 0) {
    return false;
  }
  if (out != nullptr) {
    *out = status_from(info);
  }
  return true;
}

// The report path (log_path) a sanitized build's child is given in its sanitizer options, or empty.
std::string report_path_of(const Command& command) {
  if constexpr (!kSanitized) {
    return {};
  }
  std::string found;
  for (const auto& [name, value] : command.env) {
    if (name != "ASAN_OPTIONS" && name != "LSAN_OPTIONS" && name != "TSAN_OPTIONS" &&
        name != "UBSAN_OPTIONS") {
      continue;
    }
    // The sanitizers read options in order, so a later log_path replaces an earlier one.
    std::string_view rest = value;
    while (!rest.empty()) {
      const auto end = rest.find_first_of(": ,\t\n");
      const std::string_view option = rest.substr(0, end);
      if (option.starts_with("log_path=")) {
        found = option.substr(std::string_view("log_path=").size());
      }
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
  }
  // "stderr" and "stdout" name no folder: the reports already go where the child's output goes.
  return found == "stderr" || found == "stdout" ? std::string() : found;
}

// One thread, started on first use and never stopped, that collects children nobody waits for.
class Reaper {
 public:
  static Reaper& instance() {
    static Reaper* reaper = new Reaper();  // never destroyed: it may outlive every static
    return *reaper;
  }

  // False when it could not be noted (no memory); the caller keeps the pidfd then.
  bool add(int pidfd) noexcept {
    try {
      std::lock_guard lock(mutex_);
      pending_.push_back(pidfd);
    } catch (...) {
      return false;
    }
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_fd_, &one, sizeof one);
    return true;
  }

 private:
  Reaper() : wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    try {
      std::thread([this] { run(); }).detach();
    } catch (...) {
      ::close(wake_fd_);
      throw;
    }
  }

  void run() {
    std::vector<int> watched;
    for (;;) {
      try {
        watch(watched);
      } catch (const std::bad_alloc&) {
        // What is watched stays so; the next round, a moment later, tries again.
        ::poll(nullptr, 0, 10);
      }
    }
  }

  // One round: takes the pidfds handed over, waits for any of them to end, and reaps those that did.
  void watch(std::vector<int>& watched) {
    {
      std::lock_guard lock(mutex_);
      watched.insert(watched.end(), pending_.begin(), pending_.end());
      pending_.clear();
    }
    std::vector<pollfd> fds;
    fds.reserve(watched.size() + 1);
    fds.push_back({wake_fd_, POLLIN, 0});
    for (int fd : watched) {
      fds.push_back({fd, POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      return;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] auto got = ::read(wake_fd_, &count, sizeof count);
    }
    // Reaped ones leave the list in place, so nothing is allocated once the round has waited.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < watched.size(); ++i) {
      if (fds[i + 1].revents != 0 && reap_now(watched[i], nullptr)) {
        ::close(watched[i]);
      } else {
        watched[kept++] = watched[i];
      }
    }
    watched.resize(kept);
  }

  int wake_fd_;
  std::mutex mutex_;
  std::vector<int> pending_;
};

}  // namespace

bool hand_to_reaper(int pidfd) noexcept {
  if (pidfd < 0) {
    return true;
  }
  try {
    // A reaper that could not be made (no memory, no thread) is tried again on the next call.
    return Reaper::instance().add(pidfd);
  } catch (...) {
    return false;
  }
}

void reap_in_background(int pidfd) noexcept {
  if (!hand_to_reaper(pidfd)) {
    // Nobody is left to wait for it: it stays a zombie until this process ends.
    ::close(pidfd);
  }
}

Child::Child(pid_t pid, int pidfd, int stdin_fd, bool reports)
    : pid_(pid), pidfd_(pidfd), stdin_fd_(stdin_fd), reports_(reports) {}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      stdin_fd_(std::exchange(other.stdin_fd_, -1)),
      reports_(other.reports_),
      status_(other.status_) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
    stdin_fd_ = std::exchange(other.stdin_fd_, -1);
    reports_ = other.reports_;
    status_ = other.status_;
  }
  return *this;
}

Child::~Child() {
  release();
}

void Child::release() {
  const bool had_input = stdin_fd_ >= 0;
  close_fd(stdin_fd_);
  if (reports_ && had_input && pidfd_ >= 0 && !status_) {
    (void)wait_for(kReportsGrace);
  }
  if (pidfd_ >= 0 && !status_) {
    (void)kill();
    if (!reap_now(pidfd_, nullptr)) {
      if (hand_to_reaper(pidfd_)) {
        pidfd_ = -1;
        return;
      }
      // No reaper to be had: the killed child is waited for here, as long as a kill takes.
      (void)wait_for(kKilledGrace);
    }
  }
  close_fd(pidfd_);
}

void Child::detach() {
  close_fd(stdin_fd_);
  if (pidfd_ >= 0 && !status_) {
    reap_in_background(std::exchange(pidfd_, -1));
  }
  close_fd(pidfd_);
}

void Child::close_stdin() {
  close_fd(stdin_fd_);
}

std::expected<std::optional<ExitStatus>, std::error_code> Child::try_wait() {
  if (status_) {
    return status_;
  }
  if (pidfd_ < 0) {
    return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  }
  siginfo_t info{};
  while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_), &info, WEXITED | WNOHANG) != 0) {
    if (errno != EINTR) {
      return std::unexpected(last_error());
    }
  }
  if (info.si_pid == 0) {
    return std::optional<ExitStatus>{};
  }
  status_ = status_from(info);
  close_fd(pidfd_);
  return status_;
}

std::expected<std::optional<ExitStatus>, std::error_code> Child::wait_for(std::chrono::milliseconds timeout) {
  if (status_) {
    return status_;
  }
  if (pidfd_ < 0) {
    return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // poll takes an int; a longer wait goes round the loop again.
    pollfd fd{pidfd_, POLLIN, 0};
    int ready = ::poll(
        &fd, 1, static_cast<int>(std::clamp<long long>(left.count(), 0, std::numeric_limits<int>::max())));
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready < 0) {
      return std::unexpected(last_error());
    }
    auto result = try_wait();
    if (!result || result->has_value() || (ready == 0 && std::chrono::steady_clock::now() >= deadline)) {
      return result;
    }
  }
}

std::expected<ExitStatus, std::error_code> Child::wait() {
  for (;;) {
    auto result = wait_for(std::chrono::hours(24));
    if (!result) {
      return std::unexpected(result.error());
    }
    if (*result) {
      return **result;
    }
  }
}

std::expected<void, std::error_code> Child::kill() {
  if (status_ || pidfd_ < 0) {
    return {};
  }
  if (::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0) != 0 && errno != ESRCH) {
    return std::unexpected(last_error());
  }
  return {};
}

std::expected<Child, std::error_code> spawn(const Command& command) {
  std::string program = command.program.string();
  std::string argv0 = command.argv0.empty() ? program : command.argv0;
  std::vector<std::string> env_lines;
  env_lines.reserve(command.env.size());
  for (const auto& [name, value] : command.env) {
    if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos ||
        value.find('\0') != std::string::npos) {
      return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    }
    env_lines.push_back(name + "=" + value);
  }
  for (const auto& arg : command.args) {
    if (arg.find('\0') != std::string::npos) {
      return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    }
  }
  std::vector<char*> argv;
  argv.push_back(argv0.data());
  for (const auto& arg : command.args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& line : env_lines) {
    envp.push_back(line.data());
  }
  envp.push_back(nullptr);

  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) {
    return std::unexpected(last_error());
  }
  // Some sanitizer run-times (gcc's undefined-behaviour checker) ignore log_path and write to standard
  // error: a child given a report path keeps what it would have discarded beside its reports.
  const std::string report_path = report_path_of(command);
  int report_fd = -1;
  if (!report_path.empty() && command.stderr_mode == Stderr::discard) {
    report_fd = ::open((report_path + ".stderr").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }
  int stdin_pipe[2] = {-1, -1};
  int error_pipe[2] = {-1, -1};
  auto cleanup = [&] {
    close_fd(null_fd);
    close_fd(report_fd);
    close_fd(stdin_pipe[0]);
    close_fd(stdin_pipe[1]);
    close_fd(error_pipe[0]);
    close_fd(error_pipe[1]);
  };
  if ((command.pipe_stdin && ::pipe2(stdin_pipe, O_CLOEXEC) != 0) || ::pipe2(error_pipe, O_CLOEXEC) != 0) {
    auto error = last_error();
    cleanup();
    return std::unexpected(error);
  }
  int child_in = command.pipe_stdin ? stdin_pipe[0] : null_fd;
  int child_out = command.stdout_fd >= 0 ? command.stdout_fd : null_fd;
  int child_err = command.stderr_mode == Stderr::inherit ? STDERR_FILENO
                  : report_fd >= 0                       ? report_fd
                                                         : null_fd;

  pid_t pid = ::fork();
  if (pid < 0) {
    auto error = last_error();
    cleanup();
    return std::unexpected(error);
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, nullptr);
    if (::dup2(child_in, STDIN_FILENO) < 0 || ::dup2(child_out, STDOUT_FILENO) < 0 ||
        (child_err != STDERR_FILENO && ::dup2(child_err, STDERR_FILENO) < 0)) {
      int err = errno;
      [[maybe_unused]] auto w = ::write(error_pipe[1], &err, sizeof err);
      ::_exit(127);
    }
    // Nothing else of the parent's reaches the child; the exec descriptor closes at exec.
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    if (command.exec_fd >= 0) {
      ::syscall(SYS_execveat, command.exec_fd, "", argv.data(), envp.data(), AT_EMPTY_PATH);
    } else {
      ::execve(program.c_str(), argv.data(), envp.data());
    }
    int err = errno;
    [[maybe_unused]] auto w = ::write(error_pipe[1], &err, sizeof err);
    ::_exit(127);
  }

  close_fd(error_pipe[1]);
  close_fd(stdin_pipe[0]);
  close_fd(null_fd);
  close_fd(report_fd);
  int child_errno = 0;
  ssize_t got;
  do {
    got = ::read(error_pipe[0], &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  close_fd(error_pipe[0]);
  if (got == static_cast<ssize_t>(sizeof child_errno)) {
    close_fd(stdin_pipe[1]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(std::error_code(child_errno, std::generic_category()));
  }
  int pidfd = pidfd_open(pid);
  if (pidfd < 0) {
    auto error = last_error();
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    close_fd(stdin_pipe[1]);
    return std::unexpected(error);
  }
  ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
  return Child(pid, pidfd, stdin_pipe[1], !report_path.empty());
}

std::optional<std::filesystem::path> find_program(std::string_view program) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    if (!dir.empty()) {
      std::filesystem::path candidate = std::filesystem::path(dir) / program;
      std::error_code ec;
      if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) {
      return std::nullopt;
    }
    dirs.remove_prefix(colon + 1);
  }
}

}  // namespace support::process
