#include "ovro_driver_contract/inputs.hpp"

#include "enum_table.hpp"

namespace ovro_driver_contract::inputs {
namespace {

constexpr std::array<std::string_view, 3> kCaptureScope = {"auto", "window", "desktop"};
constexpr std::array<std::string_view, 2> kDeliveryMode = {"background", "foreground"};
constexpr std::array<std::string_view, 5> kEscalationReason = {
    "ax_tree_pixel_mismatch", "background_delivery_failed", "foreground_ineffective", "no_window_target",
    "other"};
constexpr auto kIndex2 = detail::identity_index<2>();
constexpr auto kIndex3 = detail::identity_index<3>();
constexpr auto kIndex5 = detail::identity_index<5>();

constexpr EnumDesc kCaptureScopeDesc = detail::plain_enum("CaptureScope", "inputs", kCaptureScope, kIndex3);
constexpr EnumDesc kDeliveryModeDesc =
    detail::plain_enum("InputDeliveryMode", "inputs", kDeliveryMode, kIndex2);
constexpr EnumDesc kEscalationReasonDesc =
    detail::plain_enum("EscalationReason", "inputs", kEscalationReason, kIndex5);

constexpr std::string_view kActionTargetDescription =
    "Exact capture/input target selected independently for each action.\n\n"
    "`display_id=\"primary\"` is the portable desktop target in this release.\n"
    "Platforms that cannot address another display reject it explicitly rather\n"
    "than silently changing coordinate spaces.";

// One variant of the union: its fields as required properties, then the "kind" tag in front of them.
Value tagged_variant(std::string_view kind, Value properties, Value required) {
  Value variant = Value::object();
  variant["type"] = "object";
  for (auto& name : required) {
    insert_schema_property(variant, name.get<std::string>(), false,
                           std::move(properties[name.get<std::string>()]));
  }
  variant["type"] = "object";
  variant["properties"]["kind"] = Value{{"type", "string"}, {"const", std::string(kind)}};
  variant["required"].insert(variant["required"].begin(), "kind");
  return variant;
}

}  // namespace

const EnumDesc& contract_enum(std::type_identity<CaptureScope>) {
  return kCaptureScopeDesc;
}
const EnumDesc& contract_enum(std::type_identity<InputDeliveryMode>) {
  return kDeliveryModeDesc;
}
const EnumDesc& contract_enum(std::type_identity<EscalationReason>) {
  return kEscalationReasonDesc;
}

}  // namespace ovro_driver_contract::inputs

namespace ovro_driver_contract {

SchemaIdentity Codec<inputs::ActionTarget>::identity() {
  return {"ActionTarget", "ovro_driver_contract::inputs::ActionTarget", false};
}

Value Codec<inputs::ActionTarget>::body(ContractSchemaGenerator& generator, const void*) {
  Value window_properties = Value::object();
  window_properties["pid"] = schema_for_use<std::uint32_t>(generator);
  window_properties["window_id"] = schema_for_use<std::uint64_t>(generator);
  Value desktop_properties = Value::object();
  desktop_properties["display_id"] = schema_for_use<std::string>(generator);

  Value schema = Value::object();
  schema["oneOf"] = Value::array(
      {inputs::tagged_variant("window", std::move(window_properties), Value::array({"pid", "window_id"})),
       inputs::tagged_variant("desktop", std::move(desktop_properties), Value::array({"display_id"}))});
  schema["description"] = std::string(inputs::kActionTargetDescription);
  return schema;
}

}  // namespace ovro_driver_contract
