// Fuzzes the manifest reader. Reading never half-succeeds: a failure carries a message, and a document
// that reads gives the same records when a comment line is put in front of it.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core_fuzz.hpp"
#include "ovro_driver_core/manifest_raw.hpp"
#include "same_value.hpp"

namespace {

namespace core = ovro_driver_core;

// The records' equality, except that a configuration value read as NaN is the same as a NaN read at
// the same place.
bool same_records(core::RawManifest a, core::RawManifest b) {
  auto& a_changes = a.resources.driver_configuration.changes;
  auto& b_changes = b.resources.driver_configuration.changes;
  if (a_changes.size() != b_changes.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a_changes.size(); ++i) {
    if (a_changes[i].key != b_changes[i].key || !fuzz::same_value(a_changes[i].value, b_changes[i].value)) {
      return false;
    }
  }
  a_changes.clear();
  b_changes.clear();
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto read = core::parse_raw_manifest_yaml(text);
  if (!read) {
    core_fuzz::check(!read.error().message.empty());
    return 0;
  }
  if (size > 0 && data[0] == 0xEF) {
    return 0;  // a byte-order mark only counts at the very start
  }
  auto commented = core::parse_raw_manifest_yaml("# leading comment\n" + text);
  core_fuzz::check(commented.has_value() && same_records(*commented, *read));
  return 0;
}
