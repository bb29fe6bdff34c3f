#pragma once

// Inputs of the tools that act on the desktop: pointer, keyboard, menu and window frame. Only their
// schemas are published; the system never reads them back.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ovro_driver_contract/contract_type.hpp"
#include "ovro_driver_contract/inputs.hpp"
#include "ovro_driver_contract/schema_helpers.hpp"

namespace ovro_driver_contract::inputs {

enum class ScrollDirection : std::uint8_t { up, down, left, right };
const EnumDesc& contract_enum(std::type_identity<ScrollDirection>);

// A click names its point either by `x` and `y` or by `element_token`, never both.
struct ClickInput {
  ActionTarget target;
  InputDeliveryMode delivery_mode = InputDeliveryMode::background;
  std::optional<double> x;
  std::optional<double> y;
  std::optional<std::string> element_token;
  std::optional<std::string> capture_id;
  std::optional<std::string> session;
  std::optional<std::string> button;
  std::optional<std::uint32_t> count;
};

struct DragInput {
  double from_x = 0;
  double from_y = 0;
  double to_x = 0;
  double to_y = 0;
  std::optional<ActionTarget> target;
  std::optional<std::string> scope;
  std::optional<std::string> session;
  std::optional<std::uint32_t> duration_ms;
  std::optional<std::uint32_t> steps;
  std::optional<std::string> button;
  std::optional<std::vector<std::string>> modifier;  // singular on the wire
};

struct ScrollInput {
  double x = 0;
  double y = 0;
  ScrollDirection direction = ScrollDirection::down;
  std::optional<ActionTarget> target;
  std::optional<std::string> scope;
  std::optional<std::string> session;
  std::optional<std::string> by;
  std::optional<std::uint32_t> amount;
};

struct MoveCursorInput {
  double x = 0;
  double y = 0;
  std::optional<ActionTarget> target;
  std::optional<std::string> scope;
  std::optional<std::string> session;
};

struct TypeTextInput {
  std::string text;
  std::optional<ActionTarget> target;
  std::optional<std::string> scope;
  std::optional<std::string> session;
};

struct PressKeyInput {
  std::string key;
  std::optional<ActionTarget> target;
  std::optional<std::string> scope;
  std::optional<std::string> session;
  std::optional<std::vector<std::string>> modifiers;
};

struct HotkeyInput {
  std::vector<std::string> keys;
  std::optional<ActionTarget> target;
  std::optional<std::string> scope;
  std::optional<std::string> session;
};

struct InvokeMenuInput {
  std::uint32_t pid = 0;
  std::uint64_t window_id = 0;
  std::vector<std::string> path;
  std::optional<std::string> session;
};

struct SetWindowFrameInput {
  std::uint32_t pid = 0;
  std::uint64_t window_id = 0;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  std::optional<std::string> session;
};

const RecordDesc& contract_record(std::type_identity<ClickInput>);
const RecordDesc& contract_record(std::type_identity<DragInput>);
const RecordDesc& contract_record(std::type_identity<ScrollInput>);
const RecordDesc& contract_record(std::type_identity<MoveCursorInput>);
const RecordDesc& contract_record(std::type_identity<TypeTextInput>);
const RecordDesc& contract_record(std::type_identity<PressKeyInput>);
const RecordDesc& contract_record(std::type_identity<HotkeyInput>);
const RecordDesc& contract_record(std::type_identity<InvokeMenuInput>);
const RecordDesc& contract_record(std::type_identity<SetWindowFrameInput>);

// The three fields many inputs share, with their published texts.
template <class C>
constexpr FieldDesc shared_session_field() {
  return field<&C::session>("session", Presence::defaulted,
                            {.description = kSessionFieldDescription, .helper = &helpers::inputs::string_schema});
}
template <class C>
constexpr FieldDesc shared_target_field() {
  return field<&C::target>("target", Presence::defaulted, {.description = kTargetFieldDescription});
}
template <class C>
constexpr FieldDesc shared_scope_field() {
  return field<&C::scope>("scope", Presence::defaulted,
                          {.description = kScopeFieldDescription, .helper = &helpers::inputs::desktop_scope_schema});
}

}  // namespace ovro_driver_contract::inputs
