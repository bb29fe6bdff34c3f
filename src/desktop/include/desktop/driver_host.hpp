#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ovro_driver_sdk/driver_helper.hpp"
#include "ovro_driver_sdk/records.hpp"
#include "services/common.hpp"

namespace velkor_tarvo::desktop {

using services::Answer;
using services::Json;

// The kit's records: the daemon's identity, and the driver executable verified and held open.
using DriverMetadata = ovro_driver_sdk::DriverMetadata;
using VerifiedDriver = ovro_driver_sdk::VerifiedDriverHelper;

// What the shell's blocking work items run for the driver host. Every operation blocks.
class DriverHost {
 public:
  virtual ~DriverHost() = default;

  // "desktop/ovro-driver" under the resource folder, opened without following links and checked
  // (identity, size, digest, signature); none on any failure.
  virtual std::optional<VerifiedDriver> locate_verified_driver_helper(
      const std::filesystem::path& resources) = 0;
  // A tool-call result with its screenshot turned into an image content item.
  virtual Answer<std::string> screenshot_tool_result(std::string result) = 0;
  virtual std::expected<DriverMetadata, std::string> request_daemon_metadata(std::string_view pipe_name) = 0;
  // One request-and-reply exchange with the private worker, or with the trusted service.
  virtual std::expected<Json, std::string> worker_exchange(const Json& request) = 0;
  virtual std::expected<Json, std::string> service_session_request(std::string_view operation,
                                                                   const Json& request) = 0;
};

// The driver kit's blocking operations. The app runs the driver only as its embedded daemon, so it
// holds no private worker or trusted service to exchange with.
class KitDriverHost : public DriverHost {
 public:
  std::optional<VerifiedDriver> locate_verified_driver_helper(
      const std::filesystem::path& resources) override;
  Answer<std::string> screenshot_tool_result(std::string result) override;
  std::expected<DriverMetadata, std::string> request_daemon_metadata(std::string_view pipe_name) override;
  std::expected<Json, std::string> worker_exchange(const Json& request) override;
  std::expected<Json, std::string> service_session_request(std::string_view operation,
                                                           const Json& request) override;
};

}  // namespace velkor_tarvo::desktop
