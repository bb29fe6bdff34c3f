// Fuzzes reading capture ids and the binding check over them. A text that reads gives a key whose
// lower-case text form is the input lower-cased and reads back to the same key; the binding check
// answers "capture_id_invalid" exactly for the texts that do not read.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core_fuzz.hpp"
#include "ovro_driver_core/capture_registry.hpp"

namespace {

namespace core = ovro_driver_core;
using core_fuzz::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto key = core::parse_capture_id(text);
  if (key) {
    const std::string formatted = core::format_capture_id(*key);
    std::string lowered = text;
    for (auto& c : lowered) {
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    check(formatted.size() == 57 && formatted == lowered);
    check(core::parse_capture_id(formatted) == key);
  }
  static support::runtime::ManualClock clock;
  static core::CaptureRegistry registry(clock);
  const support::json::Value arguments = {{"capture_id", text}, {"_session_id", "fuzz"}};
  auto code = core::validate_capture_id_binding(registry, arguments);
  check(code.has_value());
  check(*code ==
        (key ? core::CaptureBindingCode::capture_not_found : core::CaptureBindingCode::capture_id_invalid));
  return 0;
}
