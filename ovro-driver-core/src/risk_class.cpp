#include "ovro_driver_core/risk_class.hpp"

namespace ovro_driver_core {

std::string_view tool_risk_class_name(ToolRiskClass risk) {
  switch (risk) {
    case ToolRiskClass::r0:
      return "r0";
    case ToolRiskClass::r1:
      return "r1";
    case ToolRiskClass::r2:
      return "r2";
    case ToolRiskClass::r3:
      return "r3";
    case ToolRiskClass::r4:
      return "r4";
    case ToolRiskClass::unclassified:
      break;
  }
  return "unclassified";
}

std::uint32_t ToolCallRiskProfile::packed() const {
  return std::uint32_t{elevated} | (std::uint32_t{unmatched} << 8) |
         (std::uint32_t{static_cast<std::uint8_t>(risk_class)} << 16);
}

ToolCallRiskProfile ToolCallRiskProfile::unpack(std::uint32_t bits) {
  return {.elevated = static_cast<std::uint8_t>(bits & 0xFF),
          .unmatched = static_cast<std::uint8_t>((bits >> 8) & 0xFF),
          .risk_class = static_cast<ToolRiskClass>((bits >> 16) & 0xFF)};
}

}  // namespace ovro_driver_core
