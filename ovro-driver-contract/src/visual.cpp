#include "ovro_driver_contract/visual.hpp"

#include "enum_table.hpp"

namespace ovro_driver_contract::visual {
namespace {

constexpr std::array<std::string_view, 2> kRegionKind = {"text", "icon"};
constexpr EnumDesc kRegionKindDesc = detail::plain_enum("VisualRegionKind", "visual", kRegionKind);

}  // namespace

const EnumDesc& contract_enum(std::type_identity<VisualRegionKind>) {
  return kRegionKindDesc;
}

}  // namespace ovro_driver_contract::visual
