#include "support/unicode_ranges.hpp"

#include <unicode/uset.h>
#include <unicode/utypes.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace support::unicode {
namespace {

// The ranges of an ICU set pattern. The patterns are fixed here, so a failure is a broken ICU install.
std::vector<ScalarRange> ranges_of(const char16_t* pattern) {
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<USet, decltype(&uset_close)> set(uset_openPattern(pattern, -1, &status), &uset_close);
  std::vector<ScalarRange> out;
  const std::int32_t count = U_SUCCESS(status) ? uset_getRangeCount(set.get()) : 0;
  out.reserve(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) {
    UChar32 first = 0;
    UChar32 last = 0;
    if (uset_getItem(set.get(), i, &first, &last, nullptr, 0, &status) == 0 && U_SUCCESS(status)) {
      out.push_back({static_cast<char32_t>(first), static_cast<char32_t>(last)});
    }
  }
  return out;
}

}  // namespace

std::span<const ScalarRange> word_character_ranges() {
  static const auto* ranges =
      new std::vector<ScalarRange>(ranges_of(u"[\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\p{Join_Control}]"));
  return *ranges;
}

std::span<const ScalarRange> white_space_ranges() {
  static const auto* ranges = new std::vector<ScalarRange>(ranges_of(u"[\\p{White_Space}]"));
  return *ranges;
}

}  // namespace support::unicode
