// The record of the stops not yet answered ("desktop-stops.json"), read at start-up from the app data
// folder. Any text either is refused, or reads to a list that writes back to a text reading to the same
// list.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "desktop/stop_record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velkor_tarvo::desktop;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto stops = read_stop_record(text);
  if (!stops) {
    return 0;
  }
  if (stops->size() > kMaxRecordedStops) {
    std::abort();
  }
  auto again = read_stop_record(write_stop_record(*stops));
  if (!again || *again != *stops) {
    std::abort();
  }
  return 0;
}
