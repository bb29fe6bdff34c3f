#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "platform/app.hpp"
#include "support/base64.hpp"
#include "support/crypto.hpp"
#include "app_watchdog.hpp"
#include "xvfb.hpp"

namespace platform_e2e {

// Pages kept in memory; every ".js" entry is a script whose hash goes into the pages' policy.
class MemoryAssets final : public platform::AssetSource {
 public:
  explicit MemoryAssets(std::map<std::string, std::string> files) : files_(std::move(files)) {}

  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const override {
    auto found = files_.find(std::string(path));
    if (found == files_.end()) {
      return std::nullopt;
    }
    return std::vector<std::uint8_t>(found->second.begin(), found->second.end());
  }

  std::vector<std::string> script_hashes(std::string_view) const override {
    std::vector<std::string> hashes;
    for (const auto& [path, body] : files_) {
      if (path.ends_with(".js")) {
        const auto digest = support::crypto::sha256(body);
        hashes.push_back("'sha256-" + support::base64::encode_standard(digest) + "'");
      }
    }
    return hashes;
  }

 private:
  std::map<std::string, std::string> files_;
};

inline constexpr const char* kPolicy = "default-src 'self'; script-src 'self'; style-src 'self'";

inline void require_display() {
  if (!velkor_test::Xvfb::ensure()) {
    GTEST_SKIP() << "Xvfb is not available";
  }
}

using velkor_test::run_with_watchdog;

}  // namespace platform_e2e

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace platform_e2e {

// Another process of this test program running one test, with extra environment; its standard
// output goes to `stdout_fd` when given.
inline pid_t spawn_self(const std::string& test, const std::vector<std::string>& extra_env,
                        int stdout_fd = -1) {
  std::vector<std::string> args{"/proc/self/exe", "--gtest_filter=" + test};
  std::vector<char*> argv;
  for (auto& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  std::vector<std::string> env_text(extra_env);
  for (char** entry = environ; *entry; ++entry) {
    env_text.emplace_back(*entry);
  }
  std::vector<char*> envp;
  for (auto& entry : env_text) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  }
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

// The exit code of a child, or -1 when it did not exit normally.
inline int wait_exit(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
    return -1;
  }
  return WEXITSTATUS(status);
}

// Set in the environment of a process started by spawn_self.
inline const char* child_role() {
  return std::getenv("VELKOR_E2E_CHILD");
}

}  // namespace platform_e2e
