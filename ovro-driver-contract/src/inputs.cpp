#include "ovro_driver_contract/inputs.hpp"

#include "enum_table.hpp"

namespace ovro_driver_contract::inputs {
namespace {

constexpr std::array<std::string_view, 3> kCaptureScope = {"auto", "window", "desktop"};
constexpr std::array<std::string_view, 2> kDeliveryMode = {"background", "foreground"};
constexpr std::array<std::string_view, 5> kEscalationReason = {
    "ax_tree_pixel_mismatch", "background_delivery_failed", "foreground_ineffective", "no_window_target",
    "other"};

constexpr EnumDesc kCaptureScopeDesc = detail::plain_enum("CaptureScope", "inputs", kCaptureScope);
constexpr EnumDesc kDeliveryModeDesc = detail::plain_enum("InputDeliveryMode", "inputs", kDeliveryMode);
constexpr EnumDesc kEscalationReasonDesc =
    detail::plain_enum("EscalationReason", "inputs", kEscalationReason);

constexpr std::string_view kActionTargetDescription =
    "Exact capture/input target selected independently for each action.\n\n"
    "`display_id=\"primary\"` is the portable desktop target in this release.\n"
    "Platforms that cannot address another display reject it explicitly rather\n"
    "than silently changing coordinate spaces.";

// One variant of the union: its fields as required properties, then the "kind" tag in front of them.
Value tagged_variant(std::string_view kind, Value properties, const Value& required) {
  Value variant = Value::object();
  variant["type"] = "object";
  for (const auto& name : required) {
    const auto& key = name.get_ref<const std::string&>();
    insert_schema_property(variant, key, false, std::move(properties[key]));
  }
  apply_variant_tag(variant, "kind", kind);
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

Read<inputs::ActionTarget> Codec<inputs::ActionTarget>::read(Node value, EnumSource) {
  static constexpr std::string_view kKinds[] = {"window", "desktop"};
  if (!value.is_object()) {
    return std::unexpected(invalid_type(value, "internally tagged enum ActionTarget"));
  }
  const auto kind = value.find("kind");
  if (!kind) {
    return std::unexpected(missing_field("kind"));
  }
  if (!kind->is_string()) {
    return std::unexpected(invalid_type(*kind, "variant identifier"));
  }
  const auto name = kind->as_string();
  if (name == "window") {
    const auto pid = value.find("pid");
    const auto window_id = value.find("window_id");
    inputs::ActionTarget::Window window;
    if (pid) {
      auto read_pid = read_u32_value(*pid);
      if (!read_pid) {
        return std::unexpected(read_pid.error());
      }
      window.pid = *read_pid;
    }
    if (window_id) {
      auto read_id = read_u64_value(*window_id);
      if (!read_id) {
        return std::unexpected(read_id.error());
      }
      window.window_id = *read_id;
    }
    if (!pid) {
      return std::unexpected(missing_field("pid"));
    }
    if (!window_id) {
      return std::unexpected(missing_field("window_id"));
    }
    return inputs::ActionTarget{window};
  }
  if (name == "desktop") {
    const auto display = value.find("display_id");
    if (!display) {
      return std::unexpected(missing_field("display_id"));
    }
    auto display_id = read_string_value(*display);
    if (!display_id) {
      return std::unexpected(display_id.error());
    }
    return inputs::ActionTarget{inputs::ActionTarget::Desktop{std::move(*display_id)}};
  }
  return std::unexpected(unknown_variant(name, kKinds));
}

Value Codec<inputs::ActionTarget>::write(const inputs::ActionTarget& target) {
  if (const auto* window = std::get_if<inputs::ActionTarget::Window>(&target.target)) {
    return Value{{"kind", "window"}, {"pid", window->pid}, {"window_id", window->window_id}};
  }
  const auto& desktop = std::get<inputs::ActionTarget::Desktop>(target.target);
  return Value{{"kind", "desktop"}, {"display_id", desktop.display_id}};
}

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
