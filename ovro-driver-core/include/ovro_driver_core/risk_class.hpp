#pragma once

#include <cstdint>
#include <string_view>

namespace ovro_driver_core {

// 0 to 4 are r0 to r4; 5 is "unclassified".
enum class ToolRiskClass : std::uint8_t { r0 = 0, r1 = 1, r2 = 2, r3 = 3, r4 = 4, unclassified = 5 };

std::string_view tool_risk_class_name(ToolRiskClass risk);

struct ToolCallRiskProfile {
  std::uint8_t elevated = 0;
  std::uint8_t unmatched = 1;
  ToolRiskClass risk_class = ToolRiskClass::unclassified;

  // elevated in bits 0-7, unmatched in bits 8-15, risk class in bits 16-23.
  std::uint32_t packed() const;
  static ToolCallRiskProfile unpack(std::uint32_t bits);
  friend bool operator==(const ToolCallRiskProfile&, const ToolCallRiskProfile&) = default;
};

}  // namespace ovro_driver_core
