#pragma once

#include <cstdint>

#include "ovro_driver_contract/contract_type.hpp"

namespace ovro_driver_contract::visual {

enum class VisualRegionKind : std::uint8_t { text, icon };

const EnumDesc& contract_enum(std::type_identity<VisualRegionKind>);

}  // namespace ovro_driver_contract::visual
