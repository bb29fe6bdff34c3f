#pragma once

// The signed stand-in driver, started as a real child process on a socket in a temporary folder.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../fake_daemon.hpp"
#include "eventually.hpp"
#include "ovro_driver_sdk/embedded_options.hpp"
#include "ovro_driver_sdk/pipe_protocol.hpp"
#include "support/process.hpp"
#include "temp_dir.hpp"

namespace ovro_driver_sdk::testing {

inline const std::filesystem::path kStandIn =
    std::filesystem::path(VELKOR_BINARY_DIR) / "src/desktop/ovro-driver";

// The methods a stand-in with the "log" scenario received on `socket`, in order.
inline std::vector<std::string> logged_methods(const std::string& socket) {
  std::vector<std::string> methods;
  std::ifstream in(socket + ".log");
  for (std::string line; std::getline(in, line);) {
    methods.push_back(line);
  }
  return methods;
}

class StandIn {
 public:
  explicit StandIn(std::string scenario = {}) : socket_((dir_.path() / "d.sock").string()) {
    support::process::Command command;
    command.program = kStandIn;
    // The environment the kit's launcher gives the driver.
    command.env = daemon_environment({});
    command.args = {"serve",   "--embedded",       "--parent-liveness-stdio", "--socket",
                    socket_,   "--host-bundle-id", "dev.velkor.tarvo",        "--permission-mode",
                    "standard"};
    if (!scenario.empty()) {
      command.args.push_back("--scenario");
      command.args.push_back(scenario + ",log");
    } else {
      command.args.insert(command.args.end(), {"--scenario", "log"});
    }
    auto child = support::process::spawn(command);
    EXPECT_TRUE(child) << child.error().message();
    child_.emplace(std::move(*child));
    wait_listening(socket_);
  }

  static void wait_listening(const std::string& socket) {
    ASSERT_TRUE(velkor_test::eventually([&] { return daemon_pipe_listening(socket); }))
        << "the stand-in never listened on " << socket;
  }

  const std::string& socket() const { return socket_; }
  support::process::Child& child() { return *child_; }
  pid_t pid() const { return child_->pid(); }

  std::vector<std::string> log() const { return logged_methods(socket_); }

 private:
  velkor_test::TempDir dir_{"ovro"};
  std::string socket_;
  std::optional<support::process::Child> child_;
};

}  // namespace ovro_driver_sdk::testing
