#include "ovro_driver_contract/visual.hpp"

#include "enum_table.hpp"
#include "ovro_driver_contract/schema_helpers.hpp"

namespace ovro_driver_contract::visual {
namespace {

namespace h = helpers::visual;

constexpr std::array<std::string_view, 2> kRegionKind = {"text", "icon"};
constexpr EnumDesc kRegionKindDesc = detail::plain_enum("VisualRegionKind", "visual", kRegionKind);

constexpr std::array<std::string_view, 16> kErrorCode = {
    "not_installed",        "capture_not_found",     "capture_expired",       "capture_stale",
    "capture_generation_mismatch", "unsupported_target", "unsupported_platform", "incompatible_protocol",
    "invalid_frame",        "worker_launch_failed",  "worker_crashed",        "worker_cancelled",
    "timeout",              "resource_limit_exceeded", "artifact_invalid",    "inference_failed"};
constexpr EnumDesc kErrorCodeDesc{"VisualParseErrorCode",
                                  "visual",
                                  kErrorCode,
                                  kErrorCode,
                                  detail::kIdentityIndex<16>,
                                  EnumSchemaForm::string_enum,
                                  "Stable machine-readable failures for capture lookup and visual parsing.",
                                  {}};

constexpr FieldDesc kScreenshotFields[] = {
    field<&VisualScreenshotReference::reference>(
        "reference", Presence::required,
        {.description = "Opaque identity for these exact encoded pixels, such as a content digest."}),
    field<&VisualScreenshotReference::width>("width", Presence::required, {.helper = &h::positive_integer_schema}),
    field<&VisualScreenshotReference::height>("height", Presence::required, {.helper = &h::positive_integer_schema}),
    field<&VisualScreenshotReference::mime_type>("mime_type", Presence::required, {.helper = &h::png_mime_schema}),
    field<&VisualScreenshotReference::sha256>("sha256", Presence::defaulted),
};
constexpr FieldDesc kProvenanceFields[] = {
    field<&VisualCaptureProvenance::capture_id>("capture_id", Presence::required),
    field<&VisualCaptureProvenance::source>("source", Presence::required),
    field<&VisualCaptureProvenance::screenshot>("screenshot", Presence::required),
    field<&VisualCaptureProvenance::action_coordinate_space>("action_coordinate_space", Presence::required),
    field<&VisualCaptureProvenance::captured_at>("captured_at", Presence::defaulted),
};
constexpr FieldDesc kParserFields[] = {
    field<&VisualParserMetadata::extension_id>("extension_id", Presence::required),
    field<&VisualParserMetadata::extension_version>("extension_version", Presence::required),
    field<&VisualParserMetadata::model_id>("model_id", Presence::required),
    field<&VisualParserMetadata::model_version>("model_version", Presence::required),
    field<&VisualParserMetadata::runtime>("runtime", Presence::defaulted),
    field<&VisualParserMetadata::backend>("backend", Presence::defaulted),
    field<&VisualParserMetadata::model_source_revision>("model_source_revision", Presence::defaulted),
    field<&VisualParserMetadata::model_manifest_sha256>("model_manifest_sha256", Presence::defaulted),
    field<&VisualParserMetadata::onnx_runtime_version>("onnx_runtime_version", Presence::defaulted),
    field<&VisualParserMetadata::onnx_runtime_library_sha256>("onnx_runtime_library_sha256", Presence::defaulted),
    field<&VisualParserMetadata::fixture_sha256>("fixture_sha256", Presence::defaulted),
};
constexpr FieldDesc kBoundsFields[] = {
    field<&VisualRegionBounds::x>("x", Presence::required, {.helper = &h::pixel_integer_schema}),
    field<&VisualRegionBounds::y>("y", Presence::required, {.helper = &h::pixel_integer_schema}),
    field<&VisualRegionBounds::width>("width", Presence::required, {.helper = &h::positive_integer_schema}),
    field<&VisualRegionBounds::height>("height", Presence::required, {.helper = &h::positive_integer_schema}),
};
constexpr FieldDesc kRegionFields[] = {
    field<&VisualRegion::id>("id", Presence::required,
                             {.description = "Stable identifier unique within this parse result."}),
    field<&VisualRegion::kind>("kind", Presence::required),
    field<&VisualRegion::bounds>("bounds", Presence::required),
    field<&VisualRegion::text>("text", Presence::defaulted),
    field<&VisualRegion::label>("label", Presence::defaulted),
    field<&VisualRegion::confidence>("confidence", Presence::required, {.helper = &h::confidence_schema}),
    field<&VisualRegion::interactive>("interactive", Presence::required),
    field<&VisualRegion::parent_id>("parent_id", Presence::defaulted),
    field<&VisualRegion::group_id>("group_id", Presence::defaulted),
    field<&VisualRegion::reading_order>("reading_order", Presence::defaulted),
};
constexpr FieldDesc kWarningFields[] = {
    field<&VisualParseWarning::code>("code", Presence::required),
    field<&VisualParseWarning::message>("message", Presence::required),
    field<&VisualParseWarning::detail>("detail", Presence::defaulted),
};
constexpr FieldDesc kTimingFields[] = {
    field<&VisualParseTiming::duration_ms>("duration_ms", Presence::required),
    field<&VisualParseTiming::preprocess_ms>("preprocess_ms", Presence::defaulted),
    field<&VisualParseTiming::inference_ms>("inference_ms", Presence::defaulted),
};
constexpr FieldDesc kOutputFields[] = {
    field<&ParseVisualRegionsOutput::schema>("schema", Presence::required, {.helper = &h::visual_regions_schema}),
    field<&ParseVisualRegionsOutput::capture>("capture", Presence::required),
    field<&ParseVisualRegionsOutput::parser>("parser", Presence::required),
    field<&ParseVisualRegionsOutput::regions>("regions", Presence::required),
    field<&ParseVisualRegionsOutput::warnings>("warnings", Presence::defaulted),
    field<&ParseVisualRegionsOutput::timing>("timing", Presence::required),
    field<&ParseVisualRegionsOutput::request_id>("request_id", Presence::defaulted),
};
constexpr FieldDesc kOptionsFields[] = {
    field<&ParseVisualRegionsOptions::kinds>(
        "kinds", Presence::defaulted,
        {.description = "Region kinds to return (`text`, `icon`). Omit for all kinds.",
         .helper = &h::region_kinds_schema}),
    field<&ParseVisualRegionsOptions::min_confidence>(
        "min_confidence", Presence::defaulted,
        {.description = "Drop regions below this confidence (0 to 1).", .helper = &h::confidence_schema}),
    field<&ParseVisualRegionsOptions::max_regions>(
        "max_regions", Presence::defaulted,
        {.description = "Return at most this many regions.", .helper = &h::positive_integer_schema}),
};
constexpr SchemaHelper kCaptureIdInput{"visual", "capture_id_field", R"({"type":"string","minLength":1})"};
constexpr FieldDesc kInputFields[] = {
    field<&ParseVisualRegionsInput::capture_id>(
        "capture_id", Presence::required,
        {.description = "`capture_id` of a screenshot returned by get_window_state or get_desktop_state.",
         .helper = &kCaptureIdInput}),
    field<&ParseVisualRegionsInput::options>("options", Presence::defaulted, {.publish_default = true}),
};
constexpr FieldDesc kErrorFields[] = {
    field<&VisualParseError::code>("code", Presence::required),
    field<&VisualParseError::message>("message", Presence::required),
    field<&VisualParseError::retryable>("retryable", Presence::required),
    field<&VisualParseError::detail>("detail", Presence::defaulted),
};

constexpr RecordDesc record(std::string_view name, std::span<const FieldDesc> fields,
                            std::string_view description = {}) {
  return RecordDesc{.name = name, .module = "visual", .description = description, .fields = fields};
}
constexpr RecordDesc closed(std::string_view name, std::span<const FieldDesc> fields, std::string_view description) {
  return RecordDesc{.name = name,
                    .module = "visual",
                    .description = description,
                    .unknown = UnknownMembers::reject,
                    .fields = fields};
}

constexpr RecordDesc kScreenshotDesc =
    record("VisualScreenshotReference", kScreenshotFields,
           "Screenshot identity and geometry retained by the Driver capture registry.");
constexpr RecordDesc kProvenanceDesc =
    record("VisualCaptureProvenance", kProvenanceFields, "Immutable capture provenance echoed by a parse result.");
constexpr RecordDesc kParserDesc =
    record("VisualParserMetadata", kParserFields, "Identity of the extension and model that produced a result.");
constexpr RecordDesc kBoundsDesc = record(
    "VisualRegionBounds", kBoundsFields,
    "Integer pixel-edge bounds `[x, x + width) x [y, y + height)`.\n\n"
    "`x` and `y` name the left and top pixel edges. The right and bottom edges\n"
    "are excluded. A region therefore covers every pixel whose center lies in\n"
    "this half-open box; its geometric center may lie between pixels.");
constexpr RecordDesc kRegionDesc =
    record("VisualRegion", kRegionFields, "One parser-observed region in the exact source screenshot pixel space.");
constexpr RecordDesc kWarningDesc = record("VisualParseWarning", kWarningFields);
constexpr RecordDesc kTimingDesc = record("VisualParseTiming", kTimingFields);
constexpr RecordDesc kOutputDesc = record("ParseVisualRegionsOutput", kOutputFields);
constexpr RecordDesc kOptionsDesc =
    closed("ParseVisualRegionsOptions", kOptionsFields, "Optional, model-neutral controls for one bounded parse.");
constexpr RecordDesc kInputDesc =
    closed("ParseVisualRegionsInput", kInputFields,
           "Parse one immutable screenshot capture. Pass the `capture_id` returned by\n"
           "`get_window_state` or `get_desktop_state`; the Driver capture registry\n"
           "resolves it to the exact pixels and action-coordinate transform.");
constexpr RecordDesc kErrorDesc = record("VisualParseError", kErrorFields);

}  // namespace

const EnumDesc& contract_enum(std::type_identity<VisualRegionKind>) {
  return kRegionKindDesc;
}
const EnumDesc& contract_enum(std::type_identity<VisualParseErrorCode>) {
  return kErrorCodeDesc;
}
const RecordDesc& contract_record(std::type_identity<VisualScreenshotReference>) {
  return kScreenshotDesc;
}
const RecordDesc& contract_record(std::type_identity<VisualCaptureProvenance>) {
  return kProvenanceDesc;
}
const RecordDesc& contract_record(std::type_identity<VisualParserMetadata>) {
  return kParserDesc;
}
const RecordDesc& contract_record(std::type_identity<VisualRegionBounds>) {
  return kBoundsDesc;
}
const RecordDesc& contract_record(std::type_identity<VisualRegion>) {
  return kRegionDesc;
}
const RecordDesc& contract_record(std::type_identity<VisualParseWarning>) {
  return kWarningDesc;
}
const RecordDesc& contract_record(std::type_identity<VisualParseTiming>) {
  return kTimingDesc;
}
const RecordDesc& contract_record(std::type_identity<ParseVisualRegionsOutput>) {
  return kOutputDesc;
}
const RecordDesc& contract_record(std::type_identity<ParseVisualRegionsOptions>) {
  return kOptionsDesc;
}
const RecordDesc& contract_record(std::type_identity<ParseVisualRegionsInput>) {
  return kInputDesc;
}
const RecordDesc& contract_record(std::type_identity<VisualParseError>) {
  return kErrorDesc;
}

}  // namespace ovro_driver_contract::visual
