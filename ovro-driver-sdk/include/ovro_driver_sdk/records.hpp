#pragma once

// Records the driver kit hands its users whatever the transport: the permission mode, the trusted
// session options, the one error value, the driver's identity, a connected driver and its session.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ovro_driver_core/permission_mode.hpp"
#include "support/json.hpp"

namespace ovro_driver_sdk {

using SessionPermissionMode = ovro_driver_core::SessionPermissionMode;

std::string_view to_string(SessionPermissionMode mode);
// Reads "standard", "bounded", "unrestricted", and "autonomous" as bounded.
std::expected<SessionPermissionMode, std::string> session_permission_mode_from_string(std::string_view text);
std::expected<SessionPermissionMode, std::string> session_permission_mode_from_value(
    const support::json::Value& value);

struct TrustedSessionOptions {
  std::string public_session;
  SessionPermissionMode mode = SessionPermissionMode::standard;
  std::uint64_t ttl_seconds = 0;
  std::uint64_t idle_ttl_seconds = 0;
  std::optional<std::string> capability_manifest_path;
  std::optional<std::string> bounded_manifest_path;
};

// The six keys in field order, both manifest paths written as null when absent.
support::json::OrderedValue to_value(const TrustedSessionOptions& options);

enum class RequestCompletion : std::uint8_t { not_started, completed, unknown };

std::string_view to_string(RequestCompletion completion);

enum class DriverErrorKind : std::uint8_t {
  invalid_input,
  invalid_arguments,
  endpoint_failure,
  failure,
  request_failed,
  closed_session,
  unmapped_status,
  worker_failure,
  transport_failure,
  uncompleted,
};

struct DriverError {
  DriverErrorKind kind = DriverErrorKind::failure;
  // The tool name (invalid arguments), the subject (request failed) or the pipe path (endpoint failure).
  std::string subject;
  std::string message;
  // Request failed: the daemon's exit code in decimal, possibly empty.
  std::string code;
  // Uncompleted: never `completed`.
  RequestCompletion completion = RequestCompletion::unknown;

  static DriverError invalid_input(std::string message);
  static DriverError invalid_arguments(std::string tool, std::string message);
  static DriverError endpoint_failure(std::string endpoint, std::string message);
  static DriverError failure(std::string message);
  static DriverError request_failed(std::string subject, std::string message, std::string code);
  static DriverError closed_session();
  static DriverError unmapped_status();
  static DriverError worker_failure(std::string message);
  static DriverError transport_failure(std::string message);
  static DriverError uncompleted(std::string message, RequestCompletion completion);

  // English, for developers; never shown to users.
  std::string describe() const;
};

// Why a session's close did not go out. The session is then left open, so that a later close can try
// again; nothing the failure needs allocates.
enum class SessionCloseError : std::uint8_t {
  // The memory that sending the close takes could not be had: nothing reached the far side.
  no_memory,
};

// A driver's identity: the daemon's metadata reply and the kit's own record carry the same fields.
struct DriverMetadata {
  std::string driver_version;
  std::string contract_version;
  std::string tools_list_schema_version;
  std::string capability_version;
  std::string mcp_protocol_version;
  std::uint32_t pid = 0;
  bool embedded = false;
  std::optional<std::string> host_bundle_id;

  friend bool operator==(const DriverMetadata&, const DriverMetadata&) = default;
};

// The `result` of the daemon's "metadata" request.
struct DaemonMetadata : DriverMetadata {};

inline constexpr std::string_view kContractVersion = "0.8.0";
inline constexpr std::string_view kToolsListSchemaVersion = "1";
inline constexpr std::string_view kCapabilityVersion = "1";
inline constexpr std::string_view kMcpProtocolVersion = "2025-06-18";

}  // namespace ovro_driver_sdk
