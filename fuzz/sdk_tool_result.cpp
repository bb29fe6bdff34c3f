// Fuzzes the kit's reading of a tool-call result. Whatever the driver sends either fails with one of
// the conversion's messages, or reads into a result whose raw JSON is the same value, written so that
// reading it again gives back the same result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ovro_driver_sdk/tool_result.hpp"

namespace {

constexpr std::string_view kTools[] = {"click", "verify_state", "zoom", "list_apps"};

bool known_failure(std::string_view tool, std::string_view message) {
  const std::string name(tool);
  for (const std::string& prefix :
       {std::string("tool result must be a JSON object"), name + " response omitted ActionResult",
        name + " returned an invalid ActionResult: ",
        std::string("verify_state response omitted VerifyStateOutput"),
        std::string("verify_state returned an invalid VerifyStateOutput: ")}) {
    if (message.starts_with(prefix)) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::string_view tool = kTools[data[0] % std::size(kTools)];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  support::json::ParseOptions options;
  options.duplicates = support::json::DuplicateKeys::last_wins;
  auto value = support::json::parse(text, options);
  if (!value) {
    return 0;
  }
  auto result = ovro_driver_sdk::tool_result_from_value(tool, *value);
  if (!result) {
    if (result.error().kind != ovro_driver_sdk::DriverErrorKind::failure ||
        !known_failure(tool, result.error().message)) {
      std::abort();
    }
    return 0;
  }
  auto written = support::json::parse(result->raw_json);
  if (!written || !support::json::typed_equal(*written, *value)) {
    std::abort();
  }
  auto again = ovro_driver_sdk::tool_result_from_value(tool, std::move(*written));
  if (!again || again->raw_json != result->raw_json || again->text != result->text ||
      again->images != result->images || again->error_code != result->error_code ||
      again->structured_content != result->structured_content || again->is_error != result->is_error ||
      again->degraded != result->degraded || again->action_result != result->action_result ||
      again->verification != result->verification) {
    std::abort();
  }
  return 0;
}
