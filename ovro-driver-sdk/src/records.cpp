#include "ovro_driver_sdk/records.hpp"

namespace ovro_driver_sdk {

std::string_view to_string(SessionPermissionMode mode) {
  return ovro_driver_core::session_permission_mode_name(mode);
}

std::expected<SessionPermissionMode, std::string> session_permission_mode_from_string(std::string_view text) {
  if (text == "standard") {
    return SessionPermissionMode::standard;
  }
  if (text == "bounded" || text == "autonomous") {
    return SessionPermissionMode::bounded;
  }
  if (text == "unrestricted") {
    return SessionPermissionMode::unrestricted;
  }
  return std::unexpected("unknown variant `" + std::string(text) +
                         "`, expected one of `standard`, `autonomous`, `bounded`, `unrestricted`");
}

std::expected<SessionPermissionMode, std::string> session_permission_mode_from_value(
    const support::json::Value& value) {
  if (!value.is_string()) {
    return std::unexpected("invalid type: " + std::string(value.type_name()) +
                           ", expected a permission mode string");
  }
  return session_permission_mode_from_string(value.get_ref<const std::string&>());
}

support::json::OrderedValue to_value(const TrustedSessionOptions& options) {
  using support::json::OrderedValue;
  OrderedValue value = OrderedValue::object();
  value["public_session"] = options.public_session;
  value["mode"] = std::string(to_string(options.mode));
  value["ttl_seconds"] = options.ttl_seconds;
  value["idle_ttl_seconds"] = options.idle_ttl_seconds;
  value["capability_manifest_path"] =
      options.capability_manifest_path ? OrderedValue(*options.capability_manifest_path) : nullptr;
  value["bounded_manifest_path"] =
      options.bounded_manifest_path ? OrderedValue(*options.bounded_manifest_path) : nullptr;
  return value;
}

std::string_view to_string(RequestCompletion completion) {
  switch (completion) {
    case RequestCompletion::not_started:
      return "not_started";
    case RequestCompletion::completed:
      return "completed";
    case RequestCompletion::unknown:
      return "unknown";
  }
  return "unknown";
}

DriverError DriverError::invalid_input(std::string message) {
  return {.kind = DriverErrorKind::invalid_input, .subject = {}, .message = std::move(message), .code = {}};
}

DriverError DriverError::invalid_arguments(std::string tool, std::string message) {
  return {.kind = DriverErrorKind::invalid_arguments,
          .subject = std::move(tool),
          .message = std::move(message),
          .code = {}};
}

DriverError DriverError::endpoint_failure(std::string endpoint, std::string message) {
  return {.kind = DriverErrorKind::endpoint_failure,
          .subject = std::move(endpoint),
          .message = std::move(message),
          .code = {}};
}

DriverError DriverError::failure(std::string message) {
  return {.kind = DriverErrorKind::failure, .subject = {}, .message = std::move(message), .code = {}};
}

DriverError DriverError::request_failed(std::string subject, std::string message, std::string code) {
  return {.kind = DriverErrorKind::request_failed,
          .subject = std::move(subject),
          .message = std::move(message),
          .code = std::move(code)};
}

DriverError DriverError::closed_session() {
  return {.kind = DriverErrorKind::closed_session, .subject = {}, .message = {}, .code = {}};
}

DriverError DriverError::unmapped_status() {
  return {.kind = DriverErrorKind::unmapped_status, .subject = {}, .message = {}, .code = {}};
}

DriverError DriverError::worker_failure(std::string message) {
  return {.kind = DriverErrorKind::worker_failure, .subject = {}, .message = std::move(message), .code = {}};
}

DriverError DriverError::transport_failure(std::string message) {
  return {
      .kind = DriverErrorKind::transport_failure, .subject = {}, .message = std::move(message), .code = {}};
}

DriverError DriverError::uncompleted(std::string message, RequestCompletion completion) {
  return {.kind = DriverErrorKind::uncompleted,
          .subject = {},
          .message = std::move(message),
          .code = {},
          .completion = completion};
}

std::string DriverError::describe() const {
  switch (kind) {
    case DriverErrorKind::invalid_input:
      return "invalid input: " + message;
    case DriverErrorKind::invalid_arguments:
      return "invalid arguments for " + subject + ": " + message;
    case DriverErrorKind::endpoint_failure:
      return "driver endpoint " + subject + " failed: " + message;
    case DriverErrorKind::failure:
      return message;
    case DriverErrorKind::request_failed:
      return subject + " failed" + (code.empty() ? "" : " with code " + code) + ": " + message;
    case DriverErrorKind::closed_session:
      return "driver session is closed";
    case DriverErrorKind::unmapped_status:
      return "driver returned an unmapped status";
    case DriverErrorKind::worker_failure:
      return "driver worker failed: " + message;
    case DriverErrorKind::transport_failure:
      return "driver transport failed: " + message;
    case DriverErrorKind::uncompleted:
      return message + " (completion " + std::string(to_string(completion)) + ")";
  }
  return message;
}

}  // namespace ovro_driver_sdk
