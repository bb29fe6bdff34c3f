// Fuzzes the unit enumeration readers; the first byte picks the enumeration.
#include <vector>

#include "contract_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<std::string_view> kEnumerations = [] {
    std::vector<std::string_view> names;
    for (const auto& entry : ovro_driver_contract::contract_types()) {
      if (entry.enumeration && entry.read_canonical != nullptr) {
        names.push_back(entry.name);
      }
    }
    return names;
  }();
  if (size == 0) {
    return 0;
  }
  return contract_fuzz::read_as(kEnumerations[data[0] % kEnumerations.size()], data + 1, size - 1);
}
