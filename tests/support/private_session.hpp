#pragma once

// A private HOME with its own session bus and, when asked, an unlocked gnome-keyring serving the
// Secret Service on it, for tests of what the app keeps in the system's credential store.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "eventually.hpp"
#include "platform/credential_store.hpp"
#include "support/process.hpp"
#include "temp_dir.hpp"

namespace velkor_test {

namespace private_session_detail {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A session bus with no service activation at all: only what a test starts itself is there.
inline constexpr const char* kBusConfig =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=@FOLDER@</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

inline std::vector<std::pair<std::string, std::string>> environment_for(const fs::path& home) {
  const char* path = std::getenv("PATH");
  return {{"HOME", home.string()},
          {"XDG_DATA_HOME", (home / "data").string()},
          {"XDG_CONFIG_HOME", (home / "config").string()},
          {"XDG_CACHE_HOME", (home / "cache").string()},
          {"XDG_RUNTIME_DIR", (home / "run").string()},
          {"PATH", path != nullptr ? path : "/usr/bin:/bin"}};
}

inline std::optional<std::string> read_line(int fd, std::chrono::milliseconds patience) {
  std::string line;
  Deadline deadline(patience);
  while (!deadline.passed()) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) {
      continue;
    }
    char c = 0;
    if (::read(fd, &c, 1) != 1) {
      return std::nullopt;
    }
    if (c == '\n') {
      return line;
    }
    line += c;
  }
  return std::nullopt;
}

// A private HOME with its own session bus and, when asked, an unlocked keyring serving the Secret
// Service on it. This process talks to that bus through DBUS_SESSION_BUS_ADDRESS.
class PrivateSession {
 public:
  // `keep_display`: the X display stays set, for a test that also opens windows.
  explicit PrivateSession(bool with_keyring, bool keep_display = false) {
    home_ = fs::temp_directory_path() /
            ("secret-service-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    fs::remove_all(home_);
    for (const char* sub : {"data", "config", "cache", "run", "bus"}) {
      fs::create_directories(home_ / sub);
    }
    fs::permissions(home_ / "run", fs::perms::owner_all);
    std::string config = kBusConfig;
    config.replace(config.find("@FOLDER@"), 8, (home_ / "bus").string());
    std::ofstream(home_ / "bus.conf") << config;

    int address_pipe[2];
    EXPECT_EQ(::pipe2(address_pipe, O_CLOEXEC), 0);
    support::process::Command bus;
    bus.program = "/usr/bin/dbus-daemon";
    bus.args = {"--config-file=" + (home_ / "bus.conf").string(), "--print-address=1", "--nofork"};
    bus.env = environment_for(home_);
    bus.pipe_stdin = false;
    bus.stdout_fd = address_pipe[1];
    auto started = support::process::spawn(bus);
    ::close(address_pipe[1]);
    if (!started) {
      ::close(address_pipe[0]);
      ADD_FAILURE() << "dbus-daemon: " << started.error().message();
      return;
    }
    bus_.emplace(std::move(*started));
    bus_guard_ = guard(bus_->pid());
    auto address = read_line(address_pipe[0], kPatience);
    ::close(address_pipe[0]);
    if (!address || address->empty()) {
      ADD_FAILURE() << "dbus-daemon printed no address";
      return;
    }
    address_ = *address;

    for (const char* name : kChangedVariables) {
      const char* value = std::getenv(name);
      saved_environment_.emplace_back(name,
                                      value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
    for (auto& [name, value] : environment_for(home_)) {
      if (name != "PATH") {
        ::setenv(name.c_str(), value.c_str(), 1);
      }
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    if (!keep_display) {
      ::unsetenv("DISPLAY");
    }

    if (with_keyring) {
      support::process::Command keyring;
      keyring.program = "/usr/bin/gnome-keyring-daemon";
      keyring.args = {"--foreground", "--components=secrets", "--unlock"};
      keyring.env = environment_for(home_);
      keyring.env.emplace_back("DBUS_SESSION_BUS_ADDRESS", address_);
      auto daemon = support::process::spawn(keyring);
      if (!daemon) {
        ADD_FAILURE() << "gnome-keyring-daemon: " << daemon.error().message();
        return;
      }
      keyring_.emplace(std::move(*daemon));
      keyring_guard_ = guard(keyring_->pid());
      const std::string password = "test-keyring-password";
      EXPECT_EQ(::write(keyring_->stdin_fd(), password.data(), password.size()),
                static_cast<ssize_t>(password.size()));
      keyring_->close_stdin();
      // Ready once a lookup answers.
      auto store = platform::system_credential_store();
      Deadline deadline(kPatience);
      while (!store->read("Velkor/Brantor/probe") && !deadline.passed()) {
        std::this_thread::sleep_for(50ms);
      }
    }
  }

  ~PrivateSession() {
    // Each guard goes first, so that it can never signal a pid that has been reaped and reused.
    for (auto* child : {&keyring_guard_, &keyring_, &bus_guard_, &bus_}) {
      if (*child) {
        (void)(*child)->kill();
        (void)(*child)->wait();
      }
    }
    for (const auto& [name, value] : saved_environment_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    remove_tree(home_);
  }

  // A watcher that kills the daemon once this process is gone, however it ended: its standard input is
  // a pipe whose only writer is this process.
  static std::optional<support::process::Child> guard(pid_t daemon) {
    support::process::Command watcher;
    watcher.program = "/bin/sh";
    watcher.args = {"-c", "read -r line; kill -KILL \"$1\"", "guard", std::to_string(daemon)};
    auto started = support::process::spawn(watcher);
    if (!started) {
      ADD_FAILURE() << "guard: " << started.error().message();
      return std::nullopt;
    }
    return std::move(*started);
  }

  const fs::path& home() const { return home_; }
  fs::path data_folder() const { return home_ / "data" / "dev.velkor.tarvo"; }

  // What another program sees in the keyring for that target.
  std::optional<std::string> secret_tool_lookup(const std::string& target) const {
    return secret_tool({"lookup", "target", target});
  }

  std::optional<std::string> secret_tool(std::vector<std::string> args) const {
    return tool("/usr/bin/secret-tool", std::move(args));
  }

  // Locks the keyring's default collection, as the user or a screen lock would.
  bool lock_default_collection() const {
    return tool("/usr/bin/gdbus",
                {"call", "--session", "--timeout", "10", "--dest", "org.freedesktop.secrets", "--object-path",
                 "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
                 "['/org/freedesktop/secrets/aliases/default']"})
        .has_value();
  }

  // Runs a tool on this session's bus; its output when it succeeds.
  std::optional<std::string> tool(const char* program, std::vector<std::string> args) const {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
      return std::nullopt;
    }
    support::process::Command command;
    command.program = program;
    command.args = std::move(args);
    command.env = environment_for(home_);
    command.env.emplace_back("DBUS_SESSION_BUS_ADDRESS", address_);
    command.pipe_stdin = false;
    command.stdout_fd = out[1];
    auto child = support::process::spawn(command);
    ::close(out[1]);
    if (!child) {
      ::close(out[0]);
      return std::nullopt;
    }
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    auto status = child->wait();
    if (!status || !status->success()) {
      return std::nullopt;
    }
    return text;
  }

 private:
  static constexpr const char* kChangedVariables[] = {
      "HOME",           "XDG_DATA_HOME",   "XDG_CONFIG_HOME",
      "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS",
      "DISPLAY"};
  static inline int counter_ = 0;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_environment_;
  fs::path home_;
  std::string address_;
  std::optional<support::process::Child> bus_;
  std::optional<support::process::Child> keyring_;
  std::optional<support::process::Child> bus_guard_;
  std::optional<support::process::Child> keyring_guard_;
};

}  // namespace private_session_detail

using private_session_detail::PrivateSession;

}  // namespace velkor_test
