#pragma once

// Field-level schema helpers: fixed fragments that carry the contract's limits. A field that names one
// takes the fragment, written in place, instead of its value type's schema.

#include <span>

#include "ovro_driver_contract/contract_type.hpp"

namespace ovro_driver_contract::helpers {

Value string_list_body(ContractSchemaGenerator& generator);

namespace inputs {
inline constexpr SchemaHelper capture_scope_schema{"inputs", "capture_scope_schema",
                                                   R"({"type":"string","enum":["auto","window","desktop"]})"};
inline constexpr SchemaHelper click_button_schema{"inputs", "click_button_schema",
                                                  R"({"type":"string","enum":["left","right","middle"]})"};
inline constexpr SchemaHelper click_count_schema{"inputs", "click_count_schema",
                                                 R"({"type":"integer","minimum":1,"maximum":3})"};
inline constexpr SchemaHelper cursor_motion_style_schema{
    "inputs", "cursor_motion_style_schema",
    R"({"type":"string","enum":["signature_arc","spring_settle","magnetic","comet_swoop","adaptive","classic"]})"};
inline constexpr SchemaHelper cursor_motion_timing_schema{
    "inputs", "cursor_motion_timing_schema", R"({"type":"string","enum":["native","fitts","fixed"]})"};
inline constexpr SchemaHelper cursor_theme_id_schema{"inputs", "cursor_theme_id_schema",
                                                     R"({"type":"string","minLength":1,"maxLength":200})"};
inline constexpr SchemaHelper desktop_scope_schema{"inputs", "desktop_scope_schema",
                                                   R"({"const":"desktop"})"};
inline constexpr SchemaHelper drag_duration_schema{"inputs", "drag_duration_schema",
                                                   R"({"type":"integer","minimum":0,"maximum":10000})"};
inline constexpr SchemaHelper drag_steps_schema{"inputs", "drag_steps_schema",
                                                R"({"type":"integer","minimum":1,"maximum":200})"};
inline constexpr SchemaHelper element_token_schema{"inputs", "element_token_schema",
                                                   R"({"type":"string","pattern":"^s[0-9a-f]{8}:[0-9]+$"})"};
inline constexpr SchemaHelper escalation_detail_schema{"inputs", "escalation_detail_schema",
                                                       R"({"type":"string","maxLength":200})"};
inline constexpr SchemaHelper menu_path_schema{
    "inputs", "menu_path_schema",
    R"({"type":"array","minItems":1,"maxItems":16,"items":{"type":"string","minLength":1,"maxLength":200}})"};
inline constexpr SchemaHelper nonempty_string_schema{"inputs", "nonempty_string_schema",
                                                     R"({"type":"string","minLength":1})"};
inline constexpr SchemaHelper nonnegative_integer_schema{"inputs", "nonnegative_integer_schema",
                                                         R"({"type":"integer","minimum":0})"};
inline constexpr SchemaHelper number_schema{"inputs", "number_schema", R"({"type":"number"})"};
inline constexpr SchemaHelper positive_integer_schema{"inputs", "positive_integer_schema",
                                                      R"({"type":"integer","minimum":1})"};
inline constexpr SchemaHelper positive_number_schema{"inputs", "positive_number_schema",
                                                     R"({"type":"number","minimum":1})"};
inline constexpr SchemaHelper scroll_amount_schema{"inputs", "scroll_amount_schema",
                                                   R"({"type":"integer","minimum":1,"maximum":50})"};
inline constexpr SchemaHelper scroll_by_schema{"inputs", "scroll_by_schema",
                                               R"({"type":"string","enum":["line","page"]})"};
inline constexpr SchemaHelper string_list_schema{"inputs", "string_list_schema", "", &string_list_body};
inline constexpr SchemaHelper string_schema{"inputs", "string_schema", R"({"type":"string"})"};
}  // namespace inputs

namespace outputs {
inline constexpr SchemaHelper boolean_schema{"outputs", "boolean_schema", R"({"type":"boolean"})"};
inline constexpr SchemaHelper cursor_motion_style_output_schema{
    "outputs", "cursor_motion_style_output_schema",
    R"({"type":"string","enum":["signature_arc","spring_settle","magnetic","comet_swoop","adaptive","classic"]})"};
inline constexpr SchemaHelper cursor_motion_timing_output_schema{
    "outputs", "cursor_motion_timing_output_schema",
    R"({"type":"string","enum":["native","fitts","fixed"]})"};
inline constexpr SchemaHelper inactive_schema{"outputs", "inactive_schema", R"({"const":false})"};
inline constexpr SchemaHelper integer_schema{"outputs", "integer_schema", R"({"type":"integer"})"};
inline constexpr SchemaHelper nullable_escalation_reason_schema{
    "outputs", "nullable_escalation_reason_schema",
    R"({"anyOf":[{"type":"string","enum":["ax_tree_pixel_mismatch","background_delivery_failed",)"
    R"("foreground_ineffective","no_window_target","other"]},{"type":"null"}]})"};
inline constexpr SchemaHelper nullable_string_schema{"outputs", "nullable_string_schema",
                                                     R"({"anyOf":[{"type":"string"},{"type":"null"}]})"};
inline constexpr SchemaHelper number_schema{"outputs", "number_schema", R"({"type":"number"})"};
inline constexpr SchemaHelper platform_schema{"outputs", "platform_schema",
                                              R"({"type":"string","enum":["macos","linux","windows"]})"};
inline constexpr SchemaHelper png_mime_schema{"outputs", "png_mime_schema", R"({"const":"image/png"})"};
inline constexpr SchemaHelper string_schema{"outputs", "string_schema", R"({"type":"string"})"};
}  // namespace outputs

namespace verification {
inline constexpr SchemaHelper boolean_schema{"verification", "boolean_schema", R"({"type":"boolean"})"};
inline constexpr SchemaHelper integer_schema{"verification", "integer_schema", R"({"type":"integer"})"};
inline constexpr SchemaHelper nonempty_string_schema{"verification", "nonempty_string_schema",
                                                     R"({"type":"string","minLength":1})"};
inline constexpr SchemaHelper number_schema{"verification", "number_schema", R"({"type":"number"})"};
inline constexpr SchemaHelper positive_integer_schema{"verification", "positive_integer_schema",
                                                      R"({"type":"integer","minimum":1})"};
inline constexpr SchemaHelper stable_samples_schema{
    "verification", "stable_samples_schema", R"({"type":"integer","minimum":1,"maximum":5,"default":2})"};
inline constexpr SchemaHelper string_schema{"verification", "string_schema", R"({"type":"string"})"};
inline constexpr SchemaHelper timeout_schema{
    "verification", "timeout_schema", R"({"type":"integer","minimum":0,"maximum":10000,"default":5000})"};
inline constexpr SchemaHelper tolerance_schema{"verification", "tolerance_schema",
                                               R"({"type":"number","minimum":0,"maximum":100})"};
}  // namespace verification

namespace visual {
inline constexpr SchemaHelper confidence_schema{"visual", "confidence_schema",
                                                R"({"type":"number","minimum":0,"maximum":1})"};
inline constexpr SchemaHelper pixel_integer_schema{"visual", "pixel_integer_schema",
                                                   R"({"type":"integer","minimum":0})"};
inline constexpr SchemaHelper png_mime_schema{"visual", "png_mime_schema", R"({"const":"image/png"})"};
inline constexpr SchemaHelper positive_integer_schema{"visual", "positive_integer_schema",
                                                      R"({"type":"integer","minimum":1})"};
inline constexpr SchemaHelper primary_display_schema{"visual", "primary_display_schema",
                                                     R"({"const":"primary"})"};
inline constexpr SchemaHelper region_kinds_schema{
    "visual", "region_kinds_schema",
    R"({"anyOf":[{"type":"array","items":{"enum":["text","icon"]},"minItems":1,"maxItems":2,"uniqueItems":true},{"type":"null"}]})"};
inline constexpr SchemaHelper visual_regions_schema{"visual", "visual_regions_schema",
                                                    R"({"const":"ovro.visual_regions_v1"})"};
}  // namespace visual

namespace windows {
inline constexpr SchemaHelper bool_schema{"windows", "bool_schema", R"({"type":"boolean"})"};
inline constexpr SchemaHelper nonnegative_integer_schema{"windows", "nonnegative_integer_schema",
                                                         R"({"type":"integer","minimum":0})"};
inline constexpr SchemaHelper nullable_integer_schema{"windows", "nullable_integer_schema",
                                                      R"({"type":["integer","null"]})"};
inline constexpr SchemaHelper nullable_pid_schema{"windows", "nullable_pid_schema",
                                                  R"({"type":["integer","null"],"minimum":0,"maximum":4294967295})"};
inline constexpr SchemaHelper pid_schema{"windows", "pid_schema",
                                         R"({"type":"integer","minimum":1,"maximum":4294967295})"};
inline constexpr SchemaHelper positive_integer_schema{"windows", "positive_integer_schema",
                                                      R"({"type":"integer","minimum":1})"};
inline constexpr SchemaHelper string_schema{"windows", "string_schema", R"({"type":"string"})"};
inline constexpr SchemaHelper timeout_ms_schema{"windows", "timeout_ms_schema",
                                                R"({"type":"integer","minimum":100,"maximum":120000})"};
}  // namespace windows

// Every helper provider, one per declaring module and function name.
std::span<const SchemaHelper* const> all_schema_helpers();

}  // namespace ovro_driver_contract::helpers
