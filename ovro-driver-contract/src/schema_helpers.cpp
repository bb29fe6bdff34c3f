#include "ovro_driver_contract/schema_helpers.hpp"

#include <array>

namespace ovro_driver_contract::helpers {

Value string_list_body(ContractSchemaGenerator& generator) {
  Value schema = Value::object();
  schema["type"] = "array";
  schema["items"] = schema_for_use<std::string>(generator);
  return schema;
}

namespace {

constexpr std::array<const SchemaHelper*, 56> kAll = {
    &inputs::capture_scope_schema,
    &inputs::click_button_schema,
    &inputs::click_count_schema,
    &inputs::cursor_motion_style_schema,
    &inputs::cursor_motion_timing_schema,
    &inputs::cursor_theme_id_schema,
    &inputs::desktop_scope_schema,
    &inputs::drag_duration_schema,
    &inputs::drag_steps_schema,
    &inputs::element_token_schema,
    &inputs::escalation_detail_schema,
    &inputs::menu_path_schema,
    &inputs::nonempty_string_schema,
    &inputs::nonnegative_integer_schema,
    &inputs::number_schema,
    &inputs::positive_integer_schema,
    &inputs::positive_number_schema,
    &inputs::scroll_amount_schema,
    &inputs::scroll_by_schema,
    &inputs::string_list_schema,
    &inputs::string_schema,
    &outputs::boolean_schema,
    &outputs::cursor_motion_style_output_schema,
    &outputs::cursor_motion_timing_output_schema,
    &outputs::inactive_schema,
    &outputs::integer_schema,
    &outputs::nullable_escalation_reason_schema,
    &outputs::nullable_string_schema,
    &outputs::number_schema,
    &outputs::platform_schema,
    &outputs::png_mime_schema,
    &outputs::string_schema,
    &verification::boolean_schema,
    &verification::integer_schema,
    &verification::nonempty_string_schema,
    &verification::number_schema,
    &verification::positive_integer_schema,
    &verification::stable_samples_schema,
    &verification::string_schema,
    &verification::timeout_schema,
    &verification::tolerance_schema,
    &visual::confidence_schema,
    &visual::pixel_integer_schema,
    &visual::png_mime_schema,
    &visual::positive_integer_schema,
    &visual::primary_display_schema,
    &visual::region_kinds_schema,
    &visual::visual_regions_schema,
    &windows::bool_schema,
    &windows::nonnegative_integer_schema,
    &windows::nullable_integer_schema,
    &windows::nullable_pid_schema,
    &windows::pid_schema,
    &windows::positive_integer_schema,
    &windows::string_schema,
    &windows::timeout_ms_schema,
};

}  // namespace

std::span<const SchemaHelper* const> all_schema_helpers() {
  return kAll;
}

}  // namespace ovro_driver_contract::helpers
