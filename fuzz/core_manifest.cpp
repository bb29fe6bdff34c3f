// Fuzzes the manifest reader. Reading never half-succeeds: a failure carries a message, and a document
// that reads gives the same records when a comment line is put in front of it.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core_fuzz.hpp"
#include "ovro_driver_core/manifest_raw.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace core = ovro_driver_core;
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
  core_fuzz::check(commented.has_value() && *commented == *read);
  return 0;
}
