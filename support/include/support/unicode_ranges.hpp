#pragma once

// Unicode properties as ranges of scalar values, for engines that take explicit ranges (ICU's data).

#include <span>

namespace support::unicode {

// A run of scalar values, both ends included.
struct ScalarRange {
  char32_t first;
  char32_t last;
  friend bool operator==(const ScalarRange&, const ScalarRange&) = default;
};

// Unicode's word characters (UTS #18, Annex C: Alphabetic, Mark, Decimal_Number, Connector_Punctuation
// and Join_Control) and the White_Space property, as ascending ranges that neither overlap nor touch.
// Read from ICU's data on first use and kept for the life of the process.
std::span<const ScalarRange> word_character_ranges();
std::span<const ScalarRange> white_space_ranges();

}  // namespace support::unicode
