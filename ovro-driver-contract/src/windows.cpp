#include "ovro_driver_contract/windows.hpp"

#include <cmath>

#include "ovro_driver_contract/schema_helpers.hpp"

namespace ovro_driver_contract::windows {
namespace {

namespace h = helpers::windows;

constexpr FieldDesc kListWindowsInputFields[] = {
    field<&ListWindowsInput::pid>("pid", Presence::defaulted, {.helper = &h::pid_schema}),
    field<&ListWindowsInput::on_screen_only>("on_screen_only", Presence::defaulted, {.helper = &h::bool_schema}),
};
constexpr FieldDesc kStateInputFields[] = {
    field<&GetWindowStateInput::pid>("pid", Presence::required, {.helper = &h::pid_schema}),
    field<&GetWindowStateInput::window_id>("window_id", Presence::required, {.helper = &h::positive_integer_schema}),
    field<&GetWindowStateInput::session>("session", Presence::defaulted, {.helper = &h::string_schema}),
    field<&GetWindowStateInput::query>("query", Presence::defaulted, {.helper = &h::string_schema}),
    field<&GetWindowStateInput::include_accessibility_tree>("include_accessibility_tree", Presence::defaulted,
                                                            {.helper = &h::bool_schema}),
    field<&GetWindowStateInput::include_screenshot>("include_screenshot", Presence::defaulted,
                                                    {.helper = &h::bool_schema}),
    field<&GetWindowStateInput::screenshot_out_file>("screenshot_out_file", Presence::defaulted,
                                                     {.helper = &h::string_schema}),
    field<&GetWindowStateInput::max_elements>("max_elements", Presence::defaulted,
                                              {.helper = &h::positive_integer_schema}),
    field<&GetWindowStateInput::max_depth>("max_depth", Presence::defaulted, {.helper = &h::positive_integer_schema}),
    field<&GetWindowStateInput::max_dimension>("max_dimension", Presence::defaulted,
                                               {.helper = &h::positive_integer_schema}),
    field<&GetWindowStateInput::max_image_dimension>(
        "max_image_dimension", Presence::defaulted,
        {.description = "Optional per-call long-edge ceiling. Zero requests native resolution;\n"
                        "omit it to preserve the configured session or global behavior.",
         .helper = &h::nonnegative_integer_schema}),
    field<&GetWindowStateInput::timeout_ms>(
        "timeout_ms", Presence::defaulted,
        {.description = "Wall-clock budget for the accessibility walk in milliseconds\n"
                        "(default 1000 on every platform). A walk that runs out returns a\n"
                        "partial tree flagged `truncated` rather than failing.",
         .helper = &h::timeout_ms_schema}),
};

// Optional output fields are defaulted: a short array form leaves them none.
constexpr FieldDesc kAppFields[] = {
    field<&AppInfo::pid>("pid", Presence::required),
    field<&AppInfo::name>("name", Presence::required),
    field<&AppInfo::running>("running", Presence::required),
    field<&AppInfo::active>("active", Presence::required),
    field<&AppInfo::bundle_id>("bundle_id", Presence::defaulted),
    field<&AppInfo::launch_path>("launch_path", Presence::defaulted),
    field<&AppInfo::kind>("kind", Presence::defaulted),
    field<&AppInfo::last_used>("last_used", Presence::defaulted),
};
constexpr FieldDesc kAppsFields[] = {field<&ListAppsOutput::apps>("apps", Presence::required)};
constexpr FieldDesc kBoundsFields[] = {
    field<&WindowBounds::x>("x", Presence::required),
    field<&WindowBounds::y>("y", Presence::required),
    field<&WindowBounds::width>("width", Presence::required),
    field<&WindowBounds::height>("height", Presence::required),
};
constexpr FieldDesc kWindowFields[] = {
    field<&WindowInfo::window_id>("window_id", Presence::required),
    field<&WindowInfo::pid>("pid", Presence::required_nullable, {.helper = &h::nullable_pid_schema}),
    field<&WindowInfo::app_name>("app_name", Presence::required),
    field<&WindowInfo::title>("title", Presence::required),
    field<&WindowInfo::bounds>("bounds", Presence::required),
    field<&WindowInfo::is_on_screen>("is_on_screen", Presence::required),
    field<&WindowInfo::z_index>(
        "z_index", Presence::required_nullable,
        {.description = "Higher values are closer to the front. Null means stacking order is unavailable; "
                        "callers must not infer an order from array position.",
         .helper = &h::nullable_integer_schema}),
    field<&WindowInfo::layer>("layer", Presence::defaulted),
    field<&WindowInfo::minimized>("minimized", Presence::defaulted),
    field<&WindowInfo::current_space_id>("current_space_id", Presence::defaulted),
    field<&WindowInfo::on_current_space>("on_current_space", Presence::defaulted),
    field<&WindowInfo::space_ids>("space_ids", Presence::defaulted),
};
constexpr FieldDesc kWindowsFields[] = {
    field<&ListWindowsOutput::windows>("windows", Presence::required),
    field<&ListWindowsOutput::current_space_id>("current_space_id", Presence::defaulted),
};
constexpr FieldDesc kFrameFields[] = {
    field<&ElementFrame::x>("x", Presence::required),
    field<&ElementFrame::y>("y", Presence::required),
    field<&ElementFrame::w>("w", Presence::required),
    field<&ElementFrame::h>("h", Presence::required),
};
constexpr FieldDesc kElementFields[] = {
    field<&WindowElement::element_index>("element_index", Presence::required),
    field<&WindowElement::role>("role", Presence::required),
    field<&WindowElement::depth>("depth", Presence::required),
    field<&WindowElement::element_token>("element_token", Presence::defaulted),
    field<&WindowElement::label>("label", Presence::defaulted),
    field<&WindowElement::value>("value", Presence::defaulted),
    field<&WindowElement::value_description>("value_description", Presence::defaulted),
    field<&WindowElement::enabled>("enabled", Presence::defaulted),
    field<&WindowElement::selected>("selected", Presence::defaulted),
    field<&WindowElement::in_web_content>("in_web_content", Presence::defaulted),
    field<&WindowElement::actions>("actions", Presence::defaulted),
    field<&WindowElement::parent_index>("parent_index", Presence::defaulted),
    field<&WindowElement::frame>("frame", Presence::defaulted),
    field<&WindowElement::min>("min", Presence::defaulted),
    field<&WindowElement::max>("max", Presence::defaulted),
};
constexpr FieldDesc kStateFields[] = {
    field<&WindowStateOutput::pid>("pid", Presence::required),
    field<&WindowStateOutput::window_id>("window_id", Presence::required),
    field<&WindowStateOutput::snapshot_id>("snapshot_id", Presence::defaulted),
    field<&WindowStateOutput::app_name>("app_name", Presence::defaulted),
    field<&WindowStateOutput::window_title>("window_title", Presence::defaulted),
    field<&WindowStateOutput::tree_markdown>("tree_markdown", Presence::defaulted),
    field<&WindowStateOutput::elements>("elements", Presence::defaulted),
    field<&WindowStateOutput::element_count>("element_count", Presence::defaulted),
    field<&WindowStateOutput::total_element_count>("total_element_count", Presence::defaulted),
    field<&WindowStateOutput::returned_element_count>("returned_element_count", Presence::defaulted),
    field<&WindowStateOutput::filtered_element_count>("filtered_element_count", Presence::defaulted),
    field<&WindowStateOutput::elements_complete>("elements_complete", Presence::defaulted),
    field<&WindowStateOutput::degraded>("degraded", Presence::defaulted),
    field<&WindowStateOutput::degraded_reason>("degraded_reason", Presence::defaulted),
    field<&WindowStateOutput::truncated>("truncated", Presence::defaulted),
    field<&WindowStateOutput::truncation_reason>("truncation_reason", Presence::defaulted),
    field<&WindowStateOutput::screenshot_width>("screenshot_width", Presence::defaulted),
    field<&WindowStateOutput::screenshot_height>("screenshot_height", Presence::defaulted),
    field<&WindowStateOutput::screenshot_scale>("screenshot_scale", Presence::defaulted),
    field<&WindowStateOutput::screenshot_mime_type>("screenshot_mime_type", Presence::defaulted),
    field<&WindowStateOutput::screenshot_file_path>("screenshot_file_path", Presence::defaulted),
    field<&WindowStateOutput::screenshot_frame_valid>("screenshot_frame_valid", Presence::defaulted),
    field<&WindowStateOutput::window_bounds>("window_bounds", Presence::defaulted),
};

constexpr RecordDesc closed(std::string_view name, std::span<const FieldDesc> fields) {
  return RecordDesc{.name = name, .module = "windows", .unknown = UnknownMembers::reject, .fields = fields};
}
constexpr RecordDesc lenient(std::string_view name, std::span<const FieldDesc> fields) {
  return RecordDesc{.name = name, .module = "windows", .unknown = UnknownMembers::ignore, .fields = fields};
}
constexpr RecordDesc kListAppsInputDesc = closed("ListAppsInput", {});
constexpr RecordDesc kListWindowsInputDesc = closed("ListWindowsInput", kListWindowsInputFields);
constexpr RecordDesc kStateInputDesc = closed("GetWindowStateInput", kStateInputFields);
constexpr RecordDesc kAppDesc = lenient("AppInfo", kAppFields);
constexpr RecordDesc kAppsDesc = lenient("ListAppsOutput", kAppsFields);
constexpr RecordDesc kBoundsDesc = lenient("WindowBounds", kBoundsFields);
constexpr RecordDesc kWindowDesc = lenient("WindowInfo", kWindowFields);
constexpr RecordDesc kWindowsDesc = lenient("ListWindowsOutput", kWindowsFields);
constexpr RecordDesc kFrameDesc = lenient("ElementFrame", kFrameFields);
constexpr RecordDesc kElementDesc = lenient("WindowElement", kElementFields);
constexpr RecordDesc kStateDesc = lenient("WindowStateOutput", kStateFields);

std::unexpected<std::string> fail(const char* message) {
  return std::unexpected(std::string(message));
}

}  // namespace

const RecordDesc& contract_record(std::type_identity<ListAppsInput>) {
  return kListAppsInputDesc;
}
const RecordDesc& contract_record(std::type_identity<ListWindowsInput>) {
  return kListWindowsInputDesc;
}
const RecordDesc& contract_record(std::type_identity<GetWindowStateInput>) {
  return kStateInputDesc;
}
const RecordDesc& contract_record(std::type_identity<AppInfo>) {
  return kAppDesc;
}
const RecordDesc& contract_record(std::type_identity<ListAppsOutput>) {
  return kAppsDesc;
}
const RecordDesc& contract_record(std::type_identity<WindowBounds>) {
  return kBoundsDesc;
}
const RecordDesc& contract_record(std::type_identity<WindowInfo>) {
  return kWindowDesc;
}
const RecordDesc& contract_record(std::type_identity<ListWindowsOutput>) {
  return kWindowsDesc;
}
const RecordDesc& contract_record(std::type_identity<ElementFrame>) {
  return kFrameDesc;
}
const RecordDesc& contract_record(std::type_identity<WindowElement>) {
  return kElementDesc;
}
const RecordDesc& contract_record(std::type_identity<WindowStateOutput>) {
  return kStateDesc;
}

std::expected<void, std::string> validate_window_state_output(const WindowStateOutput& output) {
  const bool pair_absent = !output.screenshot_width && !output.screenshot_height;
  const bool pair_positive = output.screenshot_width && output.screenshot_height && *output.screenshot_width != 0 &&
                             *output.screenshot_height != 0;
  if (!pair_absent && !pair_positive) {
    return fail("screenshot dimensions must be a positive width/height pair");
  }
  if (output.screenshot_scale && !(std::isfinite(*output.screenshot_scale) && *output.screenshot_scale > 0)) {
    return fail("screenshot_scale must be finite and positive");
  }
  if (output.elements && output.returned_element_count &&
      *output.returned_element_count != output.elements->size()) {
    return fail("returned_element_count does not match elements");
  }
  if (output.returned_element_count && output.total_element_count &&
      *output.returned_element_count > *output.total_element_count) {
    return fail("returned_element_count exceeds total_element_count");
  }
  return {};
}

Value list_windows_output_schema() {
  Value schema = tool_output_schema<ListWindowsOutput>(true);
  schema["properties"]["windows"]["items"]["properties"]["z_index"]["description"] =
      "Higher values are closer to the front. Null means the provider cannot observe stacking order; callers "
      "must not infer an order from array position or treat null as zero.";
  return schema;
}

}  // namespace ovro_driver_contract::windows
