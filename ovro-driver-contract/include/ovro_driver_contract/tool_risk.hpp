#pragma once

#include <cstdint>

namespace ovro_driver_contract {

// 0 to 4 are r0 to r4; 5 is "unclassified".
enum class ToolRiskClass : std::uint8_t { r0 = 0, r1 = 1, r2 = 2, r3 = 3, r4 = 4, unclassified = 5 };

// The protected capability classes, by their place in the driver core's class registry.
enum class ProtectedClass : std::uint8_t {
  browser_prepare_isolated,
  browser_prepare_existing_profile,
  private_observation,
  computer_history,
  desktop_input,
  file_transfer_and_output,
  browser_consequential_action,
  browser_unbounded_script,
  browser_bound_input,
  process_control,
  os_permission_prompt,
  driver_configuration,
  clipboard,
  devices,
  shell_and_network,
};

}  // namespace ovro_driver_contract
