#pragma once

// The bodies of the kit's work items on the blocking-task pool: each owns what it is given, runs one
// blocking step and returns that step's result unchanged.

#include <sys/types.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "ovro_driver_sdk/pipe_protocol.hpp"
#include "ovro_driver_sdk/records.hpp"
#include "ovro_driver_sdk/trusted_service.hpp"
#include "support/json.hpp"

namespace ovro_driver_sdk {

// When the daemon's process id is known, the pipe's peer must be that process.
std::expected<DaemonMetadata, PipeError> daemon_metadata_task(std::string pipe_path,
                                                              std::optional<pid_t> peer_pid = std::nullopt);

std::optional<std::string> screenshot_tool_result_task(std::string result);

// Sends one "trusted_session_call" for the tool on the session's connection.
std::expected<support::json::Value, DriverError> service_call_task(
    std::shared_ptr<ServiceConnection> connection, std::string name, support::json::Value arguments);

}  // namespace ovro_driver_sdk
