// The application-state text comes from a host hook that reads a foreign application: any bytes. The
// summary must hold only the six summary members, each equal to the parsed text's own, and the evidence
// section must report the capture whatever the text holds.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core_fuzz.hpp"
#include "ovro_driver_core/recording_state_capture.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace core = ovro_driver_core;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto summary = core::state_summary_of(text);
  if (summary) {
    core_fuzz::check(summary->is_object() && !summary->empty() && summary->size() <= 6);
    auto parsed = support::json::parse(text, {.duplicates = support::json::DuplicateKeys::last_wins});
    core_fuzz::check(parsed.has_value() && parsed->is_object());
    for (const auto& [key, value] : summary->items()) {
      core_fuzz::check(key == "truncated" || key == "truncation_reason" || key == "nodes_visited" ||
                       key == "nodes_pending" || key == "walk_elapsed_ms" || key == "timeout_ms");
      core_fuzz::check(parsed->at(key) == value);
    }
  }
  core::TurnObservation observation;
  observation.state_text = std::string(text);
  observation.state_summary = summary;
  const auto section = core::state_section_value(observation, true);
  core_fuzz::check(section.at("status") == "captured");
  return 0;
}
