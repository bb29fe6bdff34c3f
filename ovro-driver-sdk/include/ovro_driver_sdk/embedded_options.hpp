#pragma once

// What is decided before the embedded daemon exists: the kit's options and their validation, the
// app's fixed choices, the daemon's command line, its cleared and allow-listed environment, and the
// name of its socket.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovro_driver_sdk/daemon_records.hpp"
#include "ovro_driver_sdk/driver_helper.hpp"
#include "ovro_driver_sdk/records.hpp"
#include "ovro_driver_sdk/trusted_service.hpp"
#include "support/process.hpp"
#include "support/runtime.hpp"
#include "support/sync.hpp"

namespace ovro_driver_sdk {

using EnvironmentPairs = std::vector<std::pair<std::string, std::string>>;

struct EmbeddedDaemonOptions {
  std::string binary_path;
  std::string host_bundle_id;
  EnvironmentPairs env;
  std::optional<std::string> socket_path;
  std::optional<std::string> capability_manifest_path;
  std::optional<std::string> session_policy_path;  // deprecated alias of capability_manifest_path
  bool approve_capability_manifest = false;
  bool approve_session_policy = false;  // deprecated alias of approve_capability_manifest
  bool dangerously_bypass_approvals = false;
  bool inherit_stderr = false;
  bool no_overlay = false;
  std::optional<SessionPermissionMode> permission_mode;
  std::optional<std::uint64_t> startup_timeout_ms;
  std::optional<std::uint64_t> shutdown_timeout_ms;
};

// The validated options, shared by the host, each launch and each stop.
struct EmbeddedDaemon {
  std::string binary_path;
  std::string host_bundle_id;
  EnvironmentPairs env;
  std::optional<std::string> socket_path;
  std::optional<std::string> capability_manifest_path;
  std::chrono::milliseconds startup_timeout{10'000};
  std::chrono::milliseconds shutdown_timeout{2'000};
  bool approved = false;
  bool dangerously_bypass_approvals = false;
  bool inherit_stderr = false;
  bool no_overlay = false;
  SessionPermissionMode permission_mode = SessionPermissionMode::standard;

  // The time the launch and the stop measure their time-outs by; the system clock when unset.
  support::runtime::Clock* clock = nullptr;
  DaemonLifecycle lifecycle;
};

struct InvalidEmbeddedOptions {
  std::string message;
};

inline constexpr std::string_view kHostBundleId = "dev.velkor.tarvo";
inline constexpr std::string_view kEmbeddedHostPidVariable = "OVRO_DRIVER_EMBEDDED_HOST_PID";

std::expected<std::shared_ptr<EmbeddedDaemon>, InvalidEmbeddedOptions> validate_embedded_options(
    EmbeddedDaemonOptions options);

// An absolute path that fits a socket address.
std::expected<void, InvalidEmbeddedOptions> validate_socket_path(std::string_view path);

std::vector<std::string> embedded_daemon_args(const EmbeddedDaemon& daemon, std::string_view pipe_path);

bool is_passthrough_env_name(std::string_view name);
bool is_driver_env_name(std::string_view name);
// ASAN_OPTIONS, LSAN_OPTIONS, TSAN_OPTIONS and UBSAN_OPTIONS, by their exact names, in sanitizer builds;
// nothing in ordinary builds. The child inherits them; an app's own pairs never name them.
bool is_sanitizer_env_name(std::string_view name);

// The child's environment: allow-listed variables of `environment` ("NAME=VALUE" entries, in order),
// then the extra pairs, keyed by the uppercased name and returned in key order.
EnvironmentPairs daemon_environment(const EnvironmentPairs& extra, std::span<const std::string> environment);
// The same over this process's environment.
EnvironmentPairs daemon_environment(const EnvironmentPairs& extra);

// The whole environment the daemon starts with: daemon_environment, then this process's id as
// OVRO_DRIVER_EMBEDDED_HOST_PID.
EnvironmentPairs embedded_daemon_environment(const EmbeddedDaemon& daemon);

// The child process for one launch: the verified descriptor is what runs, under the verified path's
// name, with the daemon's arguments and environment, a piped standard input and no standard output.
support::process::Command embedded_daemon_command(const EmbeddedDaemon& daemon,
                                                  const VerifiedDriverHelper& helper,
                                                  std::string_view pipe_path);
// The same, executing the open file `exec_fd`.
support::process::Command embedded_daemon_command(const EmbeddedDaemon& daemon, int exec_fd,
                                                  std::string_view pipe_path);

// "ovro-" + this process's id + "-" + the first 8 characters of the launch id, in the user's
// private runtime folder.
std::expected<std::string, std::string> embedded_pipe_name(std::string_view launch_id);

// The console preparation of the desktop bridge; a windowless console has no meaning here.
void prepare_hidden_console();

// One launchable driver as the app keeps it.
struct EmbeddedDriverHost {
  VerifiedDriverHelper helper;
  TrustedSessionOptions session_options;
  std::shared_ptr<EmbeddedDaemon> daemon;
  support::sync::PoisonableMutex<std::shared_ptr<DriverSession>> session;
  bool unrestricted = false;
};

// The app's daemon options for a verified driver; nothing (and the helper's descriptor closed) when
// the ttl is outside 1..86400 s, the path is not UTF-8, or the options do not validate.
std::shared_ptr<EmbeddedDriverHost> embedded_driver_options(VerifiedDriverHelper helper, bool unrestricted,
                                                            std::string_view public_session,
                                                            std::uint64_t ttl_seconds);

}  // namespace ovro_driver_sdk
