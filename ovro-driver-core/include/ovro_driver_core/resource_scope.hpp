#pragma once

// Exact resource scopes of protected calls: the file-transfer scopes the core derives from a call's
// path arguments (with the path rules that make those paths canonical), the scopes a tool attests for
// browser and process classes with their re-check before dispatch, and the identity of processes this
// runtime launched.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovro_driver_core/authorization.hpp"
#include "ovro_driver_core/driver_runtime.hpp"
#include "ovro_driver_core/process_fingerprint.hpp"
#include "ovro_driver_core/tool.hpp"

namespace ovro_driver_core {

// Path rules. Each failure is a refused outcome with code protected_resource_scope_invalid. A path
// that is not valid UTF-8 is refused: the person would be shown one path while the tool opened another.
std::expected<std::string, ToolCallOutcome> expand_exact_path(std::string_view text);
std::expected<std::string, ToolCallOutcome> exact_path_argument(const Json& arguments, std::string_view key);
std::expected<std::string, ToolCallOutcome> resolve_exact_output_path(std::string_view text);
std::expected<std::string, ToolCallOutcome> resolve_exact_directory(std::string_view text);
std::expected<std::string, ToolCallOutcome> resolve_exact_clipboard_file(std::string_view text);
std::expected<std::vector<std::string>, ToolCallOutcome> exact_upload_files(const Json& arguments);

ToolCallOutcome confirmation_refusal_outcome(const ConfirmationError& error);

// Admits one class for one exact resource; nothing when the call may proceed.
struct ScopeAdmission {
  std::chrono::seconds idle_lifetime{0};
  std::chrono::seconds absolute_lifetime{0};
  std::string class_name;
  std::string summary;
  ToolRiskClass risk_class = ToolRiskClass::unclassified;
};
std::optional<ToolCallOutcome> admit_exact_resource(DriverRuntime& driver,
                                                    const AuthorizationContext& context,
                                                    const ScopeAdmission& admission, Json resource,
                                                    const std::optional<std::string>& session_id,
                                                    std::stop_token stop);

// Rewrites the path arguments to their canonical form before admitting; on failure they stay as given.
std::optional<ToolCallOutcome> resolve_file_resource_scope(const std::optional<std::string>& session_id,
                                                           std::string_view tool, DriverRuntime& driver,
                                                           Json& arguments,
                                                           const AuthorizationContext& context,
                                                           std::stop_token stop);

// The attested resource (null in unrestricted mode without a manifest), or the refused outcome.
std::expected<Json, ToolCallOutcome> attest_protected_resource_scope(
    DriverRuntime& driver, DriverTool& tool, const ScopeAdmission& admission, const Json& arguments,
    const AuthorizationContext& context, const std::optional<std::string>& session_id, std::stop_token stop);

std::optional<ToolCallOutcome> recheck_protected_resource_scope(
    DriverRuntime& driver, DriverTool& tool, std::string_view class_name, const Json& arguments,
    const AuthorizationContext& context, const Json& admitted, const std::optional<std::string>& session_id,
    std::stop_token stop);

// The "fingerprint" member of an attested resource read as a fingerprint.
std::optional<ProcessFingerprint> fingerprint_of_resource(const Json& resource);
std::optional<ProcessFingerprint> query_process_fingerprint(DriverRuntime& driver, std::uint64_t pid,
                                                            std::stop_token stop);
void add_process_identity(DriverRuntime& driver, Json& resource, std::int64_t pid, std::stop_token stop);
std::string launch_key(const std::optional<std::string>& session_id, std::string_view runtime_prefix);
std::optional<std::pair<Json, std::string>> computer_history_scope(std::string_view tool);

inline constexpr std::string_view kForeignProcessTerminationDenied =
    "standard mode may terminate only a process proven to have been launched by this Ovro runtime";

}  // namespace ovro_driver_core
