#include "ovro_driver_sdk/kit_tasks.hpp"

#include "ovro_driver_sdk/screenshot.hpp"

namespace ovro_driver_sdk {

std::expected<DaemonMetadata, PipeError> daemon_metadata_task(std::string pipe_path,
                                                              std::optional<pid_t> peer_pid) {
  ExchangeOptions options;
  options.peer_pid = peer_pid;
  return request_daemon_metadata(pipe_path, options);
}

std::optional<std::string> screenshot_tool_result_task(std::string result) {
  auto converted = screenshot_tool_result(result);
  result = std::string();
  return converted;
}

std::expected<support::json::Value, DriverError> service_call_task(
    std::shared_ptr<ServiceConnection> connection, std::string name, support::json::Value arguments) {
  DaemonRequest envelope = DaemonRequest::with_method("trusted_session_call");
  envelope.name = std::move(name);
  envelope.args = std::move(arguments);
  return connection->request(envelope);
}

}  // namespace ovro_driver_sdk
