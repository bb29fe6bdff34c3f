#include "ovro_driver_contract/action_inputs.hpp"

#include "enum_table.hpp"

namespace ovro_driver_contract::inputs {
namespace {

namespace h = helpers::inputs;

constexpr std::array<std::string_view, 4> kDirection = {"up", "down", "left", "right"};
constexpr EnumDesc kDirectionDesc = detail::plain_enum("ScrollDirection", "inputs", kDirection);

// Absent fields of a click read as none; the schema says so with "default": null.
constexpr FieldOptions click_option(const SchemaHelper* helper, std::string_view description = {}) {
  return {.description = description, .helper = helper, .publish_default = true};
}

constexpr FieldDesc kClickFields[] = {
    field<&ClickInput::target>("target", Presence::required),
    field<&ClickInput::delivery_mode>("delivery_mode", Presence::required),
    field<&ClickInput::x>("x", Presence::defaulted, click_option(&h::number_schema)),
    field<&ClickInput::y>("y", Presence::defaulted, click_option(&h::number_schema)),
    field<&ClickInput::element_token>("element_token", Presence::defaulted, click_option(&h::element_token_schema)),
    field<&ClickInput::capture_id>("capture_id", Presence::defaulted, click_option(&h::nonempty_string_schema)),
    field<&ClickInput::session>("session", Presence::defaulted,
                                click_option(&h::string_schema, kSessionFieldDescription)),
    field<&ClickInput::button>("button", Presence::defaulted, click_option(&h::click_button_schema)),
    field<&ClickInput::count>("count", Presence::defaulted, click_option(&h::click_count_schema)),
};

Value click_body(ContractSchemaGenerator& generator);
constexpr RecordDesc kClickDesc{.name = "ClickInput",
                                .unknown = UnknownMembers::reject,
                                .fields = kClickFields,
                                .schema_body = &click_body};

// The fields alone, then the rule that a click names a point or an element token, not both.
Value click_body(ContractSchemaGenerator& generator) {
  RecordDesc fields_only = kClickDesc;
  fields_only.schema_body = nullptr;
  Value schema = record_schema_body(generator, fields_only);
  schema["oneOf"] = Value::parse(
      R"([{"required":["x","y"],"not":{"required":["element_token"]}},)"
      R"({"required":["element_token"],"not":{"anyOf":[{"required":["x"]},{"required":["y"]},)"
      R"({"required":["capture_id"]}]}}])");
  return schema;
}

constexpr FieldDesc kDragFields[] = {
    field<&DragInput::from_x>("from_x", Presence::required, {.helper = &h::number_schema}),
    field<&DragInput::from_y>("from_y", Presence::required, {.helper = &h::number_schema}),
    field<&DragInput::to_x>("to_x", Presence::required, {.helper = &h::number_schema}),
    field<&DragInput::to_y>("to_y", Presence::required, {.helper = &h::number_schema}),
    shared_target_field<DragInput>(),
    shared_scope_field<DragInput>(),
    shared_session_field<DragInput>(),
    field<&DragInput::duration_ms>("duration_ms", Presence::defaulted, {.helper = &h::drag_duration_schema}),
    field<&DragInput::steps>("steps", Presence::defaulted, {.helper = &h::drag_steps_schema}),
    field<&DragInput::button>("button", Presence::defaulted, {.helper = &h::click_button_schema}),
    field<&DragInput::modifier>("modifier", Presence::defaulted, {.helper = &h::string_list_schema}),
};
constexpr FieldDesc kScrollFields[] = {
    field<&ScrollInput::x>("x", Presence::required, {.helper = &h::number_schema}),
    field<&ScrollInput::y>("y", Presence::required, {.helper = &h::number_schema}),
    field<&ScrollInput::direction>("direction", Presence::required),
    shared_target_field<ScrollInput>(),
    shared_scope_field<ScrollInput>(),
    shared_session_field<ScrollInput>(),
    field<&ScrollInput::by>("by", Presence::defaulted, {.helper = &h::scroll_by_schema}),
    field<&ScrollInput::amount>("amount", Presence::defaulted, {.helper = &h::scroll_amount_schema}),
};
constexpr FieldDesc kMoveFields[] = {
    field<&MoveCursorInput::x>(
        "x", Presence::required,
        {.description = "Destination X: window-local screenshot pixels for a window target, native\n"
                        "get_desktop_state screenshot pixels for the desktop.",
         .helper = &h::number_schema}),
    field<&MoveCursorInput::y>(
        "y", Presence::required,
        {.description = "Destination Y, in the same space as `x`.", .helper = &h::number_schema}),
    shared_target_field<MoveCursorInput>(),
    shared_scope_field<MoveCursorInput>(),
    shared_session_field<MoveCursorInput>(),
};
constexpr FieldDesc kTypeFields[] = {
    field<&TypeTextInput::text>("text", Presence::required),
    shared_target_field<TypeTextInput>(),
    shared_scope_field<TypeTextInput>(),
    shared_session_field<TypeTextInput>(),
};
constexpr FieldDesc kKeyFields[] = {
    field<&PressKeyInput::key>("key", Presence::required),
    shared_target_field<PressKeyInput>(),
    shared_scope_field<PressKeyInput>(),
    shared_session_field<PressKeyInput>(),
    field<&PressKeyInput::modifiers>("modifiers", Presence::defaulted, {.helper = &h::string_list_schema}),
};

// The plain list of strings with the length rule's minimum of two items.
Value hotkey_keys_schema(ContractSchemaGenerator& generator) {
  Value schema = schema_for_use<std::vector<std::string>>(generator);
  insert_schema_type_keyword(schema, "string", "minLength", 2);
  insert_schema_type_keyword(schema, "array", "minItems", 2);
  return schema;
}
constexpr SchemaHelper kHotkeyKeys{"inputs", "hotkey_keys_field", "", &hotkey_keys_schema};

constexpr FieldDesc kHotkeyFields[] = {
    field<&HotkeyInput::keys>("keys", Presence::required, {.helper = &kHotkeyKeys}),
    shared_target_field<HotkeyInput>(),
    shared_scope_field<HotkeyInput>(),
    shared_session_field<HotkeyInput>(),
};
constexpr FieldDesc kMenuFields[] = {
    field<&InvokeMenuInput::pid>(
        "pid", Presence::required,
        {.description = "Process ID of the application that owns the menu.", .helper = &h::positive_integer_schema}),
    field<&InvokeMenuInput::window_id>(
        "window_id", Presence::required,
        {.description = "Window ID from list_windows whose menu is invoked.", .helper = &h::positive_integer_schema}),
    field<&InvokeMenuInput::path>(
        "path", Presence::required,
        {.description = "Menu labels from the top-level menu to the item, e.g. `[\"File\", \"Save As...\"]`\n"
                        "(1 to 16 labels).",
         .helper = &h::menu_path_schema}),
    shared_session_field<InvokeMenuInput>(),
};
constexpr FieldDesc kFrameFields[] = {
    field<&SetWindowFrameInput::pid>(
        "pid", Presence::required,
        {.description = "Process ID that owns the window.", .helper = &h::positive_integer_schema}),
    field<&SetWindowFrameInput::window_id>(
        "window_id", Presence::required,
        {.description = "Window ID from list_windows.", .helper = &h::positive_integer_schema}),
    field<&SetWindowFrameInput::x>(
        "x", Presence::required,
        {.description = "New left edge in the desktop coordinate space reported by list_windows.",
         .helper = &h::number_schema}),
    field<&SetWindowFrameInput::y>(
        "y", Presence::required,
        {.description = "New top edge in the desktop coordinate space reported by list_windows.",
         .helper = &h::number_schema}),
    field<&SetWindowFrameInput::width>(
        "width", Presence::required,
        {.description = "New width, in the same units as list_windows bounds.", .helper = &h::positive_number_schema}),
    field<&SetWindowFrameInput::height>(
        "height", Presence::required,
        {.description = "New height, in the same units as list_windows bounds.",
         .helper = &h::positive_number_schema}),
    shared_session_field<SetWindowFrameInput>(),
};

constexpr RecordDesc closed(std::string_view name, std::span<const FieldDesc> fields,
                            std::string_view description = {}) {
  return RecordDesc{.name = name,
                    .module = "inputs",
                    .description = description,
                    .unknown = UnknownMembers::reject,
                    .fields = fields};
}
constexpr RecordDesc kDragDesc = closed("DragInput", kDragFields);
constexpr RecordDesc kScrollDesc = closed("ScrollInput", kScrollFields);
constexpr RecordDesc kMoveDesc = closed("MoveCursorInput", kMoveFields);
constexpr RecordDesc kTypeDesc = closed("TypeTextInput", kTypeFields);
constexpr RecordDesc kKeyDesc = closed("PressKeyInput", kKeyFields);
constexpr RecordDesc kHotkeyDesc = closed("HotkeyInput", kHotkeyFields);
constexpr RecordDesc kMenuDesc = closed(
    "InvokeMenuInput", kMenuFields,
    "Exact, immediate-child application menu path to resolve and invoke through\n"
    "the operating system's accessibility API. Path labels are matched after\n"
    "trimming surrounding whitespace and otherwise remain case-sensitive. On\n"
    "macOS, three periods in a label also match the ellipsis character that\n"
    "native menu titles use (`Save As...` finds `Save As\u2026`).");
constexpr RecordDesc kFrameDesc = closed("SetWindowFrameInput", kFrameFields);

}  // namespace

const EnumDesc& contract_enum(std::type_identity<ScrollDirection>) {
  return kDirectionDesc;
}
const RecordDesc& contract_record(std::type_identity<ClickInput>) {
  return kClickDesc;
}
const RecordDesc& contract_record(std::type_identity<DragInput>) {
  return kDragDesc;
}
const RecordDesc& contract_record(std::type_identity<ScrollInput>) {
  return kScrollDesc;
}
const RecordDesc& contract_record(std::type_identity<MoveCursorInput>) {
  return kMoveDesc;
}
const RecordDesc& contract_record(std::type_identity<TypeTextInput>) {
  return kTypeDesc;
}
const RecordDesc& contract_record(std::type_identity<PressKeyInput>) {
  return kKeyDesc;
}
const RecordDesc& contract_record(std::type_identity<HotkeyInput>) {
  return kHotkeyDesc;
}
const RecordDesc& contract_record(std::type_identity<InvokeMenuInput>) {
  return kMenuDesc;
}
const RecordDesc& contract_record(std::type_identity<SetWindowFrameInput>) {
  return kFrameDesc;
}

}  // namespace ovro_driver_contract::inputs
