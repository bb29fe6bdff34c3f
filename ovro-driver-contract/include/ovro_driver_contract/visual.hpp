#pragma once

// The parse_visual_regions contract: the request, the result with the provenance of its capture, the
// error record, and the checks a result that read cleanly must still pass.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ovro_driver_contract/contract_type.hpp"

namespace ovro_driver_contract::visual {

enum class VisualRegionKind : std::uint8_t { text, icon };

enum class VisualParseErrorCode : std::uint8_t {
  not_installed,
  capture_not_found,
  capture_expired,
  capture_stale,
  capture_generation_mismatch,
  unsupported_target,
  unsupported_platform,
  incompatible_protocol,
  invalid_frame,
  worker_launch_failed,
  worker_crashed,
  worker_cancelled,
  timeout,
  resource_limit_exceeded,
  artifact_invalid,
  inference_failed
};

const EnumDesc& contract_enum(std::type_identity<VisualRegionKind>);
const EnumDesc& contract_enum(std::type_identity<VisualParseErrorCode>);

struct VisualCaptureWindow {
  std::uint32_t pid = 0;
  std::uint64_t window_id = 0;
  friend bool operator==(const VisualCaptureWindow&, const VisualCaptureWindow&) = default;
};
struct VisualCapturePrimaryDesktop {
  std::string display_id;  // "primary" in every valid result
  friend bool operator==(const VisualCapturePrimaryDesktop&, const VisualCapturePrimaryDesktop&) = default;
};

// The screen content that produced a capture. Tagged by "kind".
struct VisualCaptureSource {
  using Window = VisualCaptureWindow;
  using PrimaryDesktop = VisualCapturePrimaryDesktop;
  std::variant<Window, PrimaryDesktop> source;
  friend bool operator==(const VisualCaptureSource&, const VisualCaptureSource&) = default;
};

struct VisualScreenshotPixels {
  friend bool operator==(const VisualScreenshotPixels&, const VisualScreenshotPixels&) = default;
};
// action_x = m11 * px + m12 * py + tx; action_y = m21 * px + m22 * py + ty
struct VisualAffine {
  double m11 = 1;
  double m12 = 0;
  double m21 = 0;
  double m22 = 1;
  double tx = 0;
  double ty = 0;
  friend bool operator==(const VisualAffine&, const VisualAffine&) = default;
};

// How a screenshot pixel maps to an action coordinate. Tagged by "kind".
struct VisualActionCoordinateSpace {
  using ScreenshotPixels = VisualScreenshotPixels;
  using Affine = VisualAffine;
  std::variant<ScreenshotPixels, Affine> space;
  friend bool operator==(const VisualActionCoordinateSpace&, const VisualActionCoordinateSpace&) = default;
};

struct VisualScreenshotReference {
  std::string reference;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string mime_type;
  std::optional<std::string> sha256;
  friend bool operator==(const VisualScreenshotReference&, const VisualScreenshotReference&) = default;
};

struct VisualCaptureProvenance {
  std::string capture_id;
  VisualCaptureSource source;
  VisualScreenshotReference screenshot;
  VisualActionCoordinateSpace action_coordinate_space;
  std::optional<std::string> captured_at;
  friend bool operator==(const VisualCaptureProvenance&, const VisualCaptureProvenance&) = default;
};

struct VisualParserMetadata {
  std::string extension_id;
  std::string extension_version;
  std::string model_id;
  std::string model_version;
  std::optional<std::string> runtime;
  std::optional<std::string> backend;
  std::optional<std::string> model_source_revision;
  std::optional<std::string> model_manifest_sha256;
  std::optional<std::string> onnx_runtime_version;
  std::optional<std::string> onnx_runtime_library_sha256;
  std::optional<std::string> fixture_sha256;
  friend bool operator==(const VisualParserMetadata&, const VisualParserMetadata&) = default;
};

// The half-open pixel box [x, x + width) x [y, y + height).
struct VisualRegionBounds {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const VisualRegionBounds&, const VisualRegionBounds&) = default;
};

struct VisualRegion {
  std::string id;
  VisualRegionKind kind = VisualRegionKind::text;
  VisualRegionBounds bounds;
  std::optional<std::string> text;
  std::optional<std::string> label;
  double confidence = 0;
  bool interactive = false;
  std::optional<std::string> parent_id;
  std::optional<std::string> group_id;
  std::optional<std::uint32_t> reading_order;
  friend bool operator==(const VisualRegion&, const VisualRegion&) = default;
};

struct VisualParseWarning {
  std::string code;  // free text, not an enumeration
  std::string message;
  std::optional<std::string> detail;
  friend bool operator==(const VisualParseWarning&, const VisualParseWarning&) = default;
};

struct VisualParseTiming {
  std::uint64_t duration_ms = 0;
  std::optional<std::uint64_t> preprocess_ms;
  std::optional<std::uint64_t> inference_ms;
  friend bool operator==(const VisualParseTiming&, const VisualParseTiming&) = default;
};

struct ParseVisualRegionsOutput {
  std::string schema;
  VisualCaptureProvenance capture;
  VisualParserMetadata parser;
  std::vector<VisualRegion> regions;
  std::vector<VisualParseWarning> warnings;  // absent on the wire reads as empty
  VisualParseTiming timing;
  std::optional<std::string> request_id;
  friend bool operator==(const ParseVisualRegionsOutput&, const ParseVisualRegionsOutput&) = default;
};

struct ParseVisualRegionsOptions {
  std::optional<std::vector<VisualRegionKind>> kinds;
  std::optional<double> min_confidence;
  std::optional<std::uint32_t> max_regions;
};

struct ParseVisualRegionsInput {
  std::string capture_id;
  ParseVisualRegionsOptions options;
};

// What the tool returns instead of a result. Only its schema is published.
struct VisualParseError {
  VisualParseErrorCode code = VisualParseErrorCode::inference_failed;
  std::string message;
  bool retryable = false;
  std::optional<std::string> detail;
};

const RecordDesc& contract_record(std::type_identity<VisualScreenshotReference>);
const RecordDesc& contract_record(std::type_identity<VisualCaptureProvenance>);
const RecordDesc& contract_record(std::type_identity<VisualParserMetadata>);
const RecordDesc& contract_record(std::type_identity<VisualRegionBounds>);
const RecordDesc& contract_record(std::type_identity<VisualRegion>);
const RecordDesc& contract_record(std::type_identity<VisualParseWarning>);
const RecordDesc& contract_record(std::type_identity<VisualParseTiming>);
const RecordDesc& contract_record(std::type_identity<ParseVisualRegionsOutput>);
const RecordDesc& contract_record(std::type_identity<ParseVisualRegionsOptions>);
const RecordDesc& contract_record(std::type_identity<ParseVisualRegionsInput>);
const RecordDesc& contract_record(std::type_identity<VisualParseError>);

// A contract rule a visual value breaks; its text is the rule's message.
enum class VisualContractError : std::uint8_t {
  empty_capture_id,
  invalid_capture_source,
  empty_screenshot_reference,
  zero_screenshot_dimension,
  screenshot_not_png,
  malformed_screenshot_sha256,
  blank_capture_metadata,
  singular_coordinate_transform,
  invalid_min_confidence,
  invalid_max_regions,
  invalid_kinds,
  wrong_result_schema,
  zero_region_dimension,
  region_outside_screenshot,
  invalid_region_confidence,
  empty_region_id,
  duplicate_region_id,
  region_content_mismatch,
  dangling_region_reference,
  region_references_itself,
  parent_cycle,
  blank_parser_identity,
  blank_warning,
  timing_exceeds_duration,
  blank_request_id,
  blank_parse_error
};

std::string_view visual_contract_error_message(VisualContractError error);

// The result checks in their fixed order; the first rule broken.
std::expected<void, VisualContractError> validate_parse_visual_regions_output(
    const ParseVisualRegionsOutput& output);

}  // namespace ovro_driver_contract::visual

namespace ovro_driver_contract {

// The two unions are internally tagged by "kind": an object holds the tag beside the variant's
// fields, an array holds the tag first and the fields after it.
template <>
struct Codec<visual::VisualCaptureSource> {
  static Read<visual::VisualCaptureSource> read(Node value, EnumSource source = EnumSource::value);
  static Value write(const visual::VisualCaptureSource& value);
  static SchemaIdentity identity();
  static Value body(ContractSchemaGenerator& generator, const void*);
};

template <>
struct Codec<visual::VisualActionCoordinateSpace> {
  static Read<visual::VisualActionCoordinateSpace> read(Node value, EnumSource source = EnumSource::value);
  static Value write(const visual::VisualActionCoordinateSpace& value);
  static SchemaIdentity identity();
  static Value body(ContractSchemaGenerator& generator, const void*);
};

}  // namespace ovro_driver_contract
