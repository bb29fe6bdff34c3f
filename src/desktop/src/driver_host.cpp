#include "desktop/driver_host.hpp"

namespace velkor_tarvo::desktop {

std::optional<VerifiedDriver> StandInDriverHost::locate_verified_driver_helper(
    const std::filesystem::path& resources) {
  return ovro_driver_sdk::locate_verified_driver_helper(resources);
}

Answer<std::string> StandInDriverHost::screenshot_tool_result(std::string) {
  return services::sentence("screenshot result unavailable");
}

std::expected<DriverMetadata, std::string> StandInDriverHost::request_daemon_metadata(std::string_view) {
  return std::unexpected("daemon metadata response omitted result");
}

std::expected<Json, std::string> StandInDriverHost::worker_exchange(const Json&) {
  return std::unexpected("worker connection closed");
}

std::expected<Json, std::string> StandInDriverHost::service_session_request(std::string_view, const Json&) {
  return std::unexpected("trusted service connection closed");
}

}  // namespace velkor_tarvo::desktop
