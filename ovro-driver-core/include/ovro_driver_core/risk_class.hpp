#pragma once

#include <cstdint>
#include <string_view>

#include "ovro_driver_contract/tool_risk.hpp"

namespace ovro_driver_core {

using ovro_driver_contract::ToolRiskClass;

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
