#pragma once

// Shared body of the contract reader fuzz targets: any input either fails to parse, reads and writes
// back to a value that reads again to the same thing, or fails with one of the reading error texts.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_target.hpp"
#include "ovro_driver_contract/registry.hpp"
#include "support/json.hpp"

namespace contract_fuzz {

inline bool is_reading_error(std::string_view text) {
  for (std::string_view prefix :
       {"missing field `", "duplicate field `", "unknown field `", "unknown variant `",
        "invalid type: ", "invalid value: ", "invalid length "}) {
    if (text.starts_with(prefix)) {
      return true;
    }
  }
  return false;
}

inline int read_as(std::string_view type, const std::uint8_t* data, std::size_t size) {
  const auto* entry = ovro_driver_contract::find_contract_type(type);
  fuzz::check(entry != nullptr && entry->read_canonical != nullptr, "the type is readable");
  auto value =
      ovro_driver_contract::parse_contract_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) {
    return 0;
  }
  auto canonical = entry->read_canonical(std::move(*value));
  if (!canonical) {
    fuzz::check(is_reading_error(canonical.error().message), "a refusal gives one of the reading errors");
    return 0;
  }
  fuzz::accepted();
  const std::string written = support::json::write_compact(*canonical);
  auto again = entry->read_canonical(ovro_driver_contract::Value(*canonical));
  fuzz::check(again && support::json::write_compact(*again) == written, "read, write, read gives the same value");
  return 0;
}

}  // namespace contract_fuzz

#define CONTRACT_READER_FUZZ_TARGET(type_name)                                        \
  extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { \
    return contract_fuzz::read_as(type_name, data, size);                             \
  }
