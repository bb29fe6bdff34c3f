// The checks a visual parse result must pass after it has read cleanly, in their fixed order.

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>

#include "ovro_driver_contract/visual.hpp"

namespace ovro_driver_contract::visual {
namespace {

constexpr std::array<std::string_view, 26> kMessages = {
    "capture_id must not be empty",
    "capture source must identify a positive window or the primary display",
    "screenshot reference must not be empty",
    "screenshot dimensions must be positive",
    "screenshot mime_type must be image/png",
    "screenshot sha256 must be a 64-character hex digest",
    "optional capture metadata must not be empty",
    "action coordinate transform must be finite and invertible",
    "min_confidence must be finite and between 0 and 1",
    "max_regions must be positive",
    "kinds must contain unique text or icon entries",
    "visual result schema is not ovro.visual_regions_v1",
    "visual region width and height must be positive",
    "visual region bounds exceed the screenshot",
    "region confidence must be finite and between 0 and 1",
    "visual region id must not be empty",
    "visual region ids must be unique within a result",
    "text and icon regions require matching content",
    "parent_id and group_id must reference a result region",
    "a region cannot parent or group itself",
    "parent_id references must not form a cycle",
    "parser and model identifiers and versions must not be empty",
    "warning code and message must not be empty",
    "timing components must not exceed total duration",
    "request_id must not be empty when present",
    "visual parse error message and optional detail must not be empty",
};

// Empty once every Unicode white space is trimmed. Bytes that are not UTF-8 are not white space.
bool blank(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) {
      return false;
    }
  }
  return true;
}

bool blank_when_present(const std::optional<std::string>& text) {
  return text && blank(*text);
}

bool hex_digest(std::string_view text) {
  if (text.size() != 64) {
    return false;
  }
  for (char c : text) {
    const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit) {
      return false;
    }
  }
  return true;
}

bool digest_broken_when_present(const std::optional<std::string>& text) {
  return text && !hex_digest(*text);
}

bool valid_source(const VisualCaptureSource& source) {
  if (const auto* window = std::get_if<VisualCaptureSource::Window>(&source.source)) {
    return window->pid != 0 && window->window_id != 0;
  }
  return std::get<VisualCaptureSource::PrimaryDesktop>(source.source).display_id == "primary";
}

bool valid_transform(const VisualActionCoordinateSpace& space) {
  const auto* affine = std::get_if<VisualActionCoordinateSpace::Affine>(&space.space);
  if (affine == nullptr) {
    return true;
  }
  for (double coefficient : {affine->m11, affine->m12, affine->m21, affine->m22, affine->tx, affine->ty}) {
    if (!std::isfinite(coefficient)) {
      return false;
    }
  }
  const double determinant = std::fma(affine->m11, affine->m22, -(affine->m12 * affine->m21));
  return std::fabs(determinant) > std::numeric_limits<double>::epsilon();
}

bool parser_blank(const VisualParserMetadata& parser) {
  return blank(parser.extension_id) || blank(parser.extension_version) || blank(parser.model_id) ||
         blank(parser.model_version) || blank_when_present(parser.runtime) || blank_when_present(parser.backend) ||
         blank_when_present(parser.model_source_revision) || blank_when_present(parser.onnx_runtime_version) ||
         digest_broken_when_present(parser.model_manifest_sha256) ||
         digest_broken_when_present(parser.onnx_runtime_library_sha256) ||
         digest_broken_when_present(parser.fixture_sha256);
}

bool timing_exceeds(const VisualParseTiming& timing) {
  const std::uint64_t preprocess = timing.preprocess_ms.value_or(0);
  const std::uint64_t inference = timing.inference_ms.value_or(0);
  if (preprocess > std::numeric_limits<std::uint64_t>::max() - inference) {
    return true;
  }
  return preprocess + inference > timing.duration_ms;
}

bool outside(std::uint32_t start, std::uint32_t size, std::uint32_t limit) {
  const std::uint64_t end = std::uint64_t{start} + size;
  return end > std::numeric_limits<std::uint32_t>::max() || end > limit;
}

using Index = std::unordered_map<std::string_view, std::size_t>;

std::optional<VisualContractError> check_region(const VisualRegion& region, const VisualScreenshotReference& shot,
                                                const Index& ids) {
  using enum VisualContractError;
  if (region.bounds.width == 0 || region.bounds.height == 0) {
    return zero_region_dimension;
  }
  if (outside(region.bounds.x, region.bounds.width, shot.width) ||
      outside(region.bounds.y, region.bounds.height, shot.height)) {
    return region_outside_screenshot;
  }
  if (!std::isfinite(region.confidence) || region.confidence < 0 || region.confidence > 1) {
    return invalid_region_confidence;
  }
  const bool content_missing = (region.kind == VisualRegionKind::text && !region.text) ||
                               (region.kind == VisualRegionKind::icon && !region.label);
  if (blank_when_present(region.text) || blank_when_present(region.label) || content_missing) {
    return region_content_mismatch;
  }
  for (const auto* reference : {&region.parent_id, &region.group_id}) {
    if (!*reference) {
      continue;
    }
    if (**reference == region.id) {
      return region_references_itself;
    }
    if (!ids.contains(**reference)) {
      return dangling_region_reference;
    }
  }
  return std::nullopt;
}

// Follows every parent chain once: a chain that reaches a region still on the current walk has a
// cycle; one that reaches a region already cleared stops there. Linear in the number of regions.
bool has_parent_cycle(const std::vector<VisualRegion>& regions, const Index& ids) {
  enum class Mark : std::uint8_t { unvisited, on_walk, cleared };
  std::vector<Mark> marks(regions.size(), Mark::unvisited);
  std::vector<std::size_t> walk;
  for (std::size_t start = 0; start < regions.size(); ++start) {
    walk.clear();
    std::size_t current = start;
    bool cycle = false;
    while (marks[current] == Mark::unvisited) {
      marks[current] = Mark::on_walk;
      walk.push_back(current);
      const auto& parent = regions[current].parent_id;
      if (!parent) {
        break;
      }
      current = ids.at(*parent);
      if (marks[current] == Mark::on_walk) {
        cycle = true;
      }
    }
    if (cycle) {
      return true;
    }
    for (std::size_t visited : walk) {
      marks[visited] = Mark::cleared;
    }
  }
  return false;
}

}  // namespace

std::string_view visual_contract_error_message(VisualContractError error) {
  return kMessages[static_cast<std::size_t>(error)];
}

std::expected<void, VisualContractError> validate_parse_visual_regions_output(
    const ParseVisualRegionsOutput& output) {
  using enum VisualContractError;
  const auto& capture = output.capture;
  const auto& shot = capture.screenshot;
  const auto broken = [](VisualContractError error) { return std::unexpected(error); };
  if (output.schema != "ovro.visual_regions_v1") {
    return broken(wrong_result_schema);
  }
  if (blank(capture.capture_id)) {
    return broken(empty_capture_id);
  }
  if (!valid_source(capture.source)) {
    return broken(invalid_capture_source);
  }
  if (blank(shot.reference)) {
    return broken(empty_screenshot_reference);
  }
  if (shot.width == 0 || shot.height == 0) {
    return broken(zero_screenshot_dimension);
  }
  if (shot.mime_type != "image/png") {
    return broken(screenshot_not_png);
  }
  if (digest_broken_when_present(shot.sha256)) {
    return broken(malformed_screenshot_sha256);
  }
  if (!valid_transform(capture.action_coordinate_space)) {
    return broken(singular_coordinate_transform);
  }
  if (blank_when_present(capture.captured_at)) {
    return broken(blank_capture_metadata);
  }
  if (parser_blank(output.parser)) {
    return broken(blank_parser_identity);
  }
  if (blank_when_present(output.request_id)) {
    return broken(blank_request_id);
  }
  for (const auto& warning : output.warnings) {
    if (blank(warning.code) || blank(warning.message) || blank_when_present(warning.detail)) {
      return broken(blank_warning);
    }
  }
  if (timing_exceeds(output.timing)) {
    return broken(timing_exceeds_duration);
  }
  for (const auto& region : output.regions) {
    if (blank(region.id)) {
      return broken(empty_region_id);
    }
  }
  Index ids;
  ids.reserve(output.regions.size());
  for (std::size_t i = 0; i < output.regions.size(); ++i) {
    ids.emplace(output.regions[i].id, i);
  }
  if (ids.size() != output.regions.size()) {
    return broken(duplicate_region_id);
  }
  for (const auto& region : output.regions) {
    if (auto error = check_region(region, shot, ids)) {
      return broken(*error);
    }
  }
  if (has_parent_cycle(output.regions, ids)) {
    return broken(parent_cycle);
  }
  return {};
}

}  // namespace ovro_driver_contract::visual
