#pragma once

// A test's work on a FUSE share, run in a child process with a mount namespace of its own, so that
// nothing of the mount outlives the test. Needs root and /dev/fuse.

#include <linux/magic.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "eventually.hpp"
#include "pass_through_share.hpp"
#include "test_child.hpp"

namespace velkor_test {

// Why this machine cannot mount a share for a test, or an empty text.
inline std::string reason_to_skip_shares() {
  if (::geteuid() != 0) {
    return "a mount namespace needs root";
  }
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    return "no /dev/fuse";
  }
  return {};
}

// Hang guards only: a child that works as it should ends long before, and a process killed ends at once.
inline constexpr auto kChildPatience = std::chrono::seconds(120);
inline constexpr auto kEndPatience = std::chrono::seconds(60);

// Runs `work` in a child process and gives back the text it returns, or how the child failed.
inline std::expected<std::string, std::string> in_child(const std::function<std::string()>& work) {
  TestChild child([&](int tell) { write_all(tell, work()); });
  if (!child.started()) {
    return std::unexpected("the child did not start");
  }
  const auto status = child.wait(TestChild::Clock::now() + velkor_test::scaled(kChildPatience));
  if (!status) {
    return std::unexpected("the child did not end in time and was killed");
  }
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    return std::unexpected("the child ended by " + TestChild::ending(*status));
  }
  return child.told();
}

// In the child: a mount namespace of its own, with `backing` served at `mount` by a pass-through; an
// empty text when it is mounted, else what failed.
inline std::string mount_share(PassThroughShare& share, const std::filesystem::path& backing,
                               const std::filesystem::path& mount, const ShareQuirks& quirks = {}) {
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("mount namespace: ") + std::strerror(errno);
  }
  if (auto failed = share.mount(backing.string(), mount.string(), quirks); !failed.empty()) {
    return failed;
  }
  struct statfs info {};
  if (::statfs(mount.c_str(), &info) != 0 || static_cast<std::uint64_t>(info.f_type) != FUSE_SUPER_MAGIC) {
    return "the share is not a FUSE mount";
  }
  return {};
}

}  // namespace velkor_test
