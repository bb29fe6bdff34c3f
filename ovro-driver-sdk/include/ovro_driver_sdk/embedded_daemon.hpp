#pragma once

// Launching, handshaking, stopping and reaping the embedded driver daemon.

#include <cstdint>
#include <expected>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "ovro_driver_sdk/daemon_records.hpp"
#include "ovro_driver_sdk/driver_helper.hpp"
#include "ovro_driver_sdk/embedded_options.hpp"
#include "ovro_driver_sdk/pipe_protocol.hpp"
#include "support/files.hpp"
#include "support/runtime.hpp"

namespace ovro_driver_sdk {

// The verified driver's bytes copied into a sealed memory file whose digest was checked against the
// pinned one. The launch executes this file, so what runs is the verified driver even when the file
// on disk is rewritten afterwards.
struct SealedDriverImage {
  support::files::UniqueFd fd;
};

// Copies exactly the pinned size from the verified descriptor, seals the copy against every change
// and checks its SHA-256. Fails rather than ever handing back something else to run.
std::expected<SealedDriverImage, std::string> seal_driver_image(
    int verified_fd, const DriverHelperPins& pins = pinned_driver_helper());

// How a stop ended the daemon.
struct DaemonStopped {
  // The daemon's exit status; nothing when the slot was empty.
  std::optional<support::process::ExitStatus> status;
  // The daemon outlived the shutdown time-out and was killed.
  bool forced = false;
};

// Launches the daemon from `image` unless one is running or starting (a running one is reused; a
// starting one is waited for). `stop` abandons the wait for another launch or stop.
std::expected<EmbeddedDaemonInfo, EmbeddedDaemonError> start_embedded_daemon(
    support::runtime::Runtime& runtime, const std::shared_ptr<EmbeddedDaemon>& daemon,
    const SealedDriverImage& image, std::stop_token stop = {});

// Closes the daemon's standard input, waits up to the shutdown time-out, then kills and reaps it. A
// launch under way is cancelled and waited for. Abandoning the stop (`stop`) still kills the daemon.
std::expected<DaemonStopped, EmbeddedDaemonError> stop_embedded_daemon(
    const std::shared_ptr<EmbeddedDaemon>& daemon, std::stop_token stop = {});

// The daemon's own account of itself, against the process the launch spawned.
std::expected<void, std::string> check_daemon_handshake(const DaemonMetadata& metadata,
                                                        std::uint32_t spawned_pid,
                                                        std::string_view host_bundle_id);

support::process::Command embedded_mcp_command(std::string_view binary_path, std::string_view pipe_path,
                                               std::string_view host_bundle_id);

// Waits up to 250 ms for a child the launch gives up, then kills it; always reaps it.
void terminate_launched_child(support::process::Child& child, support::runtime::Clock& clock);

}  // namespace ovro_driver_sdk
