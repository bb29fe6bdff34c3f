// Fuzzes the process fingerprint reader: any value either fails with a reading error, or reads, writes
// back with all three keys and reads again to the same fingerprint.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "contract_fuzz.hpp"
#include "ovro_driver_core/action_outcome.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace core = ovro_driver_core;
  auto value =
      ovro_driver_contract::parse_contract_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) {
    return 0;
  }
  auto fingerprint = core::process_fingerprint_from_value(std::move(*value));
  if (!fingerprint) {
    if (!contract_fuzz::is_reading_error(fingerprint.error().message)) {
      std::abort();
    }
    return 0;
  }
  const auto written = core::process_fingerprint_to_value(*fingerprint);
  auto again = core::process_fingerprint_from_value(written);
  if (written.size() != 3 || !again || *again != *fingerprint) {
    std::abort();
  }
  return 0;
}
