#pragma once

// The signed stand-in driver launched by the kit itself, on a socket in a private temporary folder,
// with its misbehaviour chosen by the "<socket>.scenario" file; and what /proc says about processes.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "eventually.hpp"
#include "read_fd.hpp"
#include "ovro_driver_sdk/embedded_daemon.hpp"
#include "ovro_driver_sdk/embedded_options.hpp"
#include "stand_in.hpp"
#include "temp_dir.hpp"

namespace ovro_driver_sdk::testing {

inline const std::filesystem::path kResourceFolder = std::filesystem::path(VELKOR_BINARY_DIR) / "src";
// Bounds a wait on a real process so a broken build fails instead of hanging; never a time assertion.
inline constexpr std::chrono::seconds kHangGuard{20};

// A /proc file of a process that ends while it is read fails with ESRCH: that process is gone, and
// what was read so far (usually nothing) is its answer.
inline std::string read_text(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return {};
  }
  std::string text = velkor_test::read_to_end(fd);
  ::close(fd);
  return text;
}

// The NUL-separated entries of /proc/<pid>/<name>.
inline std::vector<std::string> proc_entries(pid_t pid, const char* name) {
  std::string text = read_text("/proc/" + std::to_string(pid) + "/" + name);
  std::vector<std::string> entries;
  std::string entry;
  for (char c : text) {
    if (c == '\0') {
      entries.push_back(entry);
      entry.clear();
    } else {
      entry += c;
    }
  }
  return entries;
}

// Live processes whose command line names the socket, and zombies this process has not reaped.
inline std::vector<pid_t> processes_for(const std::string& socket) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    const pid_t pid = std::stoi(name);
    for (const auto& arg : proc_entries(pid, "cmdline")) {
      if (arg == socket) {
        found.push_back(pid);
      }
    }
    const std::string stat = read_text(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z') {
      std::istringstream rest(stat.substr(close + 4));
      pid_t parent = 0;
      rest >> parent;
      if (parent == ::getpid()) {
        found.push_back(pid);
      }
    }
  }
  return found;
}

// Waits until a process (not necessarily a child) has ended, all its threads included; it may still
// wait to be collected by its parent.
inline bool wait_gone(pid_t pid) {
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) {
    return errno == ESRCH;
  }
  pollfd watch{fd, POLLIN, 0};
  int ready = ::poll(&watch, 1, static_cast<int>(std::chrono::milliseconds(kHangGuard).count()));
  ::close(fd);
  return ready == 1;
}

using velkor_test::eventually;

class DaemonFixture {
 public:
  explicit DaemonFixture(const std::string& scenario = {}) : socket_((dir_.path() / "d.sock").string()) {
    set_scenario(scenario);
  }

  void set_scenario(const std::string& scenario) {
    std::ofstream(socket_ + ".scenario") << "log," << scenario;
  }

  // The kit's daemon options for the signed stand-in on this fixture's socket.
  std::shared_ptr<EmbeddedDaemon> daemon(const std::filesystem::path& binary = default_binary()) const {
    EmbeddedDaemonOptions options;
    options.binary_path = binary.string();
    options.host_bundle_id = "dev.velkor.tarvo";
    options.socket_path = socket_;
    auto daemon = validate_embedded_options(std::move(options));
    EXPECT_TRUE(daemon);
    return *daemon;
  }

  static std::filesystem::path default_binary() { return kResourceFolder / "desktop/ovro-driver"; }

  static SealedDriverImage image() {
    auto helper = locate_verified_driver_helper(kResourceFolder);
    EXPECT_TRUE(helper);
    auto sealed = seal_driver_image(helper->file.get());
    EXPECT_TRUE(sealed) << sealed.error();
    return std::move(*sealed);
  }

  const std::string& socket() const { return socket_; }
  const velkor_test::TempDir& dir() const { return dir_; }

  std::vector<std::string> log() const { return logged_methods(socket_); }

  long count(const std::string& method) const {
    auto entries = log();
    return std::count(entries.begin(), entries.end(), method);
  }

 private:
  velkor_test::TempDir dir_{"ovro"};
  std::string socket_;
};

}  // namespace ovro_driver_sdk::testing
