// Fuzzes condensing a raw tool output into its action record. Input: the tool name on the first line,
// the call's arguments as JSON on the second, the tool's raw output as JSON after that. Any record built
// must pass its own rules, project onto an outcome the contract accepts, and write and read back alike.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core_fuzz.hpp"
#include "ovro_driver_contract/tools.hpp"
#include "ovro_driver_core/action_record.hpp"
#include "support/json.hpp"

namespace {

namespace core = ovro_driver_core;
using core_fuzz::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto first = input.find('\n');
  if (first == std::string_view::npos) {
    return 0;
  }
  const auto second = input.find('\n', first + 1);
  if (second == std::string_view::npos) {
    return 0;
  }
  const std::string_view tool = input.substr(0, first);
  auto args = support::json::parse(input.substr(first + 1, second - first - 1));
  auto output = support::json::parse(input.substr(second + 1));
  if (!args || !output) {
    return 0;
  }
  auto record = core::build_action_record(tool, *args, *output);
  check(record == core::build_action_record(tool, *args, *output));
  if (!record) {
    return 0;
  }
  check(ovro_driver_contract::is_action_result_tool(tool));
  check(core::validate_action_record(*record).has_value());
  check(record->attempts.empty() && record->fallbacks.empty() && !record->detail);

  auto outcome = core::action_record_history_outcome(*record);
  check(outcome.has_value());
  check(outcome->route == core::action_transport_route(record->transport));
  check(!outcome->evidence || !outcome->evidence->empty());

  auto projection = core::action_record_execution_summary(*record);
  check(projection.has_value());
  check(ovro_driver_contract::outputs::validate_action_result(*projection).has_value());
  const auto written = core::action_result_to_value(*projection);
  auto read_back = core::action_result_from_value(written);
  check(read_back.has_value() && *read_back == *projection);

  const auto recording = core::action_record_to_recording_value(*record);
  check(recording.size() == 12);
  auto reparsed = support::json::parse(support::json::write_compact(recording));
  check(reparsed.has_value() && support::json::typed_equal(*reparsed, recording));
  return 0;
}
