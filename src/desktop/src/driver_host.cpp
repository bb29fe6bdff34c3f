#include "desktop/driver_host.hpp"

#include "ovro_driver_sdk/pipe_protocol.hpp"
#include "ovro_driver_sdk/screenshot.hpp"

namespace velkor_tarvo::desktop {

std::optional<VerifiedDriver> KitDriverHost::locate_verified_driver_helper(const std::filesystem::path& resources) {
  return ovro_driver_sdk::locate_verified_driver_helper(resources);
}

Answer<std::string> KitDriverHost::screenshot_tool_result(std::string result) {
  if (auto rendered = ovro_driver_sdk::screenshot_tool_result(result)) {
    return std::move(*rendered);
  }
  return services::sentence("screenshot result unavailable");
}

std::expected<DriverMetadata, std::string> KitDriverHost::request_daemon_metadata(std::string_view pipe_name) {
  auto path = ovro_driver_sdk::daemon_pipe_path(pipe_name);
  if (!path) {
    return std::unexpected(path.error());
  }
  auto metadata = ovro_driver_sdk::request_daemon_metadata(*path);
  if (!metadata) {
    return std::unexpected(metadata.error().message);
  }
  return static_cast<DriverMetadata>(*metadata);
}

std::expected<Json, std::string> KitDriverHost::worker_exchange(const Json&) {
  return std::unexpected("worker connection closed");
}

std::expected<Json, std::string> KitDriverHost::service_session_request(std::string_view, const Json&) {
  return std::unexpected("trusted service connection closed");
}

}  // namespace velkor_tarvo::desktop
